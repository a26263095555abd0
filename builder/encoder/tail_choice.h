// Choosing a tail length for the copies that share it. A copy's tail takes
// the bytes after it; the gap up to the next copy has to be stored anyway,
// so a tail longer than the gap stores the surplus (the next copy starts
// later), and one shorter than the gap leaves a literal run to follow.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vemtra::builder {

// Gaps by length, 0 to 255; every longer gap counts in the last slot.
using GapHistogram = std::array<int64_t, 257>;

// What a tail length `tail` adds, in bits, to a copy followed by `gap`
// bytes before the next copy.
int64_t TailSurplusBits(int32_t tail, int64_t gap);

// The tail length (0 to 255) with the least surplus over `gaps`; the
// shortest on a tie.
int32_t BestTailLength(std::span<const int64_t> gaps);

// The `count` tail lengths with the least surplus over a histogram, best first.
std::vector<int32_t> RankedTailLengths(const GapHistogram& histogram, size_t count);

}  // namespace vemtra::builder
