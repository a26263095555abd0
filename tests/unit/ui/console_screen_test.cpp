#include "ui/console/console_screen.h"

#include <gtest/gtest.h>

#include "messages/errors.h"
#include "messages/format.h"
#include "tests/support/memory_console.h"
#include "ui/controls.h"

namespace vemtra::ui {
namespace {

// Sinks declared before the screen, which writes to them when it goes.
struct Console {
  // What reaches the user from both sinks, in order.
  std::string shown;
  test::MemorySink out{&shown}, err{&shown};
  test::MemorySource in;
  ConsoleScreen screen;
  PatchRun run;

  explicit Console(bool terminal, const std::string& input = "", AnswerPolicy policy = AnswerPolicy::Ask)
      : in(input), screen(out, err, in, terminal, policy) {
    run.Screen = &screen;
  }
  // Message 19 for `name`, continued by `outcome` (35 to 38).
  void Checked(const std::string& name, MessageId outcome) {
    run.Entry.EntryName = name;
    ReportMessage(run, MessageId::CheckingEntry);
    ReportMessage(run, outcome);
  }
  // A run as the run driver makes it: the list emptied, then its lines.
  void Run() {
    run.OutputLineCount = 0;
    screen.ClearLines();
    run.TargetPath = "C:\\Game";
    ReportMessage(run, MessageId::CheckingTarget);
    Checked("a.dll", MessageId::PatchedOk);
    Checked("b.dll", MessageId::NoSourceRequired);
    ReportMessage(run, MessageId::TestsOk);
  }
};

const std::string Line34 = "Checking if the patch can be applied to \"C:\\Game\" ...";
const std::string LineA = "Checking patchinfo for file \"a.dll\": ";
const std::string LineB = "Checking patchinfo for file \"b.dll\": ";
const std::string Line36 = "Error, cannot create new file, but patched software won't work without it.";
const std::string Line25 = "Tests Ok. Now applying the patch.";

TEST(ConsoleScreenTest, PipeWritesEachCompleteLineOnce) {
  Console c(false);
  c.run.Entry.EntryName = "a.dll";
  ReportMessage(c.run, MessageId::CheckingEntry);
  EXPECT_EQ(c.out.Text(), "");  // may still be continued
  c.screen.ClearLines();
  EXPECT_EQ(c.out.Text(), LineA + "\n");

  c.out.Clear();
  c.Run();
  c.Run();  // the clearing completes the first run's last line
  c.screen.Finish();
  const std::string run =
      Line34 + "\n" + LineA + "(ok)\n" + LineB + "(no matching source)\n" + Line36 + "\n\n" + Line25 + "\n\n";
  EXPECT_EQ(c.out.Text(), run + run);
  EXPECT_EQ(c.err.Text(), "");
}

TEST(ConsoleScreenTest, TerminalShowsTheLastLineAndCompletesItInPlace) {
  Console c(true);
  c.Run();
  const std::string shown = Line34 + "\n" + LineA + "\r" + LineA + "(ok)\n" + LineB + "\r" + LineB +
                            "(no matching source)\n" + Line36 + "\n\n" + Line25 + "\n";
  EXPECT_EQ(c.out.Text(), shown);  // the empty last line is shown, not ended
  EXPECT_EQ(c.out.Unflushed(), "") << "a terminal line is shown at once";
  c.screen.Finish();
  c.screen.Finish();  // nothing is left to end
  EXPECT_EQ(c.out.Text(), shown + "\n");

  Console d(true);
  d.run.Entry.EntryName = "a.dll";
  ReportMessage(d.run, MessageId::CheckingEntry);
  EXPECT_EQ(d.out.Text(), LineA);
}

TEST(ConsoleScreenTest, ShorterReplacementBlanksTheRest) {
  Console c(true);
  c.screen.AddLine("longer text");
  c.screen.DeleteLine(0);
  c.screen.AddLine("short");
  c.screen.DeleteLine(0);  // deleted and never replaced: wiped
  c.screen.Finish();
  EXPECT_EQ(c.out.Text(), "longer text\rshort      \r     \r");

  // Characters are counted, not bytes: "Ü" and "ソ" are one each; so is a byte of no UTF-8.
  Console u(true);
  u.screen.AddLine("Übersicht ソフト 😀");
  u.screen.DeleteLine(0);
  u.screen.AddLine("Über");
  u.screen.DeleteLine(0);
  u.screen.AddLine("\xC4nderung");
  u.screen.DeleteLine(0);
  u.screen.Finish();
  EXPECT_EQ(u.out.Text(), "Übersicht ソフト 😀\rÜber" + std::string(11, ' ') + "\r\xC4nderung\r" +
                              std::string(8, ' ') + "\r");

  Console p(false);
  p.screen.AddLine("gone");
  p.screen.DeleteLine(0);
  p.screen.Finish();
  EXPECT_EQ(p.out.Text(), "");
}

TEST(ConsoleScreenTest, BoxesGoToTheErrorStream) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    Console c(terminal);
    c.run.TargetPath = "C:\\Game";
    ReportMessage(c.run, MessageId::CheckingTarget);
    ShowError(c.run, FormatMessage(c.run, MessageId::NotApplicable));
    EXPECT_EQ(c.err.Text(),
              "Error: \nThe patch is not applicable to it or you denied to do so. Please use\n"
              "the \"Browse\" button to choose the target software and then press the\n"
              "\"Apply\" button. \n");
    // On a terminal the shown line is ended before the box, and not again.
    const std::string written = Line34 +
                                "\n\nThe patch is not applicable to it or you denied to do so. Please use\n"
                                "the \"Browse\" button to choose the target software and then press the\n";
    EXPECT_EQ(c.out.Text(), terminal ? written + "\"Apply\" button.\n" : written);
    c.screen.Finish();
    EXPECT_EQ(c.out.Text().substr(c.out.Text().size() - 16), "\"Apply\" button.\n");
  }
}

TEST(ConsoleScreenTest, OutputReachesTheUserBeforeABoxOrAQuestion) {
  // The line written before a box comes before it; on a terminal the shown
  // last line too, ended, so that the box starts a line of its own.
  struct Case {
    bool terminal;
    const char* shown;
  } cases[] = {
      {false, "first\nCaption: text\nsecond\n"},
      {true, "first\nsecond\nCaption: text\n"},
  };
  for (const Case& c : cases) {
    Console console(c.terminal);
    console.screen.AddLine("first");
    console.screen.AddLine("second");
    console.screen.ShowBox("text", "Caption", BoxIcon::Stop);
    console.screen.Finish();
    EXPECT_EQ(console.shown, c.shown) << c.terminal;
  }

  // The question is shown before the answer is waited for.
  struct WatchingSource : LineSource {
    const std::string* shown;
    std::string shownWhenRead;
    std::optional<std::string> ReadLine() override {
      shownWhenRead = *shown;
      return "y";
    }
  };
  std::string shown;
  test::MemorySink out(&shown), err(&shown);
  WatchingSource in;
  in.shown = &shown;
  ConsoleScreen screen(out, err, in, false);
  screen.AddLine("first");
  screen.AddLine("second");
  EXPECT_TRUE(screen.AskYesNo("Here?", "Caption", BoxIcon::Question));
  EXPECT_EQ(in.shownWhenRead, "first\nCaption: Here? (y/n) ");
}

TEST(ConsoleScreenTest, QuestionsReadAnAnswerLine) {
  const std::string question =
      "Patch target found: The patch is applicable to \"current directory\". "
      "Do you want to apply the patch to it? (y/n) ";
  struct Case {
    const char* input;
    bool yes;
    int asked;
    const char* after;  // written after the last question
  } cases[] = {
      {"y\n", true, 1, ""},       {"Y\n", true, 1, ""},          {"yes\n", true, 1, ""},
      {" YES\r\n", true, 1, ""},  {"n\n", false, 1, ""},         {"N\n", false, 1, ""},
      {"no", false, 1, ""},       {"maybe\n\ny\n", true, 3, ""}, {"", false, 1, "\n"},
      {"what\n", false, 2, "\n"},
  };
  for (const Case& c : cases) {
    Console console(false, c.input);
    console.run.TargetPath = ".\\";
    EXPECT_EQ(AskYesNo(console.run, MessageId::ApplyQuestion, "Patch target found"), c.yes) << c.input;
    std::string expected;
    for (int i = 0; i < c.asked; ++i) expected += question;
    EXPECT_EQ(console.err.Text(), expected + c.after) << c.input;
  }
}

TEST(ConsoleScreenTest, PolicyAnswersWithoutReading) {
  for (const bool yes : {true, false}) {
    Console c(false, "n\ny\n", yes ? AnswerPolicy::AlwaysYes : AnswerPolicy::AlwaysNo);
    EXPECT_EQ(c.screen.AskYesNo("Apply\r\nhere?", "Patch target found", BoxIcon::Question), yes);
    EXPECT_EQ(c.err.Text(),
              std::string("Patch target found: Apply\nhere? (y/n) ") + (yes ? "yes\n" : "no\n"));
    EXPECT_EQ(c.in.ReadLine(), "n") << "nothing is read";
  }
}

TEST(ConsoleScreenTest, TerminalEndsTheShownLineBeforeAQuestion) {
  Console c(true, "n\n");
  c.run.TargetPath = "C:\\Game";
  ReportMessage(c.run, MessageId::CheckingTarget);
  EXPECT_FALSE(c.screen.AskYesNo("Here?", "Patch target found", BoxIcon::Question));
  EXPECT_EQ(c.out.Text(), Line34 + "\n");
  ReportMessage(c.run, MessageId::TestsOk);
  c.screen.Finish();
  EXPECT_EQ(c.out.Text(), Line34 + "\n\n" + Line25 + "\n\n");
}

TEST(ConsoleScreenTest, ControlTextsAreKeptNotShown) {
  Console c(true);
  SetControlText(c.run, Control::TargetBox, ".\\Game");
  SetBusyState(c.run, BusyState::Working);
  EXPECT_EQ(GetControlText(c.run, Control::TargetBox), "Game");
  EXPECT_EQ(GetControlText(c.run, Control::CancelButton), "&Exit");
  EXPECT_EQ(GetControlText(c.run, Control::ApplyButton), "");
  SetControlText(c.run, Control::TargetBox, std::string(1200, 'x'));
  EXPECT_EQ(GetControlText(c.run, Control::TargetBox), std::string(997, 'x'));
  EXPECT_EQ(c.out.Text(), "");
  EXPECT_EQ(c.err.Text(), "");
}

}  // namespace
}  // namespace vemtra::ui
