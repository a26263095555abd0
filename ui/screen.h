// The Screen seam: how the core speaks to the window's controls. Three
// implementations: the Win32 window (ui/win32/), the console (ui/console/)
// and the recording screen of the tests.
#pragma once

#include <cstddef>
#include <string>

namespace vemtra::ui {

enum class Control {
  MainWindow,
  CancelButton,
  ApplyButton,
  BrowseButton,
  TargetBox,
  CreatorInfoBox,
  OutputList
};
// For tables indexed by Control: OutputList is the last control.
inline constexpr size_t ControlCount = static_cast<size_t>(Control::OutputList) + 1;
enum class Cursor { Arrow, Hourglass };
enum class BoxIcon { None, Question, Warning, Stop };

class Screen {
 public:
  virtual ~Screen() = default;

  // A control's text. A control that does not exist takes nothing and gives "".
  virtual void SetText(Control control, const std::string& text) = 0;
  virtual std::string GetText(Control control, int maxChars) = 0;
  virtual void SetVisible(Control control, bool visible) = 0;
  virtual void SetEnabled(Control control, bool enabled) = 0;

  // The output list: lines in the order added, never sorted.
  virtual void AddLine(const std::string& line) = 0;
  virtual void DeleteLine(int index) = 0;
  virtual void ClearLines() = 0;
  // Makes `index` the top visible line, as far as the list can scroll.
  virtual void ScrollTo(int index) = 0;

  // Handles every waiting window message; never waits.
  virtual void PumpMessages() = 0;
  // PumpMessages where a run's output goes on: a screen whose repaint costs
  // more than a line's work may leave it out while it did so a moment ago.
  virtual void KeepResponsive() { PumpMessages(); }
  virtual void SetCursor(Cursor cursor) = 0;

  // Modal boxes, owned by the main window once it exists.
  virtual void ShowBox(const std::string& text, const std::string& caption, BoxIcon icon) = 0;
  // Yes and No buttons; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption, BoxIcon icon) = 0;
};

}  // namespace vemtra::ui
