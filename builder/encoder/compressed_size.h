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
// The LZMA2 size of the five streams back to back in one piece, with a
// dictionary of a few MiB: slower, but it sees the repeats far apart
// inside a new file (code and tables that recur) that xz -9 packs and the
// sizes above miss.
int64_t FarPackedStreamBytes(const std::array<std::vector<uint8_t>, format::StreamCount>& streams);

// Where the streams stood at the windows of the new file: Starts[w][j] is
// the length of stream j before the operation that produces new byte
// w * WindowLength, and for a literal run, with its bytes before that one;
// one entry per window and a last one with the final lengths.
struct StreamWindows {
  static constexpr int64_t WindowLength = 1 << 16;
  int64_t NewSize = 0;
  std::vector<std::array<int64_t, format::StreamCount>> Starts;
};

// The same from a sample: of a new file of many windows and streams of some
// hundred KiB, the streams' parts that every SampleEvery-th window's
// operations wrote are compressed and the result scaled to the whole file. Candidates for one file are
// sampled at the same windows, so they are ranked by the same stretches of the new file: much as the full
// size ranks them, at a fraction of the time.
int64_t EstimatedStreamBytes(const std::array<std::vector<uint8_t>, format::StreamCount>& streams,
                             const StreamWindows& windows, ThreadBudget* budget = nullptr);

}  // namespace vemtra::builder
