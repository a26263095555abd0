// What a general-purpose compressor makes of a delta's streams: the
// container is usually compressed as a whole with xz after it is written,
// so candidate deltas are also judged by the size LZMA2 gives them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "container/format.h"

namespace vemtra::builder {

// The LZMA2 size of the five streams back to back, at a fast preset (its
// ranking of deltas follows that of xz -9 closely; its sizes are larger).
// Blocks of evenly spread bytes, which LZMA cannot pack, count at their
// own size without being compressed.
// Pieces of a few MiB are compressed one by one, on the helpers `budget`
// gives (the size does not depend on them).
class ThreadBudget;
int64_t CompressedStreamBytes(const std::array<std::vector<uint8_t>, format::StreamCount>& streams,
                              ThreadBudget* budget = nullptr);
// The same from a sample: of a stream larger than a few MiB, a quarter of
// its blocks are compressed and the result scaled. It ranks the candidate
// deltas of a large file much as the full size does, at a quarter of the
// time.
int64_t EstimatedStreamBytes(const std::array<std::vector<uint8_t>, format::StreamCount>& streams,
                             ThreadBudget* budget = nullptr);

}  // namespace vemtra::builder
