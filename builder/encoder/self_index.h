// Matches of the new file into its own earlier bytes (the output written
// so far, which a copy may read): hash chains over 4-byte prefixes.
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
  // was written before it, so the length is at most the distance. Positions
  // up to `at` are entered first. Length 0 when none of MinLength or more.
  struct Found {
    int64_t Position = 0;  // in the new file
    int64_t Length = 0;
  };
  Found Longest(int64_t at);

  static constexpr int64_t MinLength = 8;

 private:
  uint32_t HashAt(const uint8_t* p) const;
  void EnterUpTo(int64_t at);

  std::span<const uint8_t> data;
  int chainDepth;
  int hashBits;
  std::vector<int32_t> head;
  std::vector<int32_t> previous;
  int64_t entered = 0;
};

}  // namespace vemtra::builder
