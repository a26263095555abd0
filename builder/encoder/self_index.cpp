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
}  // namespace

SelfIndex::SelfIndex(std::span<const uint8_t> newData, int chainDepth)
    : data(newData), chainDepth(chainDepth), previous(newData.size(), -1) {
  const int hashBits = HashBitsFor(newData.size());
  std::vector<int32_t> head(size_t{1} << hashBits, -1);
  const auto hashAt = [&](size_t at) {
    uint32_t word;
    std::memcpy(&word, data.data() + at, 4);
    return (word * 2654435761u) >> (32 - hashBits);
  };
  for (size_t at = 0; at + 4 <= data.size(); ++at) {
    const uint32_t h = hashAt(at);
    previous[at] = head[h];
    head[h] = static_cast<int32_t>(at);
  }
}

SelfIndex::Found SelfIndex::Longest(int64_t at, int64_t end) const {
  Found best;
  const int64_t size = std::min(static_cast<int64_t>(data.size()), end);
  if (at + MinLength > size) return best;
  int32_t candidate = previous[static_cast<size_t>(at)];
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
