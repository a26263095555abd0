#include "builder/simple_delta.h"

#include <algorithm>
#include <stdexcept>

#include "engine/crc32.h"

namespace vemtra::builder {

EncodedDelta SimpleDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
  const size_t limit = std::min(oldData.size(), newData.size());
  size_t prefix = 0;
  while (prefix < limit && oldData[prefix] == newData[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < limit - prefix &&
         oldData[oldData.size() - 1 - suffix] == newData[newData.size() - 1 - suffix])
    ++suffix;

  std::vector<DeltaOp> ops;
  if (prefix > 0) ops.push_back(CopyOp{0, static_cast<int32_t>(prefix), {}});
  // Made in place: GCC 12 with ThreadSanitizer takes a temporary variant's literal for uninitialized.
  if (newData.size() > prefix + suffix)
    ops.emplace_back(std::in_place_type<LiteralOp>,
                     LiteralOp{std::vector<uint8_t>(newData.begin() + prefix, newData.end() - suffix), {}});
  if (suffix > 0)
    ops.push_back(CopyOp{static_cast<int64_t>(oldData.size() - suffix), static_cast<int32_t>(suffix), {}});

  // TailPeriod 0: the first copy fetches the one tail length (0) for good.
  const DeltaParameters parameters{0, 255, false, false};
  EncodedDelta delta = EncodeDelta(ops, oldData, static_cast<int32_t>(newData.size()), parameters);
  if (!std::equal(delta.Output.begin(), delta.Output.end(), newData.begin(), newData.end()))
    throw std::logic_error("the simple delta does not rebuild the new file");
  return delta;
}

PatchedEntrySpec SimplePatchedEntry(const std::string& name,
                                    const std::vector<std::vector<uint8_t>>& versions, uint32_t newFileTime) {
  if (versions.empty()) throw std::invalid_argument("a patched entry needs its new version");
  const std::vector<uint8_t>& newData = versions.back();
  PatchedEntrySpec entry;
  entry.Name = name;
  entry.NewCrc = CrcUpdate(newData.data(), static_cast<int32_t>(newData.size()), CrcStartValue);
  entry.NewSize = static_cast<uint32_t>(newData.size());
  entry.NewFileTime = newFileTime;
  for (size_t k = 0; k + 1 < versions.size(); ++k) {
    EncodedDelta delta = SimpleDelta(versions[k], versions[k + 1]);
    VariantSpec variant;
    variant.Record = delta.Variant;
    variant.Streams = std::move(delta.Streams);
    entry.Variants.push_back(std::move(variant));
  }
  return entry;
}

}  // namespace vemtra::builder
