#include "core/unicode_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <vector>
#include <sstream>

namespace vemtra {
namespace {

TEST(UnicodeTextTest, NameTextIsUtf8WithoutControls) {
  struct Case {
    std::string_view text;
    bool name;
    size_t units;
  } cases[] = {
      {"plain.txt", true, 9},
      {"\xC3\x9C"
       "bersicht",
       true, 9},                                          // Übersicht
      {"\xE3\x83\x98\xE3\x83\xAB\xE3\x83\x97", true, 3},  // ヘルプ
      {"\xF0\x9F\x98\x80", true, 2},                      // 😀: a surrogate pair
      {"", true, 0},
      {"\xC3", false, 1},              // cut short
      {"\xC3(", false, 2},             // no continuation
      {"\x80", false, 1},              // a stray continuation
      {"\xC0\xAF", false, 2},          // an overlong "/"
      {"\xE0\x80\xAF", false, 3},      // another one
      {"\xED\xA0\x80", false, 3},      // a surrogate, U+D800
      {"\xF4\x90\x80\x80", false, 4},  // past U+10FFFF
      {"\xE9t\xE9", false, 3},         // code page 1252
      {"tab\there", false, 8},         // U+0009
      {"del\x7F", false, 4},           // U+007F
      {"c1\xC2\x85", false, 3},        // U+0085, a C1 control
      {"nbsp\xC2\xA0", true, 5},       // U+00A0 is no control
      {std::string_view("a\0b", 3), false, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUtf8NameText(c.text), c.name) << c.text;
    EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
  }
}

TEST(UnicodeTextTest, FoldsEachUnitByItsSimpleUppercase) {
  struct Case {
    char16_t unit, upper;
  } cases[] = {
      {u'a', u'A'},     {u'Z', u'Z'},     {u'1', u'1'},     {0x00E4, 0x00C4},  // ä
      {0x00DF, 0x00DF},                    // ß: its uppercase is two letters, so none of its own
      {0x00FF, 0x0178},                    // ÿ to Ÿ, outside Latin-1
      {0x0101, 0x0100}, {0x0100, 0x0100},  // Latin Extended-A, every other unit
      {0x0131, 0x0049},                    // ı to I
      {0x017F, 0x0053},                    // ſ to S
      {0x03C2, 0x03A3}, {0x03C3, 0x03A3},  // ς and σ to Σ
      {0x0430, 0x0410}, {0x044F, 0x042F}, {0x0450, 0x0400},  // а, я, ѐ
      {0x1E9E, 0x1E9E},                                      // ẞ
      {0x212A, 0x212A},                                      // the Kelvin sign
      {0x1D79, 0xA77D},                                      // ᵹ to Ᵹ: a move past half the units' range
      {0xFF41, 0xFF21},                                      // fullwidth ａ
      {0x3042, 0x3042},                                      // あ
      {0xD801, 0xD801}, {0xDC28, 0xDC28},                    // surrogates
      {0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(UpperUnit(c.unit), c.upper) << std::hex << int(c.unit);
  EXPECT_EQ(FoldedForWindows("Stra\xC3\x9F"
                             "e \xCE\xAC\xCF\x82 \xF0\x90\x90\xA8 \xE9"),
            "STRA\xC3\x9F"
            "E \xCE\x86\xCE\xA3 \xF0\x90\x90\xA8 \xE9");
}

#ifndef _WIN32
// The table against the Unicode data it was written from, read here the
// obvious way: every unit's simple uppercase mapping (field 12), where it has
// one below U+10000. (The table is the same code in the Windows builds.)
TEST(UnicodeTextTest, TableIsTheUnicodeData) {
  std::ifstream data(VEMTRA_UNICODE_DATA);
  ASSERT_TRUE(data) << VEMTRA_UNICODE_DATA;
  std::map<char32_t, char32_t> upper;
  for (std::string line; std::getline(data, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
    if (fields.size() < 13 || fields[12].empty()) continue;
    upper[std::stoul(fields[0], nullptr, 16)] = std::stoul(fields[12], nullptr, 16);
  }
  ASSERT_GT(upper.size(), 1000u);
  size_t mapped = 0;
  for (char32_t unit = 0; unit < 0x10000; ++unit) {
    const auto it = upper.find(unit);
    const char32_t expected = it != upper.end() && it->second < 0x10000 ? it->second : unit;
    EXPECT_EQ(UpperUnit(static_cast<char16_t>(unit)), expected) << std::hex << static_cast<uint32_t>(unit);
    mapped += expected != unit;
  }
  EXPECT_GT(mapped, 1000u);
}
#endif

}  // namespace
}  // namespace vemtra
