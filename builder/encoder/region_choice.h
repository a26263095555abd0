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

// The regions that pay by an estimate of what their bytes cost: a region
// that jumps is kept when its new bytes as literal bytes cost at least
// `minSavingBits` bits more than its differences from its reference (the bytes
// an alignment leaves to tails and added pieces) and the copy values of the
// jump. Each cost comes from a model of the bytes of its kind that came
// before (order-1 byte counts), so a region counts as cheap literal bytes
// where the new file's bytes around it are alike, and its differences as
// cheap where the differences of the regions kept before it are alike
// (references that moved by the same amount). A region that continues the
// alignment of the one kept before it is kept. In new-file order, a subset
// of `regions`.
std::vector<Region> KeepPayingRegions(const Sources& sources, const std::vector<Region>& regions,
                                      int64_t minSavingBits);

}  // namespace vemtra::builder
