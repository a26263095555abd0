// The source address space of a delta, seen from the encoder: addresses
// below the old file's size are old bytes, the rest are bytes of the output
// written so far, which is the new file's prefix. An alignment pairs new
// position i with address i + offset.
#pragma once

#include <cstdint>
#include <span>

namespace vemtra::builder {

class Sources {
 public:
  Sources(std::span<const uint8_t> oldData, std::span<const uint8_t> newData)
      : Old(oldData),
        New(newData),
        OldSize(static_cast<int64_t>(oldData.size())),
        NewSize(static_cast<int64_t>(newData.size())) {}

  // Whether new byte i has a reference under `offset`: an old byte, or an
  // output byte written before i.
  bool HasReference(int64_t i, int64_t offset) const {
    const int64_t address = i + offset;
    return address >= 0 && (address < OldSize || address - OldSize < i);
  }
  uint8_t Reference(int64_t i, int64_t offset) const {
    const int64_t address = i + offset;
    return address < OldSize ? Old[address] : New[address - OldSize];
  }
  bool Matches(int64_t i, int64_t offset) const {
    return HasReference(i, offset) && Reference(i, offset) == New[i];
  }

  std::span<const uint8_t> Old;
  std::span<const uint8_t> New;
  int64_t OldSize;
  int64_t NewSize;
};

}  // namespace vemtra::builder
