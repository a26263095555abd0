#include "core/path_rules.h"

#include <gtest/gtest.h>

namespace vemtra {
namespace {

TEST(PathRulesTest, ContainedNames) {
  const std::pair<const char*, bool> cases[] = {
      {"a.dll", true},
      {"bin\\a.dll", true},
      {"bin/a.dll", true},
      {"..x\\y", true},
      {"a\\.\\b", true},
      {"", false},
      {"..\\x", false},
      {"../x", false},
      {"/etc/x", false},
      {"\\x", false},
      {"\\\\host\\s\\x", false},
      {"C:\\x", false},
      {"C:x", false},
      {"x:y", false},
      {"a\\..\\..\\x", false},
      {"a\\..", false},
      {"a\\\\b", true},
      {"a\\", false},
      {"..", false},
      {"a//b\\\\c", true},
      {".", false},
      {".\\.", false},
      {"a\\\\..\\..\\x", false},
  };
  for (const auto& [name, contained] : cases) EXPECT_EQ(IsContainedName(name), contained) << name;
  // The system ends a name at a NUL byte, so a name with one is refused whatever follows.
  for (const std::string_view name :
       {std::string_view("a.dll\0x", 7), std::string_view("..\0\\x", 5), std::string_view("bin\\\0", 5)}) {
    EXPECT_FALSE(IsContainedName(name)) << name;
    EXPECT_FALSE(IsContainedName(name, true)) << name;
  }
}

TEST(PathRulesTest, FolderNamesMayEndInASeparator) {
  const std::pair<const char*, bool> cases[] = {
      {"backup\\", true}, {"old\\\\backup\\", true}, {"backup/", true},  {".\\", false},
      {"\\", false},      {"..\\", false},           {"a\\..\\", false}, {"backup", true},
  };
  for (const auto& [name, contained] : cases) {
    EXPECT_EQ(IsContainedName(name, true), contained) << name;
    const std::string_view text(name);
    const bool endsInSeparator = text.ends_with('\\') || text.ends_with('/');
    EXPECT_EQ(IsContainedName(name), contained && !endsInSeparator) << name << " as a file's name";
  }
}

TEST(PathRulesTest, SeparatorsByStyle) {
  EXPECT_TRUE(IsSeparator('\\', PathStyle::Windows));
  EXPECT_FALSE(IsSeparator('/', PathStyle::Windows)) << "only the backslash separates there";
  EXPECT_TRUE(IsSeparator('/', PathStyle::Posix));
  EXPECT_EQ(JoinPath("C:\\App", "a.dll", PathStyle::Windows), "C:\\App\\a.dll");
  EXPECT_EQ(JoinPath("/opt/app", "a.so", PathStyle::Posix), "/opt/app/a.so");
}

}  // namespace
}  // namespace vemtra
