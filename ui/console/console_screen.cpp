#include "ui/console/console_screen.h"

#include <algorithm>

#include "core/unicode_text.h"

namespace vemtra::ui {

std::string ConsoleText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the second half of a CR LF pair, so "a\r\nb" gives one line break, not two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// How many characters `line` shows: its UTF-8 code points, a byte that is no
// well-formed UTF-8 counted as one (a console shows each as one character).
size_t ShownLength(const std::string& line) {
  size_t count = 0;
  for (size_t at = 0; at < line.size(); ++count) at += std::max<size_t>(DecodeUtf8(line, at).second, 1);
  return count;
}

// White space and case as the C locale has them, which the appliers run in.
std::optional<bool> ParseAnswer(std::string answer) {
  const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t begin = 0, end = answer.size();
  while (begin < end && isSpace(answer[begin])) ++begin;
  while (end > begin && isSpace(answer[end - 1])) --end;
  answer.erase(end).erase(0, begin);
  for (char& c : answer)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (answer == "y" || answer == "yes") return true;
  if (answer == "n" || answer == "no") return false;
  return std::nullopt;
}

}  // namespace

ConsoleScreen::ConsoleScreen(TextSink& out, TextSink& err, LineSource& in, bool terminal, AnswerPolicy policy)
    : out_(out), err_(err), in_(in), terminal_(terminal), policy_(policy) {}

ConsoleScreen::~ConsoleScreen() { Finish(); }

void ConsoleScreen::Finish() {
  CompleteLastLine();
  out_.Flush();
}

void ConsoleScreen::SetText(Control control, const std::string& text) {
  texts_[static_cast<size_t>(control)] = text;
}

std::string ConsoleScreen::GetText(Control control, int maxChars) {
  if (maxChars <= 0) return {};
  return texts_[static_cast<size_t>(control)].substr(0, static_cast<size_t>(maxChars));
}

void ConsoleScreen::AddLine(const std::string& line) {
  if (lastLine_) CompleteLastLine();
  lastLine_ = line;
  ++lineCount_;
  if (!terminal_) return;
  if (shown_) {
    // The deleted last line is still on the terminal: overwrite it, and
    // blank what a shorter text would leave of it.
    const size_t wide = ShownLength(*shown_), length = ShownLength(line);
    const size_t blanks = wide > length ? wide - length : 0;
    out_.Write("\r");
    out_.Write(line);
    out_.Write(std::string(blanks, ' '));
  } else {
    out_.Write(line);
  }
  shown_ = line;
  out_.Flush();
}

void ConsoleScreen::DeleteLine(int index) {
  if (index < 0 || index >= lineCount_) return;
  // Only the last line can be taken back; an earlier one is already written.
  if (index == lineCount_ - 1) lastLine_.reset();
  --lineCount_;
}

void ConsoleScreen::ClearLines() {
  CompleteLastLine();
  lineCount_ = 0;
}

void ConsoleScreen::CompleteLastLine() {
  if (terminal_) {
    if (shown_ && !lastLine_) {
      // A deleted line that nothing replaced: wipe it.
      out_.Write("\r");
      out_.Write(std::string(ShownLength(*shown_), ' '));
      out_.Write("\r");
    } else if (shown_) {
      out_.Write("\n");
    }
    shown_.reset();
  } else if (lastLine_) {
    out_.Write(*lastLine_);
    out_.Write("\n");
  }
  lastLine_.reset();
}

void ConsoleScreen::BeforeErrorOutput() {
  if (terminal_ && shown_) {
    if (lastLine_) {
      // The line stays the last one; a continuation will write it anew below.
      out_.Write("\n");
      // With shown_ empty but lastLine_ kept, a later completion writes no second line break, and
      // a replacement starts on a fresh row.
      shown_.reset();
    } else {
      CompleteLastLine();
    }
  }
  out_.Flush();
}

void ConsoleScreen::ShowBox(const std::string& text, const std::string& caption, BoxIcon) {
  BeforeErrorOutput();
  err_.Write(caption + ": ");
  err_.Write(ConsoleText(text));
  err_.Write("\n");
  err_.Flush();
}

bool ConsoleScreen::AskYesNo(const std::string& text, const std::string& caption, BoxIcon) {
  BeforeErrorOutput();
  const std::string question = caption + ": " + ConsoleText(text) + " (y/n) ";
  for (;;) {
    err_.Write(question);
    // A fixed policy answers before in_ is touched, and the answer is echoed after the question.
    if (policy_ != AnswerPolicy::Ask) {
      const bool yes = policy_ == AnswerPolicy::AlwaysYes;
      err_.Write(yes ? "yes\n" : "no\n");
      err_.Flush();
      return yes;
    }
    err_.Flush();
    const std::optional<std::string> answer = in_.ReadLine();
    // End of input counts as no; asking again would loop forever. An unrecognised answer repeats
    // the question.
    if (!answer) {
      err_.Write("\n");
      err_.Flush();
      return false;
    }
    if (const std::optional<bool> yes = ParseAnswer(*answer)) return *yes;
  }
}

}  // namespace vemtra::ui
