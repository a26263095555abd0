#include "builder/make/name_pattern.h"

#include <gtest/gtest.h>

namespace vemtra::builder {
namespace {

TEST(NamePatternTest, Matches) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      // Without a separator: the file name in any folder.
      {"*.dll", "a.dll", true},
      {"*.dll", "bin\\sub\\a.DLL", true},
      {"*.dll", "a.dll.bak", false},
      {"a?c.txt", "abc.txt", true},
      {"a?c.txt", "ac.txt", false},
      {"readme", "docs\\readme", true},
      {"readme", "readme.txt", false},
      // With a separator: the whole relative name; "/" and "\" alike.
      {"bin/*.dll", "bin\\a.dll", true},
      {"bin\\*.dll", "bin/a.dll", true},
      {"bin/*.dll", "bin\\sub\\a.dll", false},
      {"bin/*.dll", "x\\bin\\a.dll", false},
      {"bin/**", "bin\\sub\\a.dll", true},
      {"**/a.dll", "bin\\sub\\a.dll", true},
      {"bin/**.dll", "bin\\sub\\a.dll", true},
      {"b?n/a.dll", "b\\n\\a.dll", false},  // "?" does not match a separator
      {"BIN/A.*", "bin\\a.dll", true},      // case is ignored
      {"*", "", true},
      {"?", "", false},
      {"*a*b*", "xaybz", true},
      {"*a*b*", "xbya", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NameMatches(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

}  // namespace
}  // namespace vemtra::builder
