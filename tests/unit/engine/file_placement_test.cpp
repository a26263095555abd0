/*
 * Checks how BesideName forms a sibling path by appending a numbered suffix, and what it does when
 * the result would pass a limit. A table of cases either names the exact result or leaves it
 * empty, in which case the short form is taken apart from its end: suffix, nine-byte tag, kept
 * start of the name. A second test checks that the tag tells long names apart.
 */
#include "engine/file_placement.h"

#include <gtest/gtest.h>

#include <set>

namespace vemtra {
namespace {

// Large enough that only the 255-byte limit on the last component decides.
constexpr size_t Unlimited = 100000;

// The component after the last separator.
std::string LastName(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

TEST(BesideNameTest, ANameThatWouldPassALimitIsCutAndTaggedAndStaysWithin) {
  const std::string x243(243, 'x'), x242(242, 'x');
  const struct Case {
    const char* what;
    std::string place;
    int32_t n;
    // Bytes the whole path may grow beyond `place`.
    size_t room;
    // The suffix with one digit is 13 bytes, so 242 + 13 = 255 still fits, while two digits make
    // 256.
    std::string expected;  // empty: a short form, checked below
  } cases[] = {
      {"a short name", "dir/a.txt", 1, Unlimited, "dir/a.txt.vemtra-new-1"},
      {"a name that just fits", "dir/" + x242, 1, Unlimited, "dir/" + x242 + ".vemtra-new-1"},
      {"the same name with two digits", "dir/" + x242, 10, Unlimited, ""},
      {"a name one byte too long", "dir/" + x243, 1, Unlimited, ""},
      {"a name of the limit itself", "dir/" + std::string(255, 'y'), 9999, Unlimited, ""},
      {"a path with 10 bytes of room", "C:\\dir\\" + std::string(100, 'z'), 1, 10, ""},
      {"a path with too little room for any form", "C:\\dir\\a.txt", 1, 5, "C:\\dir\\a.txt.vemtra-new-1"},
      {"a name with a character of several bytes", "d/" + std::string(10, 'a') + "\xC3\xA9" + x243, 1,
       Unlimited, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = BesideName(c.place, c.n, c.room);
    if (!c.expected.empty()) {
      EXPECT_EQ(name, c.expected);
      continue;
    }
    const std::string suffix = ".vemtra-new-" + std::to_string(c.n);
    const std::string last = LastName(name), placeName = LastName(c.place);
    EXPECT_LE(last.size(), 255u);
    EXPECT_LE(name.size(), c.place.size() + c.room);
    EXPECT_EQ(name.substr(0, name.size() - last.size()),
              c.place.substr(0, c.place.size() - placeName.size()));
    // Keeps the subtractions below from wrapping, and requires at least one kept byte.
    ASSERT_GT(last.size(), suffix.size() + 9);
    EXPECT_EQ(last.substr(last.size() - suffix.size()), suffix);
    const std::string tag = last.substr(last.size() - suffix.size() - 9, 9);
    EXPECT_EQ(tag[0], '~');
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), std::string::npos) << tag;
    const std::string kept = last.substr(0, last.size() - suffix.size() - 9);
    EXPECT_EQ(placeName.compare(0, kept.size(), kept), 0) << "the name's first part";
    for (const char ch : kept) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "only plain characters are kept";
    EXPECT_LT(name.size(), c.place.size() + suffix.size()) << "shorter than the long form";
  }
}

TEST(BesideNameTest, LongNamesThatBeginAlikeGetDistinctShortForms) {
  std::set<std::string> names;
  // At most 255 - 13 - 9 = 233 bytes are kept, all 'p', so only the tag can differ.
  for (const char* end : {"a.dll", "b.dll", "a.dlm", "a.dll.1"})
    names.insert(BesideName("dir/" + std::string(250, 'p') + end, 1, Unlimited));
  EXPECT_EQ(names.size(), 4u);
}

}  // namespace
}  // namespace vemtra
