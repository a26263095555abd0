#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemtra {
namespace {

TEST(CommandLineTokensTest, OnlySpacesSeparateAndQuotesNeverEnterAToken) {
  using Tokens = std::vector<std::string>;
  struct Case {
    const char* line;
    Tokens tokens;
  } cases[] = {
      {"", {}},
      {"vemtra", {"vemtra"}},
      {"vemtra p.vtp\tC:\\Game", {"vemtra", "p.vtp\tC:\\Game"}},  // a tab is no separator
      {"\tvemtra\t", {"\tvemtra\t"}},
      // A backslash before a quote is no escape: the folder keeps its final backslash.
      {"vemtra p.vtp \"C:\\App Folder\\\"", {"vemtra", "p.vtp", "C:\\App Folder\\"}},
      {"vemtra \"C:\\App Folder\\\" next", {"vemtra", "C:\\App Folder\\", "next"}},
      {"vemtra p.vtp \"C:\\Game", {"vemtra", "p.vtp"}},    // the unclosed quote's token is dropped
      {"vemtra p.vtp C:\\Ga\"me x", {"vemtra", "p.vtp"}},  // however it started
      {"vemtra p.vtp \"", {"vemtra", "p.vtp"}},
      {"vemtra C:\\\"Program Files\"\\Game", {"vemtra", "C:\\Program Files\\Game"}},
      {"vemtra a\"\"b \"c\"\"d\"", {"vemtra", "ab", "cd"}},
      {"vemtra \"a \"\" b\"", {"vemtra", "a  b"}},
      {"  vemtra    p.vtp     C:\\Game   ", {"vemtra", "p.vtp", "C:\\Game"}},
      {"vemtra \"\" p.vtp \"\"\"\" \" \"", {"vemtra", "p.vtp", " "}},  // empty quotes give no token
      {"vemtra \"-h\" -H", {"vemtra", "-h", "-H"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLineTokens(c.line), c.tokens) << c.line;
}

TEST(CommandLineTokensTest, CommandLineOfGivesTheTokensBack) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"vemtra-apply"},
      {"/usr/bin/vemtra-apply", "--yes", "my patch.vtp", "C:\\App Folder\\"},
      {"vemtra-apply", "a\tb", " ", "-h"},
  };
  for (const auto& tokens : cases) {
    const std::string line = CommandLineOf(tokens);
    EXPECT_EQ(CommandLineTokens(line), tokens) << line;
  }
}

TEST(ParseCommandLineTest, TokensByPosition) {
  constexpr auto Ok = CommandLineResult::Ok;
  constexpr auto Usage = CommandLineResult::Usage;
  struct Case {
    bool embedded;
    const char* line;
    CommandLineResult result;
    const char* container;  // for Ok only
    const char* target;
  } cases[] = {
      {false, "vemtra", Usage, "", ""},
      {false, "vemtra p.vpt", Ok, "p.vpt", "."},
      {false, "vemtra p.vpt C:\\Game", Ok, "p.vpt", "C:\\Game"},
      {true, "vemtra", Ok, "self.exe", "."},
      {true, "vemtra C:\\Game", Ok, "self.exe", "C:\\Game"},
      {true, "vemtra C:\\Game C:\\Other", Usage, "", ""},
      {false, "vemtra p.vpt C:\\Game extra", Usage, "", ""},
      // Too many arguments are refused when the third is read, before a
      // later token could matter.
      {false, "vemtra p.vpt C:\\Game extra \"unclosed", Usage, "", ""},
      {false, "vemtra -h", Usage, "", ""},
      {true, "vemtra -h", Usage, "", ""},
      {false, "vemtra p.vpt C:\\Game -h", Usage, "", ""},
      {false, "-h p.vpt", Usage, "", ""},  // at any position, the program's name too
      {false, "vemtra -H", Ok, "-H", "."},
      {false, "vemtra \"-h\"", Usage, "", ""},  // quotes never enter a token
      {false, "vemtra \"-h\"x", Ok, "-hx", "."},
      {false, "\"C:\\Program Files\\vemtra.exe\" \"my patch.vpt\" \"C:\\Program Files\\Game\"", Ok,
       "my patch.vpt", "C:\\Program Files\\Game"},
      {false, "vemtra p.vpt C:\\\"Program Files\"\\Game", Ok, "p.vpt", "C:\\Program Files\\Game"},
      {false, "vemtra p.vpt \"C:\\Game", Ok, "p.vpt", "."},  // the unclosed token is dropped
      {false, "vemtra \"p.vpt", Usage, "", ""},
      {false, "vemtra p.vpt\tC:\\Game", Ok, "p.vpt\tC:\\Game", "."},
      {false, "  vemtra    p.vpt     C:\\Game   ", Ok, "p.vpt", "C:\\Game"},
      {false, "vemtra \"\" p.vpt \"\" C:\\Game \"\"", Ok, "p.vpt", "C:\\Game"},
      {false, "", Usage, "", ""},
  };
  for (const Case& c : cases) {
    PatchRun run;
    run.ContainerEmbedded = c.embedded;
    if (c.embedded) run.ContainerPath = "self.exe";
    run.TargetPath = run.DestinationPath = "stale";
    const CommandLineResult result = ParseCommandLine(run, c.line);
    ASSERT_EQ(result, c.result) << c.line;
    if (result != Ok) continue;
    EXPECT_EQ(run.ContainerPath, c.container) << c.line;
    EXPECT_EQ(run.TargetPath, c.target) << c.line;
    EXPECT_EQ(run.DestinationPath, c.target) << c.line;
  }
}

TEST(UsageTextTest, IsMessage30) {
  PatchRun run;
  EXPECT_EQ(UsageText(run), "Usage: Patchname [old] \r\n\r\nold: path to older data\r\n");
}

}  // namespace
}  // namespace vemtra
