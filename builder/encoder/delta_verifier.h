// The check that every delta passes before the encoder hands it out: the
// applier's RebuildFile decodes it from files, as a patch run would.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "builder/delta_writer.h"

namespace vemtra::builder {

// Decodes `delta` against `oldData` with RebuildFile in a fresh folder of its
// own under the system temp path (removed afterwards) and compares the
// result with `newData`; throws std::logic_error on any difference or
// decoding error. Safe to call from several threads at once.
void VerifyDelta(const EncodedDelta& delta, std::span<const uint8_t> oldData,
                 std::span<const uint8_t> newData);

// What RebuildFile makes of `oldData` with `delta` (a target of `targetSize`
// bytes), decoded in such a folder without verifying the old file. Throws
// std::logic_error when the decoding fails.
std::vector<uint8_t> DecodeDelta(const EncodedDelta& delta, std::span<const uint8_t> oldData,
                                 int32_t targetSize);

}  // namespace vemtra::builder
