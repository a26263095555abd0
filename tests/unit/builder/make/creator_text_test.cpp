#include "builder/make/creator_text.h"

#include <gtest/gtest.h>

#include "builder/build_error.h"

#include "container/container_reader.h"
#include "messages/errors.h"

namespace vemtra::builder {
namespace {

using ByteList = std::vector<uint8_t>;

// The applier's OemToAnsiTable is built from code page 437 independently:
// every character of 0x80-0xFF that ISO 8859-1 also has maps to its ISO
// 8859-1 byte, and 75 do not have one.
TEST(CreatorTextTest, CodePageAgreesWithTheApplierTable) {
  int outsideLatin1 = 0;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char32_t c = UnicodeFromCp437(static_cast<uint8_t>(b));
    EXPECT_EQ(Cp437FromUnicode(c), b) << std::hex << b;
    if (c < 0x100) {
      EXPECT_EQ(OemToAnsiTable()[b], c) << std::hex << b;
    } else {
      ++outsideLatin1;
    }
  }
  EXPECT_EQ(outsideLatin1, 75);
  EXPECT_EQ(OemToAnsiTable()[Cp437FromUnicode(U'\u00B6')], 0xB6) << "pilcrow";
  EXPECT_EQ(OemToAnsiTable()[Cp437FromUnicode(U'\u00A7')], 0xA7) << "section sign";
}

TEST(CreatorTextTest, ConvertsCharactersAndLineBreaks) {
  const struct {
    const char* utf8;
    ByteList bytes;
  } cases[] = {
      {"Hi!", {'H', 'i', '!'}},
      {"a\nb", {'a', 0, 'b'}},
      {"a\r\nb\rc\n", {'a', 0, 'b', 0, 'c', 0}},
      {"\n\n", {0, 0}},
      {"\xEF\xBB\xBFx", {'x'}},                                                  // byte order mark skipped
      {"\xC3\xBC\xC3\x9F \xE2\x96\x91\xC2\xA0", {0x81, 0xE1, ' ', 0xB0, 0xFF}},  // ü ß ░ no-break space
      {"\xCE\xB1\xE2\x88\x9E\xE2\x96\xA0", {0xE0, 0xEC, 0xFE}},                  // α ∞ ■
      {"\xC2\xB6\xC2\xA7", {0x14, 0x15}},                                        // ¶ §
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CreatorTextFromUtf8(c.utf8), c.bytes) << c.utf8;
  for (const auto& c : cases) {
    if (std::string(c.utf8).find('\r') != std::string::npos || c.utf8[0] == '\xEF') continue;
    EXPECT_EQ(Utf8FromCp437(c.bytes), c.utf8) << "back to UTF-8";
  }
}

TEST(CreatorTextTest, NamesWhatItCannotHold) {
  const struct {
    std::string utf8;
    const char* error;
  } cases[] = {
      {"line one\nline two\nprice 5 \xE2\x82\xAC",
       "creator text: U+20AC '\xE2\x82\xAC' in line 3, column 9 has no place in code page 437"},
      {"a\tb", "creator text: U+0009 (a control character) in line 1, column 2"},
      // Every character it cannot hold, in one run (columns count characters).
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 ok\n\xC2\xA9 2027\nprice 5 \xE2\x82\xAC\xE2\x82\xAC",
       "creator text: 4 characters have no place in code page 437: U+2014 '\xE2\x80\x94' in line 1, column 5; "
       "U+00A9 '\xC2\xA9' in line 2, column 1; U+20AC '\xE2\x82\xAC' in line 3, column 9; U+20AC "
       "'\xE2\x82\xAC' in line 3, column 10"},
      {"smile \xE2\x98\xBA",
       "U+263A"},  // code page 437 has it at 0x01, which the applier shows as a line break
      {"del \x7F", "U+007F (a control character)"},
      {"\xF0\x9F\x98\x80", "U+1F600"},
      {"ok\n\xC3", "creator text: malformed UTF-8 in line 2 (byte 4 of the file)"},
      {"\xC0\xAF", "malformed UTF-8"},      // overlong "/"
      {"\xED\xA0\x80", "malformed UTF-8"},  // a surrogate
      {"\x80", "malformed UTF-8"},
  };
  for (const auto& c : cases) {
    try {
      CreatorTextFromUtf8(c.utf8);
      ADD_FAILURE() << "accepted: " << c.utf8;
    } catch (const BuildError& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
          << std::string(error.what()) << "\n  expected: " << c.error;
    }
  }
}

TEST(CreatorTextTest, HoldsAtMostOneThousandBytes) {
  // Two-byte UTF-8 characters are one byte each in code page 437.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "\xC3\xA9";
  EXPECT_EQ(CreatorTextFromUtf8(text).size(), 1000u);
  try {
    CreatorTextFromUtf8(text + "\n");
    ADD_FAILURE() << "1001 bytes accepted";
  } catch (const BuildError& error) {
    EXPECT_EQ(std::string(error.what()), "creator text: 1001 bytes in code page 437, at most 1000");
  }
}

}  // namespace
}  // namespace vemtra::builder
