// One pass over the entry stream: a test pass decides for every entry whether
// the new file can be made from what is on disk; an apply pass makes it and
// puts it in place.
#pragma once

#include "core/patch_run.h"

namespace vemtra {

// True when every entry passed. False when a required file has no matching
// old version, or, in a quiet pass, when a rebuilt file fails its checksum.
// A quiet pass writes no output line; a test pass changes no target file.
// Every other failure is raised as a PatchError.
bool ProcessEntries(PatchRun& run, bool testOnly, bool quiet);

}  // namespace vemtra
