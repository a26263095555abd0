#include "messages/errors.h"

#include <gtest/gtest.h>

#include "messages/format.h"
#include "tests/support/error_text.h"
#include "tests/support/recording_screen.h"

namespace vemtra {
namespace {

using test::Raised;

TEST(ErrorsTest, RaisedTexts) {
  EXPECT_EQ(Raised(InternalError(InternalCode::SpoolRead)), "Internal error occured! (code 98)!");
  EXPECT_EQ(Raised(TextError("Internal compression not supported in this version!")),
            "Internal compression not supported in this version!");
  PatchRun run;
  run.ContainerPath = "x.vpt";
  EXPECT_EQ(Raised(MessageError(run, MessageId::CannotOpen)),
            "\r\nError, cannot open patchfile \"x.vpt\" for reading!");
  run.TargetPath = "191";  // expanded at the moment of the raise
  EXPECT_NE(Raised(MessageError(run, MessageId::WrongVersion)).find("vemtr191.htm"), std::string::npos);
}

TEST(ErrorsTest, ShowErrorPutsTextInListAndBox) {
  test::RecordingScreen screen;
  PatchRun run;
  run.Screen = &screen;
  ShowError(run, InternalErrorText(InternalCode::SpoolRead));
  EXPECT_EQ(screen.lines, std::vector<std::string>{"Internal error occured! (code 98)!"});
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text, "Internal error occured! (code 98)! ");
  EXPECT_EQ(screen.boxes[0].caption, "Error");
  EXPECT_EQ(screen.boxes[0].icon, ui::BoxIcon::None);

  ShowError(run, FormatMessage(run, MessageId::BackupAccessDenied));
  EXPECT_EQ(screen.lines[1], "") << "a text opening with a line break starts with an empty line";
  EXPECT_EQ(screen.lines.size(), 5u);
  EXPECT_EQ(screen.boxes[1].text.substr(0, 2), "\r\n");
}

TEST(ErrorsTest, AskYesNoFollowsTheAnswer) {
  test::RecordingScreen screen;
  PatchRun run;
  run.Screen = &screen;
  run.TargetPath = ".\\";
  screen.answers = {true, false};
  EXPECT_TRUE(AskYesNo(run, MessageId::ApplyQuestion, "Patch target found"));
  EXPECT_FALSE(AskYesNo(run, MessageId::ApplyQuestion, "Patch target found"));
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_EQ(screen.boxes[0].text,
            "The patch is applicable to \"current directory\". Do you want to apply the patch to it?");
  EXPECT_EQ(screen.boxes[0].caption, "Patch target found");
  EXPECT_EQ(screen.boxes[0].icon, ui::BoxIcon::Question);
}

}  // namespace
}  // namespace vemtra
