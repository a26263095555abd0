// The first step of the encoder: the new file as a sequence of aligned
// regions, each pairing a stretch of new bytes with the source bytes at one
// offset, that match mostly but not always (the approximate matches that
// the delta format's tails and added literal pieces make cheap). Bytes
// between regions have no useful reference.
#pragma once

#include <cstdint>
#include <vector>

#include "builder/encoder/old_index.h"
#include "builder/encoder/overlap_sample.h"
#include "builder/encoder/sources.h"

namespace vemtra::builder {

struct Region {
  int64_t Start = 0;   // new position
  int64_t Length = 0;  // 1 or more
  int64_t Offset = 0;  // new position i pairs with source address i + Offset
};

struct ScanSettings {
  int CloseTries = 16;  // old matches of equal length looked at for the nearest one
  int ChainDepth = 32;  // hash-chain steps for matches into the new file; 0: none
  // A match replaces the current alignment when it explains this many more
  // bytes than the alignment does.
  int SwitchMargin = 8;
};

class ThreadBudget;

// The new file is scanned in ranges of this many bytes, each on its own
// (on the helpers a budget gives): a range's alignments start afresh and
// its matches end with it, whatever the threads.
inline constexpr int64_t ScanRangeLength = 1 << 20;

// Regions in new-file order, not overlapping. Deterministic: the same
// whatever `budget` gives. `oldIndex` is the index of sources.Old (built
// here when not given); with `shared`, the old file is searched only at
// positions in blocks that share.
std::vector<Region> ScanAlignments(const Sources& sources, const OldIndex& oldIndex,
                                   const ScanSettings& settings, const SharedBlocks* shared = nullptr,
                                   ThreadBudget* budget = nullptr);
std::vector<Region> ScanAlignments(const Sources& sources, const ScanSettings& settings);

}  // namespace vemtra::builder
