// Deltas of Windows executables between their transformed forms (see
// container/format.h): code that moved changes every call, jump and
// pointer into it, the transformed forms only where the code changed.
#pragma once

#include "builder/make/exclude_guard.h"

namespace vemtra::builder {

// `encode` extended for executables: where the new file is an x86 or x64
// image, the deltas between the pair's absolute and old-relative forms are
// encoded too, and of the three the one whose streams and side data
// compress smallest is returned (the raw one on a tie). Deterministic. For
// compressed containers only, and not for files with an excluded range.
DeltaEncoder WithReferenceTransforms(DeltaEncoder encode);

}  // namespace vemtra::builder
