#include "builder/encoder/compressed_size.h"

#include <array>
#include <cmath>
#include <vector>

namespace vemtra::builder {
namespace {
// How many order-1 observations count as much as the order-0 guess.
constexpr double OrderZeroWeight = 4.0;
}  // namespace

double EstimateCompressedBytes(std::span<const uint8_t> stream) {
  std::vector<uint32_t> pairs(256 * 256, 0);
  std::array<uint32_t, 256> contexts{};
  std::array<uint32_t, 256> singles{};
  uint32_t total = 0;
  double bits = 0;
  uint8_t previous = 0;
  for (const uint8_t byte : stream) {
    const double orderZero = (singles[byte] + 0.5) / (total + 128.0);
    const double p = (pairs[previous * 256 + byte] + OrderZeroWeight * orderZero) /
                     (contexts[previous] + OrderZeroWeight);
    bits -= std::log2(p);
    ++pairs[previous * 256 + byte];
    ++contexts[previous];
    ++singles[byte];
    ++total;
    previous = byte;
  }
  return bits / 8;
}

}  // namespace vemtra::builder
