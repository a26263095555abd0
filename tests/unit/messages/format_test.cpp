#include "messages/format.h"

#include <gtest/gtest.h>

#include "tests/support/recording_screen.h"

namespace vemtra {
namespace {

using Lines = std::vector<std::string>;

TEST(FormatTemplateTest, PlaceholdersAndPathRule) {
  struct Case {
    const char* target;
    const char* text;
    const char* expected;
  } cases[] = {
      {"C:\\App", "to \"%s\".", "to \"C:\\App\"."},
      {".", "[%s]", "[current directory]"},
      {".\\", "[%s]", "[current directory]"},
      {".\\Game", "[%s]", "[Game]"},
      {".\\", "a%nb", "a\r\nb"},
      {"x", "100%", "100%"},  // a lone "%" at the end stays
      {"x", "%%n", "%\r\n"},  // only the first "%" is consumed
      {"x", "%q%s", "%qx"},
      {"", "\"%s\"", "\"\""},  // an empty value vanishes
      {"..", "%s", ".."},
  };
  for (const Case& c : cases) {
    PatchRun run;
    run.TargetPath = c.target;
    EXPECT_EQ(FormatTemplate(run, c.text), c.expected) << c.text << " with " << c.target;
  }
  PatchRun run;
  run.ContainerPath = "p.vpt";
  run.Entry.EntryName = "";
  EXPECT_EQ(FormatTemplate(run, "%p \"%m\""), "p.vpt \"\"");
}

TEST(FormatMessageTest, CatalogueTexts) {
  PatchRun run;
  run.TargetPath = "C:\\Game";
  run.Entry.EntryName = "bin\\a.dll";
  EXPECT_EQ(FormatMessage(run, MessageId::PatchCorrupted), "Error, patch is corrupted!");
  EXPECT_EQ(FormatMessage(run, MessageId::NotApplicableTo),
            "Error, patch is not applicable to \"C:\\Game\".");
  EXPECT_EQ(FormatMessage(run, MessageId::PatchingFile), "Patching file \"bin\\a.dll\": ");
  EXPECT_EQ(FormatMessage(run, MessageId::PatchedOk), "\x01(ok)");
  EXPECT_EQ(FormatMessage(run, MessageId::Usage),
            "Usage: Patchname [old] \r\n\r\nold: path to older data\r\n");
  run.TargetPath = "191";
  const std::string m16 = FormatMessage(run, MessageId::WrongVersion);
  EXPECT_EQ(
      m16.rfind("\r\nError, this version of Vemtra can't apply this patch!\r\nFind matching version at ", 0),
      0u);
  EXPECT_EQ(m16.substr(m16.size() - 20), "/korvel/vemtr191.htm");
  for (int id = 0; id < MessageCount; ++id)
    EXPECT_EQ(CatalogueText(static_cast<MessageId>(id))[0] == ContinuationMark, id >= 35) << id;
  EXPECT_EQ(CatalogueText(static_cast<MessageId>(MessageCount)), "") << "nothing past the catalogue";
}

struct OutputTest : ::testing::Test {
  test::RecordingScreen screen;
  PatchRun run;
  OutputTest() { run.Screen = &screen; }
  void Check(const Lines& expected) {
    EXPECT_EQ(screen.lines, expected);
    EXPECT_EQ(run.OutputLineCount, static_cast<int>(expected.size()));
  }
};

TEST_F(OutputTest, ContinuationCompletesTheAnnouncedLine) {
  run.Entry.EntryName = "a.dll";
  ReportMessage(run, MessageId::CheckingEntry);
  Check({"Checking patchinfo for file \"a.dll\": "});
  ReportMessage(run, MessageId::PatchedOk);
  Check({"Checking patchinfo for file \"a.dll\": (ok)"});
  ReportMessage(run, MessageId::CheckingEntry);
  ReportMessage(run, MessageId::NoSourceRequired);
  Check({"Checking patchinfo for file \"a.dll\": (ok)",
         "Checking patchinfo for file \"a.dll\": (no matching source)",
         "Error, cannot create new file, but patched software won't work without it."});
  EXPECT_EQ(run.LastOutputLine, "Error, cannot create new file, but patched software won't work without it.");
  EXPECT_EQ(screen.topLine, 2) << "the newest line is scrolled into view";
}

TEST_F(OutputTest, LineBreakRules) {
  ReportMessage(run, MessageId::TestsOk);
  Check({"", "Tests Ok. Now applying the patch.", ""});
  AppendOutput(run, "a\r\n\r\nb");
  Check({"", "Tests Ok. Now applying the patch.", "", "a", "", "b"});
  AppendOutput(run, "\n\n");
  EXPECT_EQ(screen.lines.size(), 6u) << "LF alone adds nothing";
  EXPECT_GT(screen.pumps, 0) << "every text lets the window handle messages";
}

TEST_F(OutputTest, WithoutScreenOnlyCounts) {
  run.Screen = nullptr;
  AppendOutput(run, "one\r\ntwo");
  EXPECT_EQ(run.OutputLineCount, 2);
  EXPECT_EQ(run.LastOutputLine, "two");
}

TEST(IntToDecimalTest, Values) {
  EXPECT_EQ(IntToDecimal(190), "190");
  EXPECT_EQ(IntToDecimal(0), "0");
  EXPECT_EQ(IntToDecimal(-5), "-5");
  EXPECT_EQ(IntToDecimal(INT32_MIN), "-2147483648");
  EXPECT_EQ(IntToDecimal(INT32_MAX), "2147483647");
}

}  // namespace
}  // namespace vemtra
