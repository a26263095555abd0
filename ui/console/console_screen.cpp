#include "ui/console/console_screen.h"

#include <algorithm>
#include <cctype>

namespace vemtra::ui {

std::string ConsoleText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

std::optional<bool> ParseAnswer(std::string answer) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  answer.erase(answer.begin(), std::find_if_not(answer.begin(), answer.end(), isSpace));
  answer.erase(std::find_if_not(answer.rbegin(), answer.rend(), isSpace).base(), answer.end());
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (answer == "y" || answer == "yes") return true;
  if (answer == "n" || answer == "no") return false;
  return std::nullopt;
}

}  // namespace

ConsoleScreen::ConsoleScreen(std::ostream& out, std::ostream& err, std::istream& in, bool terminal,
                             AnswerPolicy policy)
    : out_(out), err_(err), in_(in), terminal_(terminal), policy_(policy) {}

ConsoleScreen::~ConsoleScreen() { Finish(); }

void ConsoleScreen::Finish() {
  CompleteLastLine();
  out_.flush();
}

void ConsoleScreen::SetText(Control control, const std::string& text) { texts_[control] = text; }

std::string ConsoleScreen::GetText(Control control, int maxChars) {
  const auto it = texts_.find(control);
  if (it == texts_.end() || maxChars <= 0) return {};
  return it->second.substr(0, static_cast<size_t>(maxChars));
}

void ConsoleScreen::AddLine(const std::string& line) {
  if (lastLine_) CompleteLastLine();
  lastLine_ = line;
  ++lineCount_;
  if (!terminal_) return;
  if (shown_) {
    // The deleted last line is still on the terminal: overwrite it, and
    // blank what a shorter text would leave of it.
    const size_t blanks = shown_->size() > line.size() ? shown_->size() - line.size() : 0;
    out_ << '\r' << line << std::string(blanks, ' ');
  } else {
    out_ << line;
  }
  shown_ = line;
  out_.flush();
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
      out_ << '\r' << std::string(shown_->size(), ' ') << '\r';
    } else if (shown_) {
      out_ << '\n';
    }
    shown_.reset();
  } else if (lastLine_) {
    out_ << *lastLine_ << '\n';
  }
  lastLine_.reset();
}

void ConsoleScreen::BeforeErrorOutput() {
  if (terminal_ && shown_) {
    if (lastLine_) {
      // The line stays the last one; a continuation will write it anew below.
      out_ << '\n';
      shown_.reset();
    } else {
      CompleteLastLine();
    }
  }
  out_.flush();
}

void ConsoleScreen::ShowBox(const std::string& text, const std::string& caption, BoxIcon) {
  BeforeErrorOutput();
  err_ << caption << ": " << ConsoleText(text) << '\n';
  err_.flush();
}

bool ConsoleScreen::AskYesNo(const std::string& text, const std::string& caption, BoxIcon) {
  BeforeErrorOutput();
  const std::string question = caption + ": " + ConsoleText(text) + " (y/n) ";
  for (;;) {
    err_ << question;
    if (policy_ != AnswerPolicy::Ask) {
      const bool yes = policy_ == AnswerPolicy::AlwaysYes;
      err_ << (yes ? "yes" : "no") << '\n';
      err_.flush();
      return yes;
    }
    err_.flush();
    std::string answer;
    if (!std::getline(in_, answer)) {
      err_ << '\n';
      err_.flush();
      return false;
    }
    if (const std::optional<bool> yes = ParseAnswer(answer)) return *yes;
  }
}

}  // namespace vemtra::ui
