#include "builder/make/source_choice.h"

#include <algorithm>

#include "builder/encoder/compressed_size.h"
#include "builder/encoder/overlap_sample.h"

namespace vemtra::builder {
namespace {

// The bytes a patched entry with one variant holds beyond those of an
// embedded one (its entry header, variant name and record against the
// embedded header), as they come out of the compressor: the lengths and
// parameters pack well, the checksums not at all.
constexpr int64_t PatchedRecordCost = 24;
// What a delta from an old file of another name must save against carrying
// the file whole: its variant's name, and an eighth of the file's cost (up
// to a limit) for what the file whole shares with the body before it,
// which its estimate does not see: measured on hundreds of small
// certificates, the deltas that the estimates put 10 % below them cost
// more in the body.
constexpr int64_t OtherNameMargin = 64, OtherNameShareLimit = 2048;

}  // namespace

size_t SharedBlockCount(std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
  const SharedBlocks shared(oldData, newData);
  if (!shared.Any()) return 0;
  size_t count = 0;
  for (int64_t at = 0; at < static_cast<int64_t>(newData.size()); at += SharedBlocks::BlockLength)
    count += shared.Shares(at) ? 1 : 0;
  return count;
}

bool WorthOtherNames(size_t ownShared, int64_t newSize) {
  const int64_t blocks = (newSize + SharedBlocks::BlockLength - 1) / SharedBlocks::BlockLength;
  return static_cast<int64_t>(ownShared) * 10 < blocks * 9;
}

int64_t DeltaCost(const DeltaStreams& streams, uint8_t transformKind, std::span<const uint8_t> sideData) {
  int64_t cost = CompressedStreamBytes(streams) + PatchedRecordCost;
  if (transformKind != format::NoTransform) {
    DeltaStreams side;
    side[0].assign(sideData.begin(), sideData.end());
    cost += CompressedStreamBytes(side) + format::TransformBlockHeaderSize;
  }
  return cost;
}
int64_t DeltaCost(const VariantSpec& variant) {
  return DeltaCost(variant.Streams, variant.TransformKind, variant.SideData);
}

int64_t EmbeddedCost(std::span<const uint8_t> content) {
  DeltaStreams whole;
  whole[0].assign(content.begin(), content.end());
  return CompressedStreamBytes(whole);
}

bool PoorDelta(int64_t rawDeltaBytes, int64_t newSize) { return rawDeltaBytes * 4 > newSize; }

bool StoreWhole(int64_t deltaCost, int64_t embeddedCost) {
  return deltaCost + OtherNameMargin + std::min(embeddedCost / 8, OtherNameShareLimit) > embeddedCost;
}

bool WorthWeighingWhole(int64_t deltaBytes, int64_t newSize) {
  // Files that compress to less than a quarter of their size are mostly
  // text, whose small changes make deltas far below that.
  return deltaBytes * 4 >= newSize;
}

}  // namespace vemtra::builder
