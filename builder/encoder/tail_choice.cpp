#include "builder/encoder/tail_choice.h"

#include <algorithm>
#include <numeric>

#include "container/format.h"

namespace vemtra::builder {
namespace {
using format::MaxTailLength;
// A literal run's length value: a byte and its sign bits, and a mode bit.
constexpr int64_t LiteralRunBits = 11;
}  // namespace

int64_t TailSurplusBits(int32_t tail, int64_t gap) { return gap <= tail ? (tail - gap) * 8 : LiteralRunBits; }

int32_t BestTailLength(std::span<const int64_t> gaps) {
  int32_t best = 0;
  int64_t bestBits = 0;
  for (const int64_t gap : gaps) bestBits += TailSurplusBits(0, gap);
  for (const int64_t candidate : gaps) {
    if (candidate <= 0 || candidate > MaxTailLength) continue;
    const auto tail = static_cast<int32_t>(candidate);
    int64_t bits = 0;
    for (const int64_t gap : gaps) bits += TailSurplusBits(tail, gap);
    if (bits < bestBits || (bits == bestBits && tail < best)) {
      best = tail;
      bestBits = bits;
    }
  }
  return best;
}

std::vector<int32_t> RankedTailLengths(const GapHistogram& histogram, size_t count) {
  // TailSurplusBits summed over the histogram for every tail at once: the
  // gaps up to the tail cost 8 bits per byte short of it, the longer ones a
  // literal run each.
  int64_t all = 0;
  for (const int64_t gaps : histogram) all += gaps;
  std::vector<int64_t> bits(MaxTailLength + 1, 0);
  int64_t upTo = 0, bytesUpTo = 0;  // the gaps up to the tail, and their bytes
  for (int32_t tail = 0; tail <= MaxTailLength; ++tail) {
    if (static_cast<size_t>(tail) < histogram.size()) {
      upTo += histogram[tail];
      bytesUpTo += histogram[tail] * tail;
    }
    bits[tail] = (tail * upTo - bytesUpTo) * 8 + (all - upTo) * LiteralRunBits;
  }
  std::vector<int32_t> order(MaxTailLength + 1);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return bits[a] < bits[b]; });
  order.resize(std::min(count, order.size()));
  return order;
}

}  // namespace vemtra::builder
