// One patch run: from the target to the applied patch or one error.
#pragma once

#include "core/patch_run.h"

namespace vemtra {

// Opens the container again, lets the registry location replace the target,
// adapts the target to the patch's mode, tests (searching when needed) and
// applies. Raises on every failure. A check (run.CheckOnly) ends after the
// test pass; where the search finds no target it first names the files of
// the given target that are in the way, one output line each.
void RunPatch(PatchRun& run);

// RunPatch inside the busy state and the run's catch point: an error is shown
// in the output list and an "Error" box. True when the patch was applied (a
// check: when it would apply); run.NotApplicable tells a patch that fits no
// target from the other errors.
bool StartPatchRun(PatchRun& run);

// The folder part of a file path: up to and including the last separator,
// or "." when there is none.
std::string FolderPart(const std::string& path, PathStyle style);

}  // namespace vemtra
