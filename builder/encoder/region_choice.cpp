#include "builder/encoder/region_choice.h"

namespace vemtra::builder {

std::vector<Region> DropCostlyJumps(const Sources& sources, const std::vector<Region>& regions,
                                    int64_t jumpCost) {
  std::vector<Region> kept;
  kept.reserve(regions.size());
  for (const Region& region : regions) {
    const bool continues = !kept.empty() && kept.back().Offset == region.Offset;
    int64_t score = 0;
    for (int64_t i = region.Start; !continues && i < region.Start + region.Length; ++i)
      score += sources.Matches(i, region.Offset) ? 1 : -1;
    if (continues || score >= jumpCost) kept.push_back(region);
  }
  return kept;
}

}  // namespace vemtra::builder
