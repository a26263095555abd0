// vemtra-make as a whole: the command line in, a patch (or an inspect
// listing) out, progress and errors on the error stream.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "builder/make/stub_lookup.h"

namespace vemtra::builder {

inline constexpr int MakeExitOk = 0;
inline constexpr int MakeExitUsage = 1;
inline constexpr int MakeExitInput = 2;
// A check of the builder's own work failed: no patch was written.
inline constexpr int MakeExitInternal = 3;

struct MakeStreams {
  std::ostream& out;
  std::ostream& err;
  bool errIsTerminal = false;                     // progress is shown only on a terminal
  std::chrono::milliseconds progressPeriod{200};  // how often the progress line is drawn
};

// `args` are the arguments after the program's name; `stubs` are where
// --stub win32 and win64 look (nowhere by default). Errors are one line on
// `err`; the summary (unless -q) goes to `out`.
int MakeMain(const std::vector<std::string>& args, const MakeStreams& streams, const StubPlaces& stubs = {});

}  // namespace vemtra::builder
