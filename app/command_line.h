// The command line: the program's name, the container file (only when no
// container is appended to the applier) and an optional target.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/patch_run.h"

namespace vemtra {

enum class CommandLineResult {
  Ok,
  // "-h", a missing container argument or too many arguments: the program
  // shows UsageText (box caption UsageCaption) and ends with exit code 1.
  Usage,
};

inline constexpr const char* UsageCaption = "Commandline usage";

// The tokens of a full command line, the program's name first. Only spaces
// separate (a tab is an ordinary character); a double quote switches quoting
// on or off and never enters a token; empty tokens are dropped, and so is the
// token of a quote that is never closed. Nothing else is special: no escapes.
std::vector<std::string> CommandLineTokens(std::string_view commandLine);

// A command line whose tokens are `tokens`: each in double quotes. A token
// that is empty or holds a double quote cannot be written so.
std::string CommandLineOf(const std::vector<std::string>& tokens);

// Assigns the tokens (the program's name first) by position: sets TargetPath
// ("." when no target is given), ContainerPath (unless ContainerEmbedded) and
// DestinationPath. Returns Usage for any token "-h" and for too many or too
// few arguments; the fields are then undefined.
CommandLineResult AssignArguments(PatchRun& run, const std::vector<std::string>& tokens);

// AssignArguments of the command line's tokens.
CommandLineResult ParseCommandLine(PatchRun& run, std::string_view commandLine);

// Message 30 expanded, its line breaks CR LF.
std::string UsageText(const PatchRun& run);

}  // namespace vemtra
