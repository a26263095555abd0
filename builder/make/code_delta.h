// Deltas of Windows executables between their transformed forms (see
// container/format.h): code that moved changes every call, jump and
// pointer into it, the transformed forms only where the code changed.
#pragma once

#include "builder/make/exclude_guard.h"

namespace vemtra::builder {

// `encode` extended for executables: where the new file is an x86 or x64
// image, the delta between the pair's old-relative or absolute forms, or the
// raw delta, chosen by how much of the new file's references pair with the
// old file's (code_delta.cpp), the absolute form weighed against the raw one
// by their compressed sizes with side data (the raw one on a tie) where few
// pair, and each with its relocation tables coded where the tables' delta
// is smaller so. Deterministic. For compressed containers only, and not for
// files with an excluded range.
DeltaEncoder WithReferenceTransforms(DeltaEncoder encode);

}  // namespace vemtra::builder
