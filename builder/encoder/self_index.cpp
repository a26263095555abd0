#include "builder/encoder/self_index.h"

#include <algorithm>
#include <cstring>

#include "container/format.h"

namespace vemtra::builder {
namespace {
// The hash table grows with the file, a slot per two positions at most (its
// memory stays below that of the chains), up to this many bits: in a larger
// file, a chain would hold many positions whose first bytes differ, whose
// steps are wasted.
constexpr int MaxHashBits = 22;
constexpr int MinHashBits = 10;

int HashBitsFor(size_t size) {
  int bits = MinHashBits;
  while (bits < MaxHashBits && (size_t{4} << bits) <= size) ++bits;
  return bits;
}
// A copy from the output reads pieces of this size; a shorter distance
// limits its length.
}  // namespace

SelfIndex::SelfIndex(std::span<const uint8_t> newData, int chainDepth)
    : data(newData),
      chainDepth(chainDepth),
      hashBits(HashBitsFor(newData.size())),
      head(size_t{1} << hashBits, -1),
      previous(newData.size(), -1) {}

uint32_t SelfIndex::HashAt(const uint8_t* p) const {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return (word * 2654435761u) >> (32 - hashBits);
}

void SelfIndex::EnterUpTo(int64_t at) {
  const int64_t last = std::min<int64_t>(at, static_cast<int64_t>(data.size()) - 4);
  for (; entered < last; ++entered) {
    const uint32_t h = HashAt(data.data() + entered);
    previous[entered] = head[h];
    head[h] = static_cast<int32_t>(entered);
  }
}

SelfIndex::Found SelfIndex::Longest(int64_t at) {
  Found best;
  const auto size = static_cast<int64_t>(data.size());
  if (at + MinLength > size) return best;
  EnterUpTo(at);
  int32_t candidate = head[HashAt(data.data() + at)];
  for (int depth = 0; candidate >= 0 && depth < chainDepth; ++depth, candidate = previous[candidate]) {
    const int64_t distance = at - candidate;
    int64_t limit = size - at;
    if (distance < format::CopyPieceSize) limit = std::min(limit, distance);
    if (limit <= best.Length) continue;
    if (data[candidate + best.Length] != data[at + best.Length]) continue;
    int64_t n = 0;
    while (n < limit && data[candidate + n] == data[at + n]) ++n;
    if (n > best.Length) best = {candidate, n};
  }
  if (best.Length < MinLength) return {};
  return best;
}

}  // namespace vemtra::builder
