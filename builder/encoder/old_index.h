// The suffix array of the old file (libdivsufsort) and the longest-match
// search over it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vemtra::builder {

struct Match {
  int64_t Source = 0;  // address in the old file
  int64_t Length = 0;
};

class OldIndex {
 public:
  explicit OldIndex(std::span<const uint8_t> oldData);

  // The longest prefix of `pattern` that occurs in the old file. Among the
  // occurrences of that length that lie next to each other in suffix order,
  // up to `closeTries` are looked at and the one nearest to `preferred` is
  // taken (a copy that continues the current alignment costs least); for a
  // match shorter than `nearFrom`, whose place the caller does not use, any
  // occurrence.
  Match Longest(std::span<const uint8_t> pattern, int64_t preferred, int closeTries,
                int64_t nearFrom = 0) const;

 private:
  int64_t CommonPrefix(int64_t suffix, std::span<const uint8_t> pattern, int64_t from) const;

  std::span<const uint8_t> old;
  std::vector<int32_t> suffixes;
  // The first suffix whose first keyBytes bytes (1 or 2, big-endian) are at
  // least k; a one-byte suffix counts as its byte followed by 0. A search
  // starts inside the range of its pattern's first bytes.
  size_t keyBytes;
  std::vector<int32_t> keyStart;
};

}  // namespace vemtra::builder
