#include "app/command_line.h"

#include "messages/format.h"

namespace vemtra {
namespace {

constexpr MessageId UsageMessage = 30;

// Position of a token; with an appended container the count starts at 1, so
// that the program's name takes the container's place.
enum Position { ProgramName = 0, ContainerArgument = 1, TargetArgument = 2 };

}  // namespace

CommandLineResult ParseCommandLine(PatchRun& run, std::string_view commandLine) {
  // Through a temporary: assigning the literal trips a false -Wrestrict of GCC 12.
  run.TargetPath = std::string(".");
  int position = run.ContainerEmbedded ? ContainerArgument : ProgramName;
  std::string token;
  bool quoting = false;
  // The appended space ends the last token like every other; a token whose
  // quote is never closed is never ended and so dropped.
  const std::string line = std::string(commandLine) + ' ';
  for (const char c : line) {
    if (c == '"') {
      quoting = !quoting;
      continue;
    }
    if (c != ' ' || quoting) {
      token += c;
      continue;
    }
    if (token.empty()) continue;
    if (token == "-h") return CommandLineResult::Usage;
    if (position == ContainerArgument && !run.ContainerEmbedded) {
      run.ContainerPath = token;
    } else if (position == TargetArgument) {
      run.TargetPath = token;
    } else if (position > TargetArgument) {
      return CommandLineResult::Usage;
    }
    ++position;
    token.clear();
  }
  run.DestinationPath = run.TargetPath;
  return run.ContainerPath.empty() ? CommandLineResult::Usage : CommandLineResult::Ok;
}

std::string UsageText(const PatchRun& run) { return FormatMessage(run, UsageMessage); }

}  // namespace vemtra
