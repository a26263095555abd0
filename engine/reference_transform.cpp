#include "engine/reference_transform.h"

#include <algorithm>

#include "container/format.h"

namespace vemtra::references {
namespace {

constexpr int MaxValueBytes = 10;

// Unsigned LEB128 values, read front to back; false once a value is cut
// short or overlong.
class ValueReader {
 public:
  explicit ValueReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool Next(uint64_t& value) {
    value = 0;
    for (int k = 0; k < MaxValueBytes; ++k) {
      if (at_ >= bytes_.size()) return false;
      const uint8_t byte = bytes_[at_++];
      if (k == MaxValueBytes - 1 && byte > 1) return false;  // past 64 bits
      value |= uint64_t{byte & 0x7Fu} << (7 * k);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  [[nodiscard]] bool Next32(uint32_t& value) {
    uint64_t wide = 0;
    if (!Next(wide) || wide > UINT32_MAX) return false;
    value = static_cast<uint32_t>(wide);
    return true;
  }
  // A count of values that follow, each at least one byte.
  [[nodiscard]] bool Count(uint32_t& count) { return Next32(count) && count <= bytes_.size() - at_; }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// `count` increasing values: the first as it is, each further one as its
// distance from the one before, less 1.
[[nodiscard]] bool ReadIncreasing(ValueReader& reader, uint32_t count, std::vector<uint32_t>& into) {
  into.resize(count);
  uint64_t value = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint64_t step = 0;
    if (!reader.Next(step) || step > UINT32_MAX) return false;
    value = k == 0 ? step : value + step + 1;
    if (value > UINT32_MAX) return false;
    into[k] = static_cast<uint32_t>(value);
  }
  return true;
}

uint64_t LoadField(std::span<const uint8_t> file, const Reference& r) {
  const uint8_t* p = file.data() + r.Offset;
  uint64_t value = format::LoadLE32(p);
  if (r.Kind == ReferenceKind::Absolute64) value |= uint64_t{format::LoadLE32(p + 4)} << 32;
  return value;
}

void StoreField(std::span<uint8_t> file, const Reference& r, uint64_t value) {
  uint8_t* p = file.data() + r.Offset;
  format::StoreLE32(p, static_cast<uint32_t>(value));
  if (r.Kind == ReferenceKind::Absolute64) format::StoreLE32(p + 4, static_cast<uint32_t>(value >> 32));
}

// The number of values of the increasing `values` for which values[j] - j
// is at most `rank`: the mapping's rank among the values no pair names.
uint32_t CountRankedBelow(const std::vector<uint32_t>& values, uint32_t rank) {
  size_t low = 0, high = values.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (values[mid] - mid <= rank) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return static_cast<uint32_t>(low);
}

// Maps `value` by the pairs (`from` increasing, `to` its partner): a named
// value to its partner, any other to the value of the same rank among those
// that `to` does not hold.
uint32_t MapThrough(const std::vector<uint32_t>& from, const std::vector<uint32_t>& partner,
                    const std::vector<uint32_t>& to, uint32_t value) {
  const auto at = std::lower_bound(from.begin(), from.end(), value);
  const auto index = static_cast<uint32_t>(at - from.begin());
  if (at != from.end() && *at == value) return partner[index];
  const uint32_t rank = value - index;
  return rank + CountRankedBelow(to, rank);
}

// `values` sorted, each value once.
void SortUnique(std::vector<uint32_t>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

TransformError ReadSideData(std::span<const uint8_t> bytes, uint8_t kind, SideData& into) {
  if (kind != format::AbsoluteReferences && kind != format::OldRelativeReferences)
    return TransformError::Damaged;
  ValueReader reader(bytes);
  uint32_t count = 0;
  if (!reader.Next32(into.Bound) || !reader.Count(count) || !ReadIncreasing(reader, count, into.Exceptions))
    return TransformError::Damaged;
  into.Pairs.clear();
  uint32_t runs = 0;
  if (kind == format::OldRelativeReferences && !reader.Count(runs)) return TransformError::Damaged;
  into.Runs.resize(runs);
  into.Shifts.resize(runs);
  uint32_t shift = 0;
  for (uint32_t k = 0; k < runs; ++k) {
    uint64_t zigzag = 0;
    if (!reader.Next32(into.Runs[k].Old) || !reader.Next32(into.Runs[k].New) || !reader.Next(zigzag))
      return TransformError::Damaged;
    shift += (zigzag & 1) ? ~static_cast<uint32_t>(zigzag >> 1) : static_cast<uint32_t>(zigzag >> 1);
    into.Shifts[k] = shift;
  }
  return reader.AtEnd() ? TransformError::None : TransformError::Damaged;
}

TransformError ResolvePairs(const std::vector<uint32_t>& oldTargets, SideData& side) {
  const auto size = static_cast<uint32_t>(oldTargets.size());
  side.Pairs.resize(size);
  uint32_t next = 0, count = 0;  // next: the first old target after the run before
  for (size_t run = 0; run < side.Runs.size(); ++run) {
    const uint32_t skip = side.Runs[run].Old, lengthLess1 = side.Runs[run].New;
    if (skip > size - next || lengthLess1 >= size - next - skip) return TransformError::Damaged;
    next += skip;
    for (uint32_t k = 0; k <= lengthLess1; ++k, ++next) {
      const uint32_t newTarget = oldTargets[next] + side.Shifts[run];
      if (newTarget >= side.Bound) return TransformError::Damaged;
      side.Pairs[count++] = {oldTargets[next], newTarget};
    }
  }
  side.Pairs.resize(count);
  return TransformError::None;
}

TargetMap::TargetMap(uint32_t bound, const std::vector<TargetPair>& pairs)
    : bound_(bound), oldTargets_(pairs.size()), newOfOld_(pairs.size()) {
  for (size_t k = 0; k < pairs.size(); ++k) {
    oldTargets_[k] = pairs[k].Old;
    newOfOld_[k] = pairs[k].New;
  }
  newTargets_ = newOfOld_;
  SortUnique(newTargets_);
}

bool TargetMap::OneToOne() const { return newTargets_.size() == newOfOld_.size(); }

uint32_t TargetMap::NewTarget(uint32_t stored) const {
  return MapThrough(oldTargets_, newOfOld_, newTargets_, stored);
}
uint32_t TargetMap::StoredTarget(uint32_t target, const std::vector<uint32_t>& oldOfNew) const {
  return MapThrough(newTargets_, oldOfNew, oldTargets_, target);
}

std::vector<uint32_t> TargetMap::OldOfNew() const {
  std::vector<uint32_t> oldOfNew(newTargets_.size());
  for (size_t k = 0; k < oldTargets_.size(); ++k) {
    const auto at = std::lower_bound(newTargets_.begin(), newTargets_.end(), newOfOld_[k]);
    oldOfNew[static_cast<size_t>(at - newTargets_.begin())] = oldTargets_[k];
  }
  return oldOfNew;
}

uint64_t ProgramTarget(std::span<const uint8_t> file, const ImageLayout& layout, const Reference& reference) {
  const uint64_t value = LoadField(file, reference);
  switch (reference.Kind) {
    case ReferenceKind::Relative32: return static_cast<uint32_t>(reference.Rva + 4 + value);
    case ReferenceKind::Absolute32: return static_cast<uint32_t>(value - layout.ImageBase);
    case ReferenceKind::Rva32: return value;
    case ReferenceKind::Absolute64: break;
  }
  return value - layout.ImageBase;
}

void WriteProgramTarget(std::span<uint8_t> file, const ImageLayout& layout, const Reference& reference,
                        uint64_t target) {
  uint64_t value = target + layout.ImageBase;
  if (reference.Kind == ReferenceKind::Relative32) value = target - reference.Rva - 4;
  if (reference.Kind == ReferenceKind::Rva32) value = target;
  StoreField(file, reference, value);
}

uint64_t StoredValue(std::span<const uint8_t> file, const Reference& reference) {
  return LoadField(file, reference);
}
void WriteStoredValue(std::span<uint8_t> file, const Reference& reference, uint64_t value) {
  StoreField(file, reference, value);
}

std::vector<uint32_t> TransformOldFile(std::span<uint8_t> file, uint32_t bound) {
  const ImageLayout layout = ReadImageLayout(file);
  const std::vector<Reference> references = FindReferences(file, layout, bound, FieldForm::Program);
  std::vector<uint32_t> targets(references.size());
  size_t count = 0;
  for (const Reference& reference : references) {
    const uint64_t target = ProgramTarget(file, layout, reference);
    StoreField(file, reference, target);
    if (target < bound) targets[count++] = static_cast<uint32_t>(target);
  }
  targets.resize(count);
  SortUnique(targets);
  return targets;
}

TransformError RestoredReferences(std::span<const uint8_t> file, const ImageLayout& layout,
                                  const SideData& side, std::vector<Reference>& into) {
  const std::vector<Reference> found = FindReferences(file, layout, side.Bound, FieldForm::Stored);
  into.clear();
  into.reserve(found.size() + side.Exceptions.size());
  size_t next = 0;
  for (const uint32_t offset : side.Exceptions) {
    while (next < found.size() && found[next].Offset < offset) into.push_back(found[next++]);
    if (next < found.size() && found[next].Offset == offset) {
      ++next;  // found in the transformed form only
      continue;
    }
    uint32_t rva = 0;
    if (!layout.RvaOf(offset, 4, rva)) return TransformError::Damaged;
    into.push_back({offset, rva, ReferenceKind::Relative32});
  }
  while (next < found.size()) into.push_back(found[next++]);
  for (size_t k = 1; k < into.size(); ++k)
    if (into[k].Offset < uint64_t{into[k - 1].Offset} + FieldWidth(into[k - 1].Kind))
      return TransformError::Damaged;
  return TransformError::None;
}

TransformError RestoreNewFile(std::span<uint8_t> file, const SideData& side) {
  const ImageLayout layout = ReadImageLayout(file);
  std::vector<Reference> references;
  if (RestoredReferences(file, layout, side, references) != TransformError::None)
    return TransformError::Damaged;
  const TargetMap map(side.Bound, side.Pairs);
  if (!map.OneToOne()) return TransformError::Damaged;
  for (const Reference& reference : references) {
    const uint64_t stored = LoadField(file, reference);
    WriteProgramTarget(file, layout, reference,
                       stored < map.Bound() ? map.NewTarget(static_cast<uint32_t>(stored)) : stored);
  }
  return TransformError::None;
}

}  // namespace vemtra::references
