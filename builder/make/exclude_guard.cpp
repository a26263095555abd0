#include "builder/make/exclude_guard.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "builder/build_error.h"
#include "builder/encoder/delta_verifier.h"
#include "messages/errors.h"

namespace vemtra::builder {
namespace {

// The range of a file of `size` bytes, cut at its end.
std::pair<size_t, size_t> RangeWithin(const format::ExcludeRange& range, size_t size) {
  const size_t start = std::min<size_t>(static_cast<size_t>(range.ExcludeStart), size);
  return {start, std::min<size_t>(start + static_cast<size_t>(range.ExcludeLength), size)};
}

bool EqualOutside(std::span<const uint8_t> a, std::span<const uint8_t> b, const format::ExcludeRange& range) {
  if (a.size() != b.size()) return false;
  const auto [start, end] = RangeWithin(range, a.size());
  return std::equal(a.begin(), a.begin() + start, b.begin()) &&
         std::equal(a.begin() + end, a.end(), b.begin() + end);
}

}  // namespace

void CheckExcludeWithinFiles(const EntryPlan& entry) {
  if (!entry.HasExclude) return;
  const int64_t end = int64_t{entry.Exclude.ExcludeStart} + entry.Exclude.ExcludeLength;
  const auto check = [&](const std::string& path, int64_t size) {
    if (end <= size) return;
    RaiseBadInput("--exclude \"" + entry.Name + ":" + std::to_string(entry.Exclude.ExcludeStart) + ":" +
                  std::to_string(entry.Exclude.ExcludeLength) + "\" ends at byte " + std::to_string(end) +
                  ", past the end of \"" + path + "\", which is " + std::to_string(size) +
                  (size == 1 ? " byte" : " bytes") +
                  " long: the range must lie within the file in every version");
  };
  for (const OlderFile& older : entry.Older) check(older.Path, older.Size);
  check(entry.NewPath, entry.NewSize);
}

bool IndependentOfRange(const EncodedDelta& delta, std::span<const uint8_t> oldData,
                        std::span<const uint8_t> newData, const format::ExcludeRange& range) {
  std::vector<uint8_t> changed(oldData.begin(), oldData.end());
  const auto [start, end] = RangeWithin(range, changed.size());
  if (start == end) return true;
  for (size_t i = start; i < end; ++i) changed[i] ^= 0xFF;
  return EqualOutside(DecodeDelta(delta, changed, static_cast<int32_t>(newData.size())), newData, range);
}

EncodedDelta EncodeOutsideRange(const DeltaEncoder& encode, std::span<const uint8_t> oldData,
                                std::span<const uint8_t> newData, const format::ExcludeRange& range) {
  EncodedDelta delta = encode(oldData, newData);
  if (IndependentOfRange(delta, oldData, newData, range)) return delta;

  // Bytes from a fixed generator match nothing for long, so the encoder has
  // no reason to reach into the range.
  std::vector<uint8_t> masked(oldData.begin(), oldData.end());
  const auto [start, end] = RangeWithin(range, masked.size());
  std::minstd_rand noise(0x5EED);
  for (size_t i = start; i < end; ++i) masked[i] = static_cast<uint8_t>(noise() >> 8);
  delta = encode(masked, newData);
  if (IndependentOfRange(delta, masked, newData, range)) return delta;
  delta = LiteralDelta(oldData, newData);
  if (!IndependentOfRange(delta, oldData, newData, range))
    throw std::logic_error("the literal delta does not rebuild the new file");
  return delta;
}

}  // namespace vemtra::builder
