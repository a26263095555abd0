// Busy state and the helpers that put text into the window's controls. With
// no screen (before the window exists) every one of them does nothing.
#pragma once

#include <string>
#include <string_view>

#include "core/patch_run.h"
#include "ui/screen.h"

namespace vemtra::ui {

void PumpMessages(PatchRun& run);
// The screen's KeepResponsive: pumps unless it did so a moment ago.
void KeepResponsive(PatchRun& run);
// Shows `text` in `control`, leaving out a leading ".\" (so ".\" alone shows
// an empty box and "." stays "."), then pumps messages.
void SetControlText(PatchRun& run, Control control, std::string_view text);
// At most 997 characters.
std::string GetControlText(PatchRun& run, Control control);
void ShowSearchCandidate(PatchRun& run, std::string_view folder);
void SetBusyState(PatchRun& run, BusyState state);
// The converted creator text, byte 1 marking a line break, into the creator
// box (a 2004-byte display buffer; byte 1 becomes CR CR LF). Pumps nothing.
void ShowCreatorInfo(PatchRun& run, std::string_view text);

}  // namespace vemtra::ui
