// One step of the crash walk, a process of its own:
//   crash-walk-step FOLDER directory|single N
// checks what the step before (any crash point) left in FOLDER, reruns the
// applier there without faults and checks that run too, then prepares the
// target afresh and runs the applier ending the process at once at native
// call N, without any cleanup. Exit codes: 86 ended at call N; 0 the run
// ended before call N (the walk is over), after its own checks; 1 a check
// failed (on stderr); 2 usage. The rerun removes what the ended run left in
// the temp folder and beside the places.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "app/console_applier.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/integration/walk_scenario.h"

namespace {

constexpr int Ended = 86;

[[noreturn]] void EndAtOnce(void*) {
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), Ended);
#endif
  _exit(Ended);
}

bool Report(const std::string& when, const std::vector<std::string>& wrong) {
  for (const std::string& w : wrong) std::fprintf(stderr, "%s: %s\n", when.c_str(), w.c_str());
  return wrong.empty();
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
  return text;
}

// The state a run ended at native call `n` left, and a rerun on it.
bool CheckAfterEnd(const vemtra::test::WalkScenario& walk, long n) {
  const std::string at = "ended at call " + std::to_string(n);
  bool ok = Report(at, walk.OldVersionsKept());
  const std::vector<std::string> tempByEnded = walk.TempLeft(), besideByEnded = walk.NewFilesLeft();
  // What the ended run could not clean up, told on stdout for the walk's summary.
  if (!tempByEnded.empty())
    std::printf("temp-left %ld %zu %s\n", n, tempByEnded.size(), Joined(tempByEnded).c_str());
  if (!besideByEnded.empty()) std::printf("beside-left %ld %s\n", n, Joined(besideByEnded).c_str());
  const int code = walk.Apply();
  if (code != vemtra::ExitApplied)
    ok = Report(at, {"the rerun ended with exit code " + std::to_string(code)});
  ok = Report(at + ", after the rerun", walk.NewVersionsApplied()) && ok;
  if (!walk.TempLeft().empty())
    ok = Report(at, {"the temp folder after the rerun holds " + Joined(walk.TempLeft())});
  // The rerun removes what the ended run left beside the places (its journal in the lock file
  // names them), and leaves nothing of its own.
  if (!walk.NewFilesLeft().empty())
    ok = Report(at, {"beside the places after the rerun: " + Joined(walk.NewFilesLeft())});
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: crash-walk-step FOLDER directory|single N\n");
    return 2;
  }
  const std::string mode = argv[2];
  const long n = std::strtol(argv[3], nullptr, 10);
  if ((mode != "directory" && mode != "single") || n < 1) return 2;
  const vemtra::test::WalkScenario walk(argv[1], mode == "single");
  const std::string mark = std::string(argv[1]) + vemtra::platform::NativeSeparator() + "ended-at";
  if (vemtra::platform::FileExists(mark)) {
    const std::vector<uint8_t> before = vemtra::test::ReadFile(mark);
    if (!CheckAfterEnd(walk, std::strtol(std::string(before.begin(), before.end()).c_str(), nullptr, 10)))
      return 1;
  }
  walk.Prepare();
  vemtra::test::WriteFile(mark, std::to_string(n));
  std::fflush(stdout);  // the process may end without flushing anything
  vemtra::platform::PlanFaults({n, vemtra::platform::NativeCall::Count, 0, false, EndAtOnce});
  const int code = walk.Apply();
  const long counted = static_cast<long>(vemtra::platform::NativeCallsCounted());
  vemtra::platform::ClearFaults();
  std::printf("calls %ld\n", counted);
  vemtra::platform::RemoveFile(mark);
  if (code != vemtra::ExitApplied) {
    Report("a run with no call ended", {walk.Describe(code)});
    return 1;
  }
  return Report("a run with no call ended", walk.NewVersionsApplied()) ? 0 : 1;
}
