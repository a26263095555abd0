#include "builder/encoder/alignment_scan.h"

#include <algorithm>
#include <optional>

#include "builder/encoder/self_index.h"
#include "builder/encoder/thread_budget.h"

namespace vemtra::builder {
namespace {

// Matches into the new file are sought only when the old file offers less.
constexpr int64_t SelfSearchBelow = 12;
// A match into the new file breaks up the alignments with the old file,
// whose differences compress well: it must be clearly longer to win.
constexpr int64_t SelfWinMargin = 8;

// The scan of one range of the new file: its regions lie inside it, and
// its matches end by its end.
class Scanner {
 public:
  Scanner(const Sources& sources, const OldIndex& oldIndex, const ScanSettings& settings,
          const SharedBlocks* shared, const SelfIndex* selfIndex, int64_t begin, int64_t end)
      : sources(sources),
        settings(settings),
        oldIndex(oldIndex),
        shared(shared),
        selfIndex(selfIndex),
        begin(begin),
        end(end) {}

  std::vector<Region> Run();

 private:
  // The longest match at new position `at` as (address, length); an old
  // match wins a tie. The address counts only for a match that may start a
  // region, one longer than SwitchMargin.
  Match Best(int64_t at, int64_t preferred) {
    Match best;
    if (!shared || shared->Shares(at))
      best = oldIndex.Longest(sources.New.subspan(static_cast<size_t>(at), static_cast<size_t>(end - at)),
                              preferred, settings.CloseTries, settings.SwitchMargin + 1);
    if (selfIndex && best.Length < SelfSearchBelow) {
      const SelfIndex::Found self = selfIndex->Longest(at, end);
      if (self.Length >= best.Length + SelfWinMargin) best = {sources.OldSize + self.Position, self.Length};
    }
    return best;
  }

  // How far the alignment `offset` carries forward from `from` (at most to
  // `limit`): the prefix whose matches outnumber its differences most.
  int64_t ForwardExtent(int64_t from, int64_t limit, int64_t offset) const {
    int64_t matched = 0, bestScore = 0, extent = 0;
    for (int64_t i = 0; from + i < limit && sources.HasReference(from + i, offset);) {
      if (sources.Reference(from + i, offset) == sources.New[from + i]) ++matched;
      ++i;
      if (matched * 2 - i > bestScore * 2 - extent) {
        bestScore = matched;
        extent = i;
      }
    }
    return extent;
  }

  // The same backwards from `to` (at least to `limit`).
  int64_t BackwardExtent(int64_t to, int64_t limit, int64_t offset) const {
    int64_t matched = 0, bestScore = 0, extent = 0;
    for (int64_t i = 1; to - i >= limit && sources.HasReference(to - i, offset); ++i) {
      if (sources.Reference(to - i, offset) == sources.New[to - i]) ++matched;
      if (matched * 2 - i > bestScore * 2 - extent) {
        bestScore = matched;
        extent = i;
      }
    }
    return extent;
  }

  const Sources& sources;
  const ScanSettings& settings;
  const OldIndex& oldIndex;
  const SharedBlocks* shared;
  const SelfIndex* selfIndex;
  const int64_t begin, end;
};

std::vector<Region> Scanner::Run() {
  std::vector<Region> regions;
  const int64_t newSize = end;
  int64_t scan = begin, length = 0, lastScan = begin, lastOffset = 0;
  Match match;
  while (scan < newSize) {
    // Look for a match that the current alignment does not explain.
    int64_t alignedScore = 0;
    int64_t counted = scan += length;
    for (; scan < newSize; ++scan) {
      match = Best(scan, scan + lastOffset);
      length = match.Length;
      for (; counted < scan + length; ++counted)
        if (sources.Matches(counted, lastOffset)) ++alignedScore;
      if ((length == alignedScore && length != 0) || length > alignedScore + settings.SwitchMargin) break;
      // Inside a stretch that the alignment matches, the next positions find
      // the same match one byte shorter and decide the same: pass over them.
      while (scan + 1 < counted && sources.Matches(scan, lastOffset) &&
             sources.Matches(scan + 1, lastOffset)) {
        --alignedScore;
        ++scan;
      }
      if (sources.Matches(scan, lastOffset)) --alignedScore;
    }
    if (length == alignedScore && scan != newSize) continue;

    const int64_t offset = match.Source - scan;
    int64_t forward = ForwardExtent(lastScan, scan, lastOffset);
    int64_t backward = scan < newSize ? BackwardExtent(scan, lastScan, offset) : 0;
    if (lastScan + forward > scan - backward) {
      // Both reach into the same bytes: split where the first alignment
      // stops doing better than the second.
      const int64_t overlap = lastScan + forward - (scan - backward);
      int64_t score = 0, bestScore = 0, split = 0;
      for (int64_t i = 0; i < overlap; ++i) {
        if (sources.Matches(lastScan + forward - overlap + i, lastOffset)) ++score;
        if (sources.Matches(scan - backward + i, offset)) --score;
        if (score > bestScore) {
          bestScore = score;
          split = i + 1;
        }
      }
      forward += split - overlap;
      backward -= split;
    }
    if (forward > 0) regions.push_back({lastScan, forward, lastOffset});
    lastScan = scan - backward;
    lastOffset = offset;
  }
  return regions;
}

}  // namespace

std::vector<Region> ScanAlignments(const Sources& sources, const OldIndex& oldIndex,
                                   const ScanSettings& settings, const SharedBlocks* shared,
                                   ThreadBudget* budget) {
  std::optional<SelfIndex> selfIndex;
  if (settings.ChainDepth > 0) selfIndex.emplace(sources.New, settings.ChainDepth);
  const auto ranges = static_cast<size_t>((sources.NewSize + ScanRangeLength - 1) / ScanRangeLength);
  std::vector<std::vector<Region>> found(ranges);
  RunTasks(ranges, budget, [&](size_t r) {
    const int64_t begin = static_cast<int64_t>(r) * ScanRangeLength;
    found[r] = Scanner(sources, oldIndex, settings, shared, selfIndex ? &*selfIndex : nullptr, begin,
                       std::min(begin + ScanRangeLength, sources.NewSize))
                   .Run();
  });
  // An alignment that goes on past a range's end is one region again.
  std::vector<Region> regions;
  for (std::vector<Region>& part : found) {
    for (const Region& region : part) {
      Region* last = regions.empty() ? nullptr : &regions.back();
      if (last && last->Start + last->Length == region.Start && last->Offset == region.Offset)
        last->Length += region.Length;
      else
        regions.push_back(region);
    }
    part = {};
  }
  return regions;
}

std::vector<Region> ScanAlignments(const Sources& sources, const ScanSettings& settings) {
  return ScanAlignments(sources, OldIndex(sources.Old), settings);
}

}  // namespace vemtra::builder
