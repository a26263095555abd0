#include "builder/encoder/region_choice.h"

#include <array>
#include <cmath>
#include <memory>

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

namespace {

// What a byte costs (in bits) after the bytes seen so far: the share of the
// byte after its predecessor among the pairs seen, blended with its share
// among all bytes seen, so that a pair not seen yet is not free or endless.
class ByteCosts {
 public:
  ByteCosts() : pairs(std::make_unique<std::array<uint32_t, 256 * 256>>()) {}

  double Cost(uint8_t previous, uint8_t byte) const {
    const double single = (singles[byte] + 1.0) / (total + 256.0);
    const double pair =
        ((*pairs)[previous * 256 + byte] + PairWeight * single) / (singles[previous] + PairWeight);
    return -std::log2(pair);
  }
  void Add(uint8_t previous, uint8_t byte) {
    ++singles[byte];
    ++(*pairs)[previous * 256 + byte];
    ++total;
  }

 private:
  static constexpr double PairWeight = 16;
  std::unique_ptr<std::array<uint32_t, 256 * 256>> pairs;
  std::array<uint32_t, 256> singles{};
  double total = 0;
};

// The bits of a jump's values: its length and displacement, each with its
// extension and sign bits, before the compressor (which packs the values of
// near jumps better than this says: the estimate leans towards keeping).
constexpr int ZeroPrior = 64;

double JumpBits(int64_t length, int64_t displacement) {
  const auto bytes = [](int64_t v) {
    const uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
    return magnitude <= 0xFF ? 1 : magnitude <= 0xFFFF ? 2 : magnitude <= 0xFFFFFF ? 3 : 4;
  };
  return 8.0 * (bytes(length) + bytes(displacement)) + 4;
}

}  // namespace

std::vector<Region> KeepPayingRegions(const Sources& sources, const std::vector<Region>& regions,
                                      double minSaving) {
  ByteCosts literals, differences;
  // Before any region is kept, a byte equal to its reference is taken as
  // cheap: the differences of an alignment are mostly zeros.
  for (int k = 0; k < ZeroPrior; ++k) differences.Add(0, 0);
  std::vector<Region> kept;
  kept.reserve(regions.size());
  uint8_t lastLiteral = 0, lastDifference = 0;
  int64_t done = 0;        // new bytes accounted for
  int64_t lastSource = 0;  // the source address after the latest kept region
  const auto difference = [&](int64_t i, int64_t offset) {
    return static_cast<uint8_t>(sources.New[i] - sources.Reference(i, offset));
  };
  const auto addLiterals = [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
      literals.Add(lastLiteral, sources.New[i]);
      lastLiteral = sources.New[i];
    }
  };
  for (const Region& region : regions) {
    const int64_t end = region.Start + region.Length;
    const bool continues = !kept.empty() && kept.back().Offset == region.Offset;
    addLiterals(done, region.Start);
    done = region.Start;
    bool keep = continues;
    if (!keep) {
      double literalBits = 0, coverBits = JumpBits(region.Length, region.Start + region.Offset - lastSource);
      uint8_t previousLiteral = lastLiteral, previousDifference = lastDifference;
      for (int64_t i = region.Start; i < end; ++i) {
        literalBits += literals.Cost(previousLiteral, sources.New[i]);
        previousLiteral = sources.New[i];
        const uint8_t d = difference(i, region.Offset);
        coverBits += differences.Cost(previousDifference, d);
        previousDifference = d;
      }
      keep = literalBits - coverBits >= minSaving;
    }
    if (!keep) continue;
    for (int64_t i = region.Start; i < end; ++i) {
      const uint8_t d = difference(i, region.Offset);
      differences.Add(lastDifference, d);
      lastDifference = d;
    }
    done = end;
    lastSource = end + region.Offset;
    kept.push_back(region);
  }
  return kept;
}

}  // namespace vemtra::builder
