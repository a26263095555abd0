#include "builder/make/container_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vemtra::builder {
namespace {

std::string Repeated(const std::string& text, size_t times) {
  std::string result;
  for (size_t i = 0; i < times; ++i) result += text;
  return result;
}

// A name of `units` UTF-16 units: parts of 100 `character`s (of `width`
// units each) joined by "\", "a" to fill the rest.
std::string NameOfUnits(size_t units, const std::string& character, size_t width) {
  std::string name;
  size_t used = 0, inPart = 0;
  while (used + width <= units) {
    if (inPart == 100) {
      name += '\\';
      ++used;
      inPart = 0;
    } else {
      name += character;
      used += width;
      ++inPart;
    }
  }
  return name.append(units - used, 'a');
}

// Each name in both forms: "" where it is taken, else a part of the fault's text.
TEST(ContainerNamesTest, NamesEachFormCarries) {
  const std::string noCompress = "beyond ASCII: a --no-compress container keeps to the classic names";
  struct Case {
    std::string name;
    std::string utf8, classic;
  } cases[] = {
      {"readme.txt", "", ""},
      {"sub\\Readme.TXT", "", ""},
      {"\xC3\x9C"
       "bersicht\\\xD0\xA1\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBA\xD0\xB0.pdf",
       "",  // Übersicht\Справка.pdf
       "holds \"\xC3\x9C\", " + noCompress},
      {"\xE3\x83\x98\xE3\x83\xAB\xE3\x83\x97\\\xF0\x9F\x98\x80.txt", "",
       "holds \"\xE3\x83\x98\", " + noCompress},
      {std::string(250, 'a') + "\\" + std::string(250, 'b'), "", "is 501 bytes long, more than 255"},
      {std::string(256, 'a'), "has a part of 256 characters; a Windows name holds at most 255",
       "is 256 bytes long, more than 255"},
      // 255 characters of three bytes each: a Windows name, and 765 bytes of UTF-8.
      {Repeated("\xE6\x97\xA5", 255), "", "holds \"\xE6\x97\xA5\""},
      {Repeated("\xE6\x97\xA5", 256), "has a part of 256 characters", "holds \"\xE6\x97\xA5\""},
      {"caf\xE9.txt", "holds the byte 0xE9, which is no UTF-8 text",
       "holds the byte 0xE9, which is no UTF-8 text"},
      {"a\xC0\xAF"
       "b",
       "holds the byte 0xC0, which is no UTF-8 text", "holds the byte 0xC0"},
      {"\xED\xA0\x80.txt", "holds the byte 0xED, which is no UTF-8 text", "holds the byte 0xED"},
      {"a\tb", "holds the control character U+0009", "holds the control character U+0009"},
      {"a\x7F", "holds the control character U+007F", "holds the control character U+007F"},
      {"a\xC2\x9F", "holds the control character U+009F", "holds the control character U+009F"},
      {"Con.\xC3\x9C"
       "bersicht",
       "has the part \"Con.\xC3\x9C"
       "bersicht\", a device name on Windows",
       "holds \"\xC3\x9C\""},
      {"sub\\\xC3\x9C"
       "bersicht.",
       "has a part that ends in a dot or space", "holds \"\xC3\x9C\""},
      {"\xE6\x97\xA5?", "holds '?', which Windows names cannot hold", "holds \"\xE6\x97\xA5\""},
      {"\xC3\x9C\\\\x", "has an empty part", "holds \"\xC3\x9C\""},
  };
  for (const Case& c : cases) {
    const std::string utf8 = NameFault(c.name, NameForms::Utf8),
                      classic = NameFault(c.name, NameForms::Classic);
    if (c.utf8.empty()) {
      EXPECT_EQ(utf8, "") << c.name;
    } else {
      EXPECT_NE(utf8.find(c.utf8), std::string::npos) << c.name << ": " << utf8;
    }
    if (c.classic.empty()) {
      EXPECT_EQ(classic, "") << c.name;
    } else {
      EXPECT_NE(classic.find(c.classic), std::string::npos) << c.name << ": " << classic;
    }
  }
}

// Names are carried at any length; only a path past the wide calls' 32,767
// characters under a typical install folder is warned about.
TEST(ContainerNamesTest, WarnsOfPathsPastTheWideCallsLimit) {
  // The backup path: "\\?\", 64 characters of install folder and "\", "backup\", the name,
  // ".NNNNN" and the final NUL: the name may take 32767 - 4 - 65 - 7 - 6 - 1 characters.
  const size_t longest = 32767 - 4 - 65 - 7 - 6 - 1;
  EXPECT_EQ(PathLengthWarning(std::string(400, 'a'), "backup"), "");
  for (const auto& [character, width] : {std::pair<std::string, size_t>{"a", 1},
                                         {"\xE6\x97\xA5", 1},
                                         {"\xF0\x9F\x98\x80", 2}}) {  // a, 日, 😀 (a surrogate pair)
    EXPECT_EQ(PathLengthWarning(NameOfUnits(longest, character, width), "backup"), "") << character;
    const std::string warned = PathLengthWarning(NameOfUnits(longest + 1, character, width), "backup");
    EXPECT_NE(
        warned.find("\" has " + std::to_string(longest + 1) +
                    " characters: under a typical install folder the path of its backup passes the 32767"),
        std::string::npos)
        << character << warned.substr(warned.size() - 150);
  }
  EXPECT_NE(PathLengthWarning(NameOfUnits(longest, "a", 1), "backups"), "");
}

}  // namespace
}  // namespace vemtra::builder
