// The check that every delta passes before the encoder hands it out: the
// applier's RebuildFile decodes it from files, as a patch run would.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "builder/delta_writer.h"

namespace vemtra::builder {

// While one lives, the checks below keep their private folders under the
// system temp path from one check to the next (making and removing one per
// check costs a small file more than its decoding); the last to end removes
// them. Without one, each check makes its own and removes it.
class KeptCheckFolders {
 public:
  KeptCheckFolders();
  ~KeptCheckFolders();
  KeptCheckFolders(const KeptCheckFolders&) = delete;
  KeptCheckFolders& operator=(const KeptCheckFolders&) = delete;
};

// Decodes `delta` against `oldData` with RebuildFile in a private folder
// under the system temp path (see KeptCheckFolders) and compares the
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
