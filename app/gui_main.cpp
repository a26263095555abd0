// vemtra.exe: the GUI applier. Finds an appended container, reads the
// command line, opens the window, checks the container, runs the first patch
// run at once and then waits for the user until the window is closed.
#include <windows.h>

#include <string>

#include "app/command_line.h"
#include "app/run_driver.h"
#include "app/start_up.h"
#include "container/container_reader.h"
#include "container/spool_file.h"
#include "platform/command_line.h"
#include "platform/file_system.h"
#include "ui/controls.h"
#include "ui/win32/main_window.h"

#ifndef VEMTRA_HOME_PAGE
#error "VEMTRA_HOME_PAGE names the maker's home page; the build sets it"
#endif

namespace vemtra {
namespace {

constexpr int ExitUsage = 1;
constexpr int ExitCannotStart = 255;

// A run whose allocation failed cannot return to the window: its error is
// shown and the applier ends.
bool StartRun(PatchRun& run) {
  const AllocationFailureEnd end(run, ShowError, ExitCannotStart);
  return StartPatchRun(run);
}
// Only the first run searches. Its end hands the messages that came meanwhile
// to the window once it is idle, so an Apply clicked then starts its run
// before the first run has returned: that run reports its test pass as every
// run the window starts.
bool firstRunOver = false;
void EndFirstRun(PatchRun& run) {
  firstRunOver = true;
  run.SearchNeeded = false;
}
void StartRunFromWindow(PatchRun& run) {
  if (!firstRunOver) EndFirstRun(run);
  StartRun(run);
}

// The first opening of the container, before the window is shown: a
// container that cannot be used never gets a window.
bool OpenContainerAtStart(PatchRun& run) {
  const AllocationFailureEnd end(run, ShowContainerError, ExitCannotStart);
  if (Error error = OpenContainer(run)) {
    ShowContainerError(run, error.Text());
    return false;
  }
  return true;
}

int ApplierMain(const std::string& commandLine) {
  PatchRun run;
  DetectEmbeddedContainer(run);
  GetTempFolder(run);
  ui::win32::MainWindow window(run, StartRunFromWindow, VEMTRA_HOME_PAGE);
  if (ParseCommandLine(run, commandLine) == CommandLineResult::Usage) {
    window.ShowBox(UsageText(run), UsageCaption, ui::BoxIcon::None);
    return ExitUsage;
  }
  if (!window.RegisterWindowClass()) {
    window.ShowBox("Windows class failure", "Error", ui::BoxIcon::Stop);
    return ExitCannotStart;
  }
  run.Screen = &window;
  if (!window.Create() || !OpenContainerAtStart(run)) {
    window.UnregisterWindowClass();
    return ExitCannotStart;
  }
  window.ShowNormal();
  run.SearchNeeded = true;
  StartRun(run);
  EndFirstRun(run);
  run.ContainerFile.Close();
  ui::SetBusyState(run, BusyState::Idle);
  return window.RunMessageLoop();
}

}  // namespace
}  // namespace vemtra

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Paths in UTF-8, as in the console applier: a target or an entry's name
  // carries every character, whatever the system's code page (the window's
  // texts are wide and converted from the same setting).
  vemtra::platform::UsePathEncoding(vemtra::platform::PathEncoding::Utf8);
  return vemtra::ApplierMain(vemtra::platform::CommandLine());
}
