// A Screen for tests: keeps every control text, the output list and every box
// shown, and answers questions from a script (No once the script runs out).
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ui/screen.h"

namespace vemtra::test {

class RecordingScreen : public ui::Screen {
 public:
  struct Box {
    std::string text, caption;
    ui::BoxIcon icon;
    bool question;
  };

  void SetText(ui::Control control, const std::string& text) override;
  std::string GetText(ui::Control control, int maxChars) override;
  void SetVisible(ui::Control control, bool visible) override;
  void SetEnabled(ui::Control control, bool enabled) override;
  void AddLine(const std::string& line) override;
  void DeleteLine(int index) override;
  void ClearLines() override;
  void ScrollTo(int index) override;
  void PumpMessages() override;
  void SetCursor(ui::Cursor cursor) override;
  void ShowBox(const std::string& text, const std::string& caption, ui::BoxIcon icon) override;
  bool AskYesNo(const std::string& text, const std::string& caption, ui::BoxIcon icon) override;

  std::map<ui::Control, std::string> texts;
  std::map<ui::Control, bool> visible, enabled;
  std::vector<std::string> lines;
  std::vector<Box> boxes;
  std::deque<bool> answers;  // the script for AskYesNo
  int topLine = 0;
  int pumps = 0;
  ui::Cursor cursor = ui::Cursor::Arrow;
};

}  // namespace vemtra::test
