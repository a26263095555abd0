// The applier's window: the Screen of the GUI applier. One fixed-size window
// of class "Vemtra GUI" with the creator information, the target box and its
// Browse button, the output list, two help links and the Apply and Exit
// buttons. Everything runs on the one GUI thread; the window procedure is
// re-entered from PumpMessages during a run, so every action that could start
// work or destroy the window checks the busy state first. The output list
// takes its lines at once, but during a run it is repainted only where
// messages are handled (for the run's output at most every ShowIntervalMs),
// before a box, and once the run has ended; the newest line is then in view.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>

#include "core/patch_run.h"
#include "ui/screen.h"

namespace vemtra::ui::win32 {

inline constexpr const wchar_t* WindowClassName = L"Vemtra GUI";
// Under Wine a repaint of the output list costs more than a small file's
// whole patching (a repaint for every line made 1,500 small files 7 times
// slower than in the console): during a run the window shows its list and
// handles its messages at most this often for the run's output.
inline constexpr ULONGLONG ShowIntervalMs = 100;

// What the Apply button starts: a patch run over the run's TargetPath. The
// window's owner hands it in, so this layer knows nothing of the run driver.
using RunStarter = void (*)(PatchRun& run);

class MainWindow final : public Screen {
 public:
  // `homePage` is the maker's address, shown in the caption and opened by the
  // help links. The run must outlive the window; run.Screen is not set here.
  MainWindow(PatchRun& run, RunStarter startRun, std::string homePage);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  bool RegisterWindowClass();
  void UnregisterWindowClass();
  // Creates the hidden window and its controls; false when it cannot be made.
  bool Create();
  // Shows the window in its normal state, whatever the process's start-up
  // show state asks for, and paints it at once.
  void ShowNormal();
  // Runs until the quit message, one that PumpMessages took out of the queue
  // during a run included; returns its code.
  int RunMessageLoop();

  void SetText(Control control, const std::string& text) override;
  std::string GetText(Control control, int maxChars) override;
  void SetVisible(Control control, bool visible) override;
  void SetEnabled(Control control, bool enabled) override;
  void AddLine(const std::string& line) override;
  void DeleteLine(int index) override;
  void ClearLines() override;
  void ScrollTo(int index) override;
  // Shows the list's new lines and handles every waiting window message;
  // never waits. KeepResponsive does so unless that was less than
  // ShowIntervalMs ago.
  void PumpMessages() override;
  void KeepResponsive() override;
  void SetCursor(Cursor cursor) override;
  void ShowBox(const std::string& text, const std::string& caption, BoxIcon icon) override;
  bool AskYesNo(const std::string& text, const std::string& caption, BoxIcon icon) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void OnCreate();
  void OnDestroy();
  void OnPaint();
  void OnClose();
  void OnSetCursor();
  void OnSysChar(WPARAM character);
  void OnCommand(HWND sender);
  void OnLeftButtonDown(LPARAM point);
  void BrowseForTarget();
  // The output list with its repaint held back until ShowLines.
  HWND ListForChange();
  // Repaints the list with the changes held back, the last line scrolled to at the top.
  void ShowLines();

  HWND Handle(Control control) const { return handles_[static_cast<size_t>(control)]; }
  HWND& Handle(Control control) { return handles_[static_cast<size_t>(control)]; }
  bool Idle() const { return run_.Busy == BusyState::Idle; }

  PatchRun& run_;
  const RunStarter startRun_;
  const std::string homePage_;
  HINSTANCE instance_;
  std::array<HWND, ControlCount> handles_{};  // by Control; empty until created and after destruction
  std::optional<int> quitCode_;
  bool linesUnshown_ = false;  // the list's repaint is held back
  int topLine_ = -1;           // the line last scrolled to the top, if any
  ULONGLONG shownAt_ = 0;      // when PumpMessages last ran
};

}  // namespace vemtra::ui::win32
