// Template expansion and the output list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/patch_run.h"
#include "messages/catalogue.h"

namespace vemtra {

// Expands %n (CR LF), %p (ContainerPath), %m (EntryName), %s (TargetPath);
// a "%" before anything else stays. Values "." and ".\" read "current
// directory", and a leading ".\" is left out.
std::string FormatTemplate(const PatchRun& run, std::string_view text);
std::string FormatMessage(const PatchRun& run, MessageId id);
// The same with `subject` for %s in place of TargetPath.
std::string FormatMessageAbout(const PatchRun& run, MessageId id, std::string_view subject);
// Appends text to the output list: CR ends a line, LF is ignored, the
// continuation mark takes the last line back to continue it. Keeps the
// screen responsive (see Screen::KeepResponsive).
void AppendOutput(PatchRun& run, std::string_view text);
void ReportMessage(PatchRun& run, MessageId id);
std::string IntToDecimal(int32_t value);

}  // namespace vemtra
