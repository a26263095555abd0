// Matches of the new file into its own earlier bytes (the output written
// so far, which a copy may read): hash chains over 4-byte prefixes, built
// whole at once, so that scans of different parts of the file may search
// them at the same time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vemtra::builder {

class SelfIndex {
 public:
  SelfIndex(std::span<const uint8_t> newData, int chainDepth);

  // The longest match of the bytes at `at` that starts before `at` and that
  // one copy may take: with a distance below 1000 the copy reads only what
  // was written before it, so the length is at most the distance, and the
  // match ends by `end` (the file's end by default). Length 0 when none of
  // MinLength or more.
  struct Found {
    int64_t Position = 0;  // in the new file
    int64_t Length = 0;
  };
  Found Longest(int64_t at, int64_t end = INT64_MAX) const;

  static constexpr int64_t MinLength = 8;

 private:
  std::span<const uint8_t> data;
  int chainDepth;
  // previous[i]: the last position before i whose 4 bytes hash as i's do.
  std::vector<int32_t> previous;
};

}  // namespace vemtra::builder
