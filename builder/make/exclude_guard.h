// Deltas for files with a left-out range (--exclude). An installed copy may
// hold anything in that range, so a delta must rebuild everything outside
// the range of the file it makes without reading the range of the file it
// starts from: not through a copy, an added byte or a copy of output that
// came from there.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "builder/delta_writer.h"
#include "builder/make/tree_pairing.h"
#include "container/format.h"

namespace vemtra::builder {

using DeltaEncoder =
    std::function<EncodedDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData)>;

// Raises a BuildError (bad input) when the entry's left-out range passes the
// end of its file in any version: the checksums would then leave out less
// than asked, or nothing at all, and the publisher meant another range.
void CheckExcludeWithinFiles(const EntryPlan& entry);

// True when the delta, applied to `oldData` with every byte of `range`
// changed, still makes `newData` outside `range`. Each output byte comes from
// one source byte through copies and additions, so one byte of the range
// that reaches the output shows as a changed byte there.
bool IndependentOfRange(const EncodedDelta& delta, std::span<const uint8_t> oldData,
                        std::span<const uint8_t> newData, const format::ExcludeRange& range);

// A delta from `oldData` to `newData` that is independent of `range`: the
// encoder's, else the encoder's from `oldData` with the range overwritten by
// bytes unlike anything, else every byte literal.
EncodedDelta EncodeOutsideRange(const DeltaEncoder& encode, std::span<const uint8_t> oldData,
                                std::span<const uint8_t> newData, const format::ExcludeRange& range);

}  // namespace vemtra::builder
