// The command line: the program's name, the container file (only when no
// container is appended to the applier) and an optional target.
#pragma once

#include <string>
#include <string_view>

#include "core/patch_run.h"

namespace vemtra {

enum class CommandLineResult {
  Ok,
  // "-h", a missing container argument or too many arguments: the program
  // shows UsageText (box caption UsageCaption) and ends with exit code 1.
  Usage,
};

inline constexpr const char* UsageCaption = "Commandline usage";

// Splits the full command line (program name included) into tokens and
// assigns them by position: sets TargetPath ("." when no target is given),
// ContainerPath (unless ContainerEmbedded) and DestinationPath. Returns Usage
// as soon as the line is found unacceptable; the fields are then undefined.
CommandLineResult ParseCommandLine(PatchRun& run, std::string_view commandLine);

// Message 30 expanded, its line breaks CR LF.
std::string UsageText(const PatchRun& run);

}  // namespace vemtra
