#include "ui/controls.h"

namespace vemtra::ui {
namespace {
constexpr int MaxControlText = 997;
constexpr size_t CreatorDisplayBuffer = 2004;  // the terminating zero included
}  // namespace

void PumpMessages(PatchRun& run) {
  if (run.Screen) run.Screen->PumpMessages();
}

void KeepResponsive(PatchRun& run) {
  if (run.Screen) run.Screen->KeepResponsive();
}

void SetControlText(PatchRun& run, Control control, std::string_view text) {
  if (text.size() >= 2 && text[0] == '.' && IsSeparator(text[1], run.Style)) text.remove_prefix(2);
  if (run.Screen) run.Screen->SetText(control, std::string(text));
  PumpMessages(run);
}

std::string GetControlText(PatchRun& run, Control control) {
  return run.Screen ? run.Screen->GetText(control, MaxControlText) : std::string();
}

void ShowSearchCandidate(PatchRun& run, std::string_view folder) {
  SetControlText(run, Control::TargetBox, folder);
}

void SetBusyState(PatchRun& run, BusyState state) {
  run.Busy = state;
  SetControlText(run, Control::CancelButton, "&Exit");
  if (run.Screen) run.Screen->SetCursor(state == BusyState::Idle ? Cursor::Arrow : Cursor::Hourglass);
}

void ShowCreatorInfo(PatchRun& run, std::string_view text) {
  std::string display;
  for (const char c : text.substr(0, text.find('\0'))) {
    const std::string_view piece = c == '\x01' ? std::string_view("\r\r\n") : std::string_view(&c, 1);
    if (display.size() + piece.size() > CreatorDisplayBuffer - 1) break;
    display += piece;
  }
  if (run.Screen) run.Screen->SetText(Control::CreatorInfoBox, display);
}

}  // namespace vemtra::ui
