// The fault walk: every native call of a whole run fails once, in turn, over
// a directory patch and a single-file patch. The crash walk, which ends the
// process at each call, is crash_walk.sh with its own step program.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "app/console_applier.h"
#include "platform/fault_injection.h"
#include "tests/integration/walk_scenario.h"
#include "tests/support/temp_dir.h"

namespace vemtra::test {
namespace {

using platform::NativeCall;

// Calls whose failure the applier rightly goes past, the run ending with the
// new version all the same (checked byte for byte):
// - opens, sizes and reads that only look: the applier's own file searched for
//   an appended container (the container comes from the command line), the
//   "already updated" check and the candidates of the source search (a failure
//   is no match, the search goes on), a read that would only have found the end
//   of the file, a temp name refused (the next counter is tried);
// - a folder that CreateFolders makes where it exists already;
// - the run's own temp folder: the listing that looks for folders of ended
//   runs, and the folder or its lock, without which the run works in the
//   system's temp folder itself;
// - closes after the bytes were flushed, the folder flush after a rename that
//   is done, and deletions of temp files, of the run's temp folder and of the
//   lock file (what stays is removed by the next run, or allowed below).
// A failed write, flush to the disk, rename, time or attribute change, or lock
// of the target never ends with success.
bool Tolerated(NativeCall call) {
  switch (call) {
    case NativeCall::Open:
    case NativeCall::Size:
    case NativeCall::Read:
    case NativeCall::ListFolder:
    case NativeCall::CreateFolder:
    case NativeCall::Lock:
    case NativeCall::Close:
    case NativeCall::FlushFolder:
    case NativeCall::Delete:
    case NativeCall::DeleteFolder: return true;
    default: return false;
  }
}

// Every call, or in a slow build every VEMTRA_WALK_STRIDE-th.
int64_t Stride() {
#ifdef VEMTRA_WALK_STRIDE
  return VEMTRA_WALK_STRIDE;
#else
  return 1;
#endif
}

class FaultWalk : public ::testing::TestWithParam<bool> {};

TEST_P(FaultWalk, EveryNativeCallFailsOnce) {
  const TempDir dir;
  const WalkScenario walk(dir / "walk", GetParam());
  walk.Prepare();
  platform::FailNativeCall(0);
  ASSERT_EQ(walk.Apply(), ExitApplied);
  const int64_t total = platform::NativeCallsCounted();
  platform::ClearFaults();
  ASSERT_GT(total, 20) << "every native call is counted";

  const auto start = std::chrono::steady_clock::now();
  std::map<std::string, int> failedRuns, toleratedRuns;
  int64_t n = 1;
  for (;; n += Stride()) {
    walk.Prepare();
    platform::FailNativeCall(n);
    const int code = walk.Apply();
    const NativeCall failed = platform::FailedNativeCall();
    const int64_t counted = platform::NativeCallsCounted();
    platform::ClearFaults();
    if (failed == NativeCall::Count) {  // past the run's last call
      EXPECT_EQ(code, ExitApplied);
      EXPECT_EQ(counted, total) << "a run makes the same calls each time";
      EXPECT_GT(n, total);
      break;
    }
    const std::string what = platform::NativeCallName(failed);
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total) + " (" + what + ") failed, " +
                 walk.Describe(code));
    if (code == ExitApplied) {
      ++toleratedRuns[what];
      EXPECT_TRUE(Tolerated(failed)) << "a run whose " << what << " failed ends with success";
      EXPECT_EQ(walk.NewVersionsApplied(), std::vector<std::string>{});
    } else {
      ++failedRuns[what];
      EXPECT_TRUE(code == ExitRunFailed || code == ExitUnusableContainer);
    }
    EXPECT_EQ(walk.OldVersionsKept(), std::vector<std::string>{});
    // A file whose deletion failed stays where it is, in the temp folder or beside its place: the
    // one file a run cannot clean up (with the run's temp folder it was in). Nothing else is left.
    const std::vector<std::string> besideLeft = walk.NewFilesLeft();
    const size_t deletionsFailed = failed == NativeCall::Delete || failed == NativeCall::DeleteFolder;
    EXPECT_LE(walk.TempFilesLeft().size() + besideLeft.size(), deletionsFailed)
        << ::testing::PrintToString(walk.TempLeft()) << ::testing::PrintToString(besideLeft);

    EXPECT_EQ(walk.Apply(), ExitApplied) << "the rerun";
    EXPECT_EQ(walk.NewVersionsApplied(), std::vector<std::string>{}) << "after the rerun";
    // The rerun removes what a run before it left in the temp folder, and leaves nothing of its own; it
    // deletes no file beside a place (that could be a user's).
    EXPECT_EQ(walk.TempLeft(), std::vector<std::string>{}) << "the temp folder after the rerun";
    EXPECT_EQ(walk.NewFilesLeft(), besideLeft) << "the files beside the places after the rerun";
    if (HasFailure()) break;  // one fault reported, not the same one at every later call
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string summary;
  for (const auto& [what, runs] : failedRuns) summary += " " + what + " " + std::to_string(runs);
  summary += "; ended with success:";
  for (const auto& [what, runs] : toleratedRuns) summary += " " + what + " " + std::to_string(runs);
  std::printf("%s patch: %lld native calls, walked to %lld (stride %lld) in %.2f s; failed runs by call:%s\n",
              GetParam() ? "single-file" : "directory", static_cast<long long>(total),
              static_cast<long long>(n), static_cast<long long>(Stride()), seconds, summary.c_str());
}

// The flushes of a whole run: each new file's data once before its first
// move, and each folder that a move changed once, after the pass's last move.
TEST(FlushPolicy, OneFlushPerNewFileAndPerChangedFolderAtTheEnd) {
  struct Case {
    bool singleFile;
    int newFiles, movesPerFile, changedFolders;
  };
  // Directory: a.txt, sub\b.bin, sub\deep\c.txt and the embedded sub\emb.txt, each
  // moved to the backup folder and then replaced: three folders and their three
  // backup folders. Single file: one move over the old file, in one folder.
  for (const Case c : {Case{false, 4, 2, 6}, Case{true, 1, 1, 1}}) {
    SCOPED_TRACE(c.singleFile ? "single file" : "directory");
    const TempDir dir;
    const WalkScenario walk(dir / "walk", c.singleFile);
    walk.Prepare();
    platform::FailNativeCall(0);
    ASSERT_EQ(walk.Apply(), ExitApplied);
    const std::vector<NativeCall> calls = platform::NativeCallsMade();
    platform::ClearFaults();
    ASSERT_EQ(walk.NewVersionsApplied(), std::vector<std::string>{});

    int syncs = 0, moves = 0, folderFlushes = 0;
    for (const NativeCall call : calls) {
      if (call == NativeCall::Sync) ++syncs;
      if (call == NativeCall::Rename) {
        ++moves;
        EXPECT_GE(syncs, (moves - 1) / c.movesPerFile + 1) << "move " << moves << " before its file's flush";
        EXPECT_EQ(folderFlushes, 0) << "a folder flushed before the pass's last move";
      }
      if (call == NativeCall::FlushFolder) ++folderFlushes;
    }
    EXPECT_EQ(syncs, c.newFiles);
    EXPECT_EQ(moves, c.newFiles * c.movesPerFile);
    EXPECT_EQ(folderFlushes, c.changedFolders);
  }
}

INSTANTIATE_TEST_SUITE_P(Patches, FaultWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SingleFile" : "Directory";
                         });

}  // namespace
}  // namespace vemtra::test
