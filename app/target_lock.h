// One applier per target. A run holds the lock of its target from before its
// first test pass to its end, so a second applier on that target, whatever
// its temp folder, is refused before it reads or changes anything there.
#pragma once

#include <string>

#include "core/patch_run.h"
#include "platform/file_lock.h"

namespace vemtra {

// LockFileName is inside the target folder in directory mode; beside the
// file (its real name, links resolved, + LockFileName) in single-file mode.
// The lock file of the run's destination.
std::string LockPathOf(const PatchRun& run);

// The lock a run holds, and the target it belongs to.
struct TargetLock {
  platform::FileLock Lock;
  std::string Target;
};

// Takes the lock of the run's destination unless `held` has it already;
// a destination that does not exist (yet) is not locked. Raises a fixed text
// when another applier holds it, and when the lock file cannot be made
// except where its folder cannot be written: there no applier can change a
// file either, so the run goes on unlocked and ends as it would have.
void LockTarget(PatchRun& run, TargetLock& held);

}  // namespace vemtra
