// A quick estimate of what a general-purpose compressor (xz, say) makes of
// a stream: the cost of coding it with an adaptive order-1 model that falls
// back on order 0. It ranks candidate deltas of one file; it does not
// predict any compressor's output.
#pragma once

#include <cstdint>
#include <span>

namespace vemtra::builder {

double EstimateCompressedBytes(std::span<const uint8_t> stream);

}  // namespace vemtra::builder
