// The Screen of the console applier: output lines to one sink, boxes and
// questions to an error sink, answers from a line source or a fixed policy.
// Control texts are kept, never shown.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "ui/console/console_streams.h"
#include "ui/screen.h"

namespace vemtra::ui {

// The applier's texts break lines with CR LF (or a lone CR); a console wants "\n".
std::string ConsoleText(const std::string& text);

enum class AnswerPolicy { Ask, AlwaysYes, AlwaysNo };

class ConsoleScreen : public Screen {
 public:
  // `terminal`: `out` is shown on a terminal, so the last line is shown at
  // once and rewritten in place when it is continued; otherwise a line is
  // written only once it is complete. The sinks and the source must outlive
  // the screen.
  ConsoleScreen(TextSink& out, TextSink& err, LineSource& in, bool terminal,
                AnswerPolicy policy = AnswerPolicy::Ask);
  // Finishes the last line.
  ~ConsoleScreen() override;
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  // Completes the last output line: it is written and ended.
  void Finish();

  void SetText(Control control, const std::string& text) override;
  std::string GetText(Control control, int maxChars) override;
  void SetVisible(Control, bool) override {}
  void SetEnabled(Control, bool) override {}

  // Each line is written exactly once, in order: a line is complete when
  // another is added after it, when the list is cleared, or at Finish. The
  // last line can still be deleted and replaced (the continuation of a line)
  // until then.
  void AddLine(const std::string& line) override;
  void DeleteLine(int index) override;
  void ClearLines() override;
  void ScrollTo(int) override {}

  void PumpMessages() override {}
  void SetCursor(Cursor) override {}

  // "Caption: text" on the error sink, after what `out` holds is flushed.
  void ShowBox(const std::string& text, const std::string& caption, BoxIcon icon) override;
  // "Caption: text (y/n) " on the error sink, then an answer: y or yes,
  // n or no (any case); anything else asks again; the end of the input is No.
  bool AskYesNo(const std::string& text, const std::string& caption, BoxIcon icon) override;

 private:
  void CompleteLastLine();
  // Before the error sink is written: on a terminal, ends the shown line so
  // that the box does not run on from it.
  void BeforeErrorOutput();

  TextSink& out_;
  TextSink& err_;
  LineSource& in_;
  const bool terminal_;
  const AnswerPolicy policy_;
  std::array<std::string, ControlCount> texts_;

  int lineCount_ = 0;
  // The last line while it is not complete.
  std::optional<std::string> lastLine_;
  // Terminal only: the text on the terminal line that is not ended yet; it
  // stays shown when the line is deleted, until it is rewritten.
  std::optional<std::string> shown_;
};

}  // namespace vemtra::ui
