// How vemtra-make weighs the forms an entry can take: a delta from its own
// old file, a delta from an old file of another name, or the file carried
// whole. Each is judged by what it adds to the compressed body, not by its
// raw size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "builder/container_writer.h"

namespace vemtra::builder {

// How many blocks of `newData` (SharedBlocks::BlockLength bytes each) share
// strings with `oldData`, by sampling; a block too short to tell counts.
size_t SharedBlockCount(std::span<const uint8_t> oldData, std::span<const uint8_t> newData);

// Whether an own old file that shares `ownShared` blocks of a new file of
// `newSize` bytes leaves enough unshared to look at old files of other
// names.
bool WorthOtherNames(size_t ownShared, int64_t newSize);

// Whether a delta of `rawDeltaBytes` is large enough, beside a new file of
// `newSize` bytes, to look for a better source.
bool PoorDelta(int64_t rawDeltaBytes, int64_t newSize);

// What a patched entry's delta adds to the compressed body, its record
// included (and for a delta between transformed forms its transform block,
// the header and the side data), and what the file adds carried whole in an
// embedded entry.
int64_t DeltaCost(const DeltaStreams& streams, uint8_t transformKind = format::NoTransform,
                  std::span<const uint8_t> sideData = {});
int64_t DeltaCost(const VariantSpec& variant);
int64_t EmbeddedCost(std::span<const uint8_t> content);

// Whether a file is better stored whole than rebuilt by a delta of
// `deltaCost` from an old file of another name. The delta must save clearly:
// the file stored whole also packs with what the body holds before it, which
// the estimates do not see. (A file with an old file of its own is stored
// whole as a literal delta from that file, in a patched entry, so that a
// second run finds it already updated; only a file new in NEW is carried
// whole as an embedded entry.)
bool StoreWhole(int64_t deltaCost, int64_t embeddedCost);

// Whether a delta of `deltaBytes` (its raw size or its cost) leaves a file
// of `newSize` raw bytes worth weighing against storing it whole (a delta
// far below any compression of the file is not).
bool WorthWeighingWhole(int64_t deltaBytes, int64_t newSize);

}  // namespace vemtra::builder
