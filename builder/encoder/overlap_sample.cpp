#include "builder/encoder/overlap_sample.h"

#include <bitset>
#include <cstring>

namespace vemtra::builder {
namespace {

constexpr int64_t Length = SharedBlocks::SampleLength;
constexpr int64_t Stride = SharedBlocks::SampleStride;

uint64_t Word(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

bool OneByte(const uint8_t* p) {
  static_assert(Length == 16);
  const uint64_t first = Word(p);
  return first == p[0] * 0x0101010101010101ull && Word(p + 8) == first;
}

// The old file's strings at every Stride-th position, each once, in an
// open-addressing table of their positions; strings of one repeated byte
// only as that byte.
class OldStrings {
 public:
  explicit OldStrings(std::span<const uint8_t> oldData) : old(oldData) {
    const int64_t count = static_cast<int64_t>(oldData.size()) / Stride + 1;
    while ((int64_t{1} << bits) < 2 * count) ++bits;
    slots.assign(size_t{1} << bits, -1);
    for (int64_t at = 0; at + Length <= static_cast<int64_t>(oldData.size()); at += Stride) {
      const uint8_t* p = oldData.data() + at;
      if (OneByte(p)) {
        repeated.set(p[0]);
        continue;
      }
      size_t slot = Slot(p);
      while (slots[slot] >= 0 && !Same(slots[slot], p)) slot = (slot + 1) & Mask();
      if (slots[slot] < 0) slots[slot] = static_cast<int32_t>(at);
    }
  }

  bool Holds(const uint8_t* p) const {
    if (OneByte(p)) return repeated.test(p[0]);
    for (size_t slot = Slot(p); slots[slot] >= 0; slot = (slot + 1) & Mask())
      if (Same(slots[slot], p)) return true;
    return false;
  }

 private:
  size_t Mask() const { return (size_t{1} << bits) - 1; }
  size_t Slot(const uint8_t* p) const {
    const uint64_t h = (Word(p) * 0x9E3779B97F4A7C15ull) ^ (Word(p + 8) * 0xC2B2AE3D27D4EB4Full);
    return static_cast<size_t>(h >> (64 - bits));
  }
  bool Same(int32_t at, const uint8_t* p) const { return std::memcmp(old.data() + at, p, Length) == 0; }

  std::span<const uint8_t> old;
  int bits = 4;
  std::vector<int32_t> slots;
  std::bitset<256> repeated;
};

}  // namespace

SharedBlocks::SharedBlocks(std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
  const auto newSize = static_cast<int64_t>(newData.size());
  const int64_t blocks = (newSize + BlockLength - 1) / BlockLength;
  if (static_cast<int64_t>(oldData.size()) < Length) {
    // Too small to sample: the search costs nothing anyway.
    shares.assign(static_cast<size_t>(blocks), !oldData.empty());
    any = !oldData.empty() && blocks > 0;
    return;
  }
  shares.assign(static_cast<size_t>(blocks), false);
  const OldStrings strings(oldData);
  const int64_t last = newSize - Length;  // the last position a string starts at
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t from = b * BlockLength;
    bool found = from > last;
    for (int64_t at = from; !found && at < from + BlockLength && at <= last; ++at)
      found = strings.Holds(newData.data() + at);
    shares[static_cast<size_t>(b)] = found;
    any = any || found;
  }
}

}  // namespace vemtra::builder
