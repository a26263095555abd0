// The target search: tries the start folder and each entry directly inside
// it with a silent test pass, and asks the user about each candidate that
// passes. It descends no deeper.
#pragma once

#include <string>

#include "core/patch_run.h"
#include "messages/errors.h"

namespace vemtra {

// `startFolder` ends with a separator. Folders inside it are candidates in
// directory mode, files in single-file mode. True when the user accepted a
// candidate: TargetPath and DestinationPath name it. False when none passed,
// every one was declined, or CancelRequested stopped the search (looked at
// before each listed entry, so the start folder is always tried); the two
// paths then name the last entry looked at (the start folder when none).
// An error of a test pass ends the search with it. `startFolder` is taken by value: the
// run driver passes TargetPath itself, which every candidate overwrites.
Expected<bool> SearchTarget(PatchRun& run, std::string startFolder);

}  // namespace vemtra
