#include "builder/encoder/region_choice.h"

#include <array>
#include <bit>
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

// Costs are counted in 1/65536 bits, by integer arithmetic only: the same
// choice of regions on every platform and compiler (a floating-point
// logarithm may differ in its last bit between C libraries).
constexpr int FractionBits = 16;
constexpr int TableBits = 12;

// log2(1 + i / 2^TableBits) in 1/65536 bits, bit by bit: a number in [1, 2)
// squared is in [1, 4); at 2 or more it gives a 1 bit and is halved.
const std::array<int64_t, 1 << TableBits>& FractionLog2() {
  static const std::array<int64_t, 1 << TableBits> table = [] {
    std::array<int64_t, 1 << TableBits> t{};
    constexpr int Point = 31;
    for (uint64_t i = 0; i < t.size(); ++i) {
      uint64_t m = ((uint64_t{1} << TableBits) + i) << (Point - TableBits);
      int64_t result = 0;
      for (int bit = FractionBits - 1; bit >= 0; --bit) {
        m = (m * m) >> Point;
        if (m >= uint64_t{2} << Point) {
          m >>= 1;
          result |= int64_t{1} << bit;
        }
      }
      t[i] = result;
    }
    return t;
  }();
  return table;
}

// log2(x) for x >= 1, in 1/65536 bits, to the precision of the table.
int64_t Log2(uint64_t x) {
  const int whole = std::bit_width(x) - 1;
  const uint64_t fraction = whole >= TableBits ? (x >> (whole - TableBits)) : (x << (TableBits - whole));
  return (int64_t{whole} << FractionBits) + FractionLog2()[fraction & ((1u << TableBits) - 1)];
}

// What a byte costs after the bytes seen so far: the share of the byte
// after its predecessor among the pairs seen, blended with its share among
// all bytes seen, so that a pair not seen yet is not free or endless.
class ByteCosts {
 public:
  ByteCosts() : pairs(std::make_unique<std::array<uint32_t, 256 * 256>>()) {}

  // -log2((pair + W * single) / (singles[previous] + W)) with
  // single = (singles[byte] + 1) / (total + 256), as one fraction.
  int64_t Cost(uint8_t previous, uint8_t byte) const {
    const uint64_t all = total + 256;
    const uint64_t share = uint64_t{(*pairs)[previous * 256 + byte]} * all + PairWeight * (singles[byte] + 1);
    return Log2((singles[previous] + PairWeight) * all) - Log2(share);
  }
  void Add(uint8_t previous, uint8_t byte) {
    ++singles[byte];
    ++(*pairs)[previous * 256 + byte];
    ++total;
  }

 private:
  static constexpr uint64_t PairWeight = 16;
  std::unique_ptr<std::array<uint32_t, 256 * 256>> pairs;
  std::array<uint64_t, 256> singles{};
  uint64_t total = 0;
};

constexpr int ZeroPrior = 64;

// The bits of a jump's values: its length and displacement, each with its
// extension and sign bits, before the compressor (which packs the values of
// near jumps better than this says: the estimate leans towards keeping).
int64_t JumpCost(int64_t length, int64_t displacement) {
  const auto bytes = [](int64_t v) {
    const uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
    return magnitude <= 0xFF ? 1 : magnitude <= 0xFFFF ? 2 : magnitude <= 0xFFFFFF ? 3 : 4;
  };
  return (8 * (bytes(length) + bytes(displacement)) + 4) << FractionBits;
}

}  // namespace

std::vector<Region> KeepPayingRegions(const Sources& sources, const std::vector<Region>& regions,
                                      int64_t minSavingBits) {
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
      int64_t literalCost = 0, coverCost = JumpCost(region.Length, region.Start + region.Offset - lastSource);
      uint8_t previousLiteral = lastLiteral, previousDifference = lastDifference;
      for (int64_t i = region.Start; i < end; ++i) {
        literalCost += literals.Cost(previousLiteral, sources.New[i]);
        previousLiteral = sources.New[i];
        const uint8_t d = difference(i, region.Offset);
        coverCost += differences.Cost(previousDifference, d);
        previousDifference = d;
      }
      keep = literalCost - coverCost >= minSavingBits * (int64_t{1} << FractionBits);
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
