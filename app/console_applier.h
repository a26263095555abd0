// The console applier: the applier's core with a console screen. Output
// lines go to `out`, boxes to `err` as "Caption: text", questions are read
// from `in` unless --yes or --no answers them.
#pragma once

#include <iostream>
#include <string>
#include <vector>

namespace vemtra {

struct ConsoleStreams {
  std::istream& in = std::cin;
  std::ostream& out = std::cout;
  std::ostream& err = std::cerr;
  bool outIsTerminal = false;
};

// Exit codes of the console applier.
inline constexpr int ExitApplied = 0;
inline constexpr int ExitUsage = 1;
inline constexpr int ExitRunFailed = 2;
inline constexpr int ExitUnusableContainer = 255;

// `args` are the arguments after the program's name:
//   [--yes|--no] CONTAINER [TARGET]   or, with a container appended to the
//   [--yes|--no] [TARGET]             program itself.
int ConsoleApplierMain(const std::vector<std::string>& args, const ConsoleStreams& streams);

}  // namespace vemtra
