// One applier per target. A run holds the lock of its target from before its
// first test pass to its end, so a second applier on that target, whatever
// its temp folder, is refused before it reads or changes anything there.
#pragma once

#include <string>

#include "core/patch_run.h"
#include "messages/errors.h"
#include "platform/file_lock.h"

namespace vemtra {

// LockFileName is inside the target folder in directory mode; beside the
// file (its real name, links resolved, + LockFileName, in a short form where
// that would be too long: NameBeside) in single-file mode.
// The lock file of the run's destination.
std::string LockPathOf(const PatchRun& run);

// The lock a run holds, and the target it belongs to. The lock file holds
// the run's journal (run.Journal) while it is held: released, the lock file
// is deleted unless a file the journal names is still there, for the next
// run to remove.
struct TargetLock {
  platform::FileLock Lock;
  std::string Target;
  PatchRun* Run = nullptr;  // whose journal the lock file holds

  TargetLock() = default;
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;
  ~TargetLock() { Release(); }
  void Release();
};

// Takes the lock of the run's destination unless `held` has it already;
// a destination that does not exist (yet) is not locked. Fails with a fixed text
// when another applier holds it, and when the lock file cannot be made
// except where its folder cannot be written: there no applier can change a
// file either, so the run goes on unlocked and ends as it would have. Once
// it holds the lock, removes what runs that ended holding it left beside
// the places (RemoveLeftFiles) and keeps the run's journal there.
Error LockTarget(PatchRun& run, TargetLock& held);

}  // namespace vemtra
