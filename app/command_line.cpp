#include "app/command_line.h"

#include <algorithm>

#include "messages/format.h"

namespace vemtra {
namespace {

// Position of a token; with an appended container the count starts at 1, so
// that the program's name takes the container's place.
enum Position { ProgramName = 0, ContainerArgument = 1, TargetArgument = 2 };

}  // namespace

std::vector<std::string> CommandLineTokens(std::string_view commandLine) {
  std::vector<std::string> tokens;
  std::string token;
  bool quoting = false;
  for (const char c : commandLine) {
    if (c == '"') {
      quoting = !quoting;
    } else if (c != ' ' || quoting) {
      token += c;
    } else if (!token.empty()) {
      tokens.push_back(std::move(token));
      token.clear();
    }
  }
  // The line's end ends the last token like a space, unless its quote is
  // still open: such a token never ends, and so is dropped.
  if (!quoting && !token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

std::string CommandLineOf(const std::vector<std::string>& tokens) {
  std::string line;
  for (const std::string& token : tokens) {
    if (!line.empty()) line += ' ';
    line += '"' + token + '"';
  }
  return line;
}

CommandLineResult AssignArguments(PatchRun& run, const std::vector<std::string>& tokens) {
  if (std::find(tokens.begin(), tokens.end(), "-h") != tokens.end()) return CommandLineResult::Usage;
  const size_t first = run.ContainerEmbedded ? ContainerArgument : ProgramName;
  if (first + tokens.size() > TargetArgument + 1) return CommandLineResult::Usage;
  // Through a temporary: assigning the literal trips a false -Wrestrict of GCC 12.
  run.TargetPath = std::string(".");
  for (size_t i = 0; i < tokens.size(); ++i) {
    const size_t position = first + i;
    if (position == ContainerArgument && !run.ContainerEmbedded) run.ContainerPath = tokens[i];
    if (position == TargetArgument) run.TargetPath = tokens[i];
  }
  run.DestinationPath = run.TargetPath;
  return run.ContainerPath.empty() ? CommandLineResult::Usage : CommandLineResult::Ok;
}

CommandLineResult ParseCommandLine(PatchRun& run, std::string_view commandLine) {
  return AssignArguments(run, CommandLineTokens(commandLine));
}

std::string UsageText(const PatchRun& run) { return FormatMessage(run, MessageId::Usage); }

}  // namespace vemtra
