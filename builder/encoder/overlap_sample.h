// Which blocks of the new file share anything with the old file, found
// before the suffix array is built: the scan searches the old file only in
// those, and a new file that shares nothing costs no suffix array at all.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vemtra::builder {

class SharedBlocks {
 public:
  // A block shares when a string of SampleLength bytes starts in it that the
  // old file holds at a multiple of SampleStride (a string of one repeated
  // byte: anywhere the old file has one of that byte at such a place), or
  // when it is too short to tell. A stretch that both files share, of
  // SampleLength + SampleStride - 1 bytes or more, always makes its block
  // share.
  SharedBlocks(std::span<const uint8_t> oldData, std::span<const uint8_t> newData);

  bool Shares(int64_t newPosition) const { return shares[static_cast<size_t>(newPosition / BlockLength)]; }
  bool Any() const { return any; }

  static constexpr int64_t BlockLength = 4096;
  static constexpr int64_t SampleLength = 16;
  static constexpr int64_t SampleStride = 4;

 private:
  std::vector<bool> shares;
  bool any = false;
};

}  // namespace vemtra::builder
