// One pass over the entry stream: a test pass decides for every entry whether
// the new file can be made from what is on disk; an apply pass makes it and
// puts it in place.
#pragma once

#include "core/patch_run.h"
#include "messages/errors.h"

namespace vemtra {

// A test pass changes no target file; an apply pass puts every new file in place.
enum class Pass { Test, Apply };
// A quiet pass writes no output line.
enum class PassOutput { Lines, Quiet };

// True when every entry passed. False when a required file has no matching
// old version, or, in a quiet pass, when a rebuilt file fails its checksum.
// Every other failure is returned as an Error. A test pass notes what the
// apply pass will write (PatchRun::WritesToDestination, WritesToTemp).
Expected<bool> ProcessEntries(PatchRun& run, Pass pass, PassOutput output);

// After a test pass: fails with a fixed text when the disk of the destination,
// or that of the temp folder, has less room free than the pass found the
// apply pass will write there. A disk that cannot tell is not checked.
Error CheckRoomForApply(const PatchRun& run);

}  // namespace vemtra
