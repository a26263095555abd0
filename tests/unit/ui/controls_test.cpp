/*
 * Runs the control helpers against a recording screen that keeps texts, the cursor and a pump
 * count, so no real window is needed. The fixture hooks the screen into a PatchRun; each test
 * passes that run to a helper and reads back what reached the screen. The last test sets no screen
 * at all.
 */
#include "ui/controls.h"

#include <gtest/gtest.h>

#include "tests/support/recording_screen.h"

namespace vemtra::ui {
namespace {

struct ControlsTest : ::testing::Test {
  test::RecordingScreen screen;
  PatchRun run;
  ControlsTest() { run.Screen = &screen; }
};

TEST_F(ControlsTest, SetControlTextDropsLeadingDotBackslash) {
  // Only a dot followed directly by a backslash is cut: "..\\x" stays whole because its second
  // character is another dot.
  const std::pair<const char*, const char*> cases[] = {
      {".\\Game", "Game"}, {".\\", ""}, {".", "."}, {"..\\x", "..\\x"}, {"C:\\x", "C:\\x"}};
  for (const auto& [text, shown] : cases) {
    const int pumps = screen.pumps;
    SetControlText(run, Control::TargetBox, text);
    EXPECT_EQ(screen.texts[Control::TargetBox], shown) << text;
    EXPECT_EQ(screen.pumps, pumps + 1);
  }
  ShowSearchCandidate(run, ".\\");
  EXPECT_EQ(screen.texts[Control::TargetBox], "");
}

TEST_F(ControlsTest, GetControlTextGivesAtMost997Characters) {
  screen.texts[Control::TargetBox] = std::string(1200, 'x');
  EXPECT_EQ(GetControlText(run, Control::TargetBox), std::string(997, 'x'));
}

TEST_F(ControlsTest, BusyStateSetsLabelAndCursor) {
  SetBusyState(run, BusyState::Working);
  EXPECT_EQ(run.Busy, BusyState::Working);
  EXPECT_EQ(screen.cursor, Cursor::Hourglass);
  EXPECT_EQ(screen.texts[Control::CancelButton], "&Exit");
  SetBusyState(run, BusyState::Idle);
  EXPECT_EQ(screen.cursor, Cursor::Arrow);
}

TEST_F(ControlsTest, CreatorInfoLineBreaksAndBufferLimit) {
  const int pumps = screen.pumps;
  // The explicit length carries the inner NUL into the helper, and the shown text must end there.
  ShowCreatorInfo(run, std::string_view("line one\x01line two\0hidden", 25));
  EXPECT_EQ(screen.texts[Control::CreatorInfoBox], "line one\r\r\nline two");
  EXPECT_EQ(screen.pumps, pumps) << "no pumping";

  // Each break grows to three bytes: 667 make 2001, and one more would need 2004.
  ShowCreatorInfo(run, std::string(1000, '\x01'));
  EXPECT_EQ(screen.texts[Control::CreatorInfoBox].size(), 2001u) << "667 whole breaks fit 2003 bytes";
  ShowCreatorInfo(run, std::string(3000, 'a'));
  EXPECT_EQ(screen.texts[Control::CreatorInfoBox].size(), 2003u);
}

TEST(ControlsWithoutWindowTest, EveryOperationIsSafe) {
  PatchRun run;
  SetControlText(run, Control::TargetBox, "x");
  SetBusyState(run, BusyState::Working);
  ShowCreatorInfo(run, "x");
  EXPECT_EQ(GetControlText(run, Control::TargetBox), "");
  EXPECT_EQ(run.Busy, BusyState::Working);
}

}  // namespace
}  // namespace vemtra::ui
