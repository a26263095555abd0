// The console applier: the applier's core with a console screen. Output
// lines go to `out`, boxes to `err` as "Caption: text", questions are read
// from `in` unless --yes or --no answers them.
#pragma once

#include <string_view>

#include "ui/console/console_streams.h"

namespace vemtra {

struct ConsoleStreams {
  ui::LineSource& in;
  ui::TextSink& out;
  ui::TextSink& err;
  bool outIsTerminal = false;
};

// Exit codes of the console applier.
inline constexpr int ExitApplied = 0;
inline constexpr int ExitHelp = 0;
inline constexpr int ExitUsage = 1;
inline constexpr int ExitRunFailed = 2;
// A check: the patch fits no target given or found.
inline constexpr int ExitWouldNotApply = 3;
inline constexpr int ExitUnusableContainer = 255;

// `commandLine` is the whole command line, the program's name first, in the
// applier's own grammar (see CommandLineTokens):
//   [--check] [--yes|--no] CONTAINER [TARGET]   or, with a container appended
//   [--check] [--yes|--no] [TARGET]             to the program itself; or --help.
// The console applier's options come before the applier's arguments.
int ConsoleApplierMain(std::string_view commandLine, const ConsoleStreams& streams);

}  // namespace vemtra
