// Deltas of Windows executables between their transformed forms (see
// container/format.h): code that moved changes every call, jump and
// pointer into it, the transformed forms only where the code changed.
#pragma once

#include "builder/make/exclude_guard.h"

namespace vemtra::builder {

// `encode` extended for executables: where the new file is an x86 or x64
// image whose references mostly pair with the old file's (at least two
// thirds of them), the delta between the pair's old-relative forms, encoded
// alone; where fewer pair, the delta between the absolute forms or the raw
// delta, whichever compresses smaller with its side data (the raw one on a
// tie). Deterministic. For compressed containers only, and not for files
// with an excluded range.
DeltaEncoder WithReferenceTransforms(DeltaEncoder encode);

}  // namespace vemtra::builder
