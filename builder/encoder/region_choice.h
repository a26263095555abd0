// Between the scan and the operations: which of the scan's regions are
// worth their copies. A region that jumps to another alignment costs a
// copy's values (its length and displacement) and breaks the literal bytes
// around it, which the compressor packs well where they repeat inside the
// new file; a short jump that matches little saves less than that. In a
// large version step most jumps are of this kind: chance repeats of common
// code in the old file.
#pragma once

#include <cstdint>
#include <vector>

#include "builder/encoder/alignment_scan.h"
#include "builder/encoder/sources.h"

namespace vemtra::builder {

// The regions whose bytes that match their reference, less those that do
// not, come to at least `jumpCost`; a region that continues the alignment of
// the region kept before it is kept whatever it matches. In new-file order,
// a subset of `regions`.
std::vector<Region> DropCostlyJumps(const Sources& sources, const std::vector<Region>& regions,
                                    int64_t jumpCost);

}  // namespace vemtra::builder
