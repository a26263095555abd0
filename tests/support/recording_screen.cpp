#include "tests/support/recording_screen.h"

namespace vemtra::test {

void RecordingScreen::SetText(ui::Control control, const std::string& text) { texts[control] = text; }

std::string RecordingScreen::GetText(ui::Control control, int maxChars) {
  const std::string& text = texts[control];
  return text.substr(0, static_cast<size_t>(maxChars));
}

void RecordingScreen::SetVisible(ui::Control control, bool v) { visible[control] = v; }
void RecordingScreen::SetEnabled(ui::Control control, bool e) { enabled[control] = e; }
void RecordingScreen::AddLine(const std::string& line) { lines.push_back(line); }

void RecordingScreen::DeleteLine(int index) {
  if (index >= 0 && index < static_cast<int>(lines.size())) lines.erase(lines.begin() + index);
}

void RecordingScreen::ClearLines() { lines.clear(); }
void RecordingScreen::ScrollTo(int index) { topLine = index; }
void RecordingScreen::PumpMessages() { ++pumps; }
void RecordingScreen::SetCursor(ui::Cursor c) { cursor = c; }

void RecordingScreen::ShowBox(const std::string& text, const std::string& caption, ui::BoxIcon icon) {
  boxes.push_back({text, caption, icon, false});
}

bool RecordingScreen::AskYesNo(const std::string& text, const std::string& caption, ui::BoxIcon icon) {
  boxes.push_back({text, caption, icon, true});
  if (answers.empty()) return false;
  const bool yes = answers.front();
  answers.pop_front();
  return yes;
}

}  // namespace vemtra::test
