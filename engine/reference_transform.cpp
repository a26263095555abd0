#include "engine/reference_transform.h"

#include <algorithm>
#include <array>

#include "container/format.h"
#include "engine/relocation_code.h"
#include "engine/value_reader.h"

namespace vemtra::references {
namespace {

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

// `values` sorted, each value once. A value seen shortly before is dropped
// first (the targets of a file's references repeat: calls of the same
// function), then the rest radix-sorted a byte at a time (a pass whose byte
// is the same in every value is left out) and the repeated values dropped.
void SortUnique(std::vector<uint32_t>& values) {
  // The latest value of each hash; each slot starts with a value that
  // hashes elsewhere (0 to slot 0, 1 to slot 632).
  std::array<uint32_t, 1024> latest{};
  latest[0] = 1;
  size_t kept = 0;
  for (const uint32_t v : values) {
    uint32_t& slot = latest[(v * 2654435761u) >> 22];
    values[kept] = v;
    kept += slot != v ? 1 : 0;
    slot = v;
  }
  const auto keptEnd = values.begin() + static_cast<std::ptrdiff_t>(kept);
  std::vector<uint32_t> sorted(kept);
  for (int shift = 0; shift < 32; shift += 8) {
    std::array<uint32_t, 257> starts{};
    for (auto v = values.begin(); v != keptEnd; ++v) ++starts[((*v >> shift) & 0xFF) + 1];
    if (std::find(starts.begin(), starts.end(), kept) != starts.end()) continue;
    for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    for (auto v = values.begin(); v != keptEnd; ++v) sorted[starts[(*v >> shift) & 0xFF]++] = *v;
    std::copy(sorted.begin(), sorted.end(), values.begin());
  }
  values.erase(std::unique(values.begin(), keptEnd), values.end());
}

// Maps `value` by the pairs (`from` increasing, `to` its partner): a named
// value to its partner, any other to the value of the same rank among those
// that `to` does not hold (`toRanks`: to[j] - j).
uint32_t MapThrough(const SortedValues& from, const std::vector<uint32_t>& partner,
                    const SortedValues& toRanks, uint32_t value) {
  const uint32_t index = from.CountBelow(value);
  if (index < from.Values().size() && from.Values()[index] == value) return partner[index];
  const uint32_t rank = value - index;
  return rank + toRanks.CountAtMost(rank);
}

// A run of pairs as the side data holds it: the old targets skipped, the
// paired ones less 1, and the new targets' shift (modulo 2^32).
struct PairRun {
  uint32_t Skip = 0, LengthLess1 = 0, Shift = 0;
};

// One run of pairs, its shift the change from `shift` (the run before's).
[[nodiscard]] bool ReadRun(ValueReader& reader, uint32_t& shift, PairRun& run) {
  uint64_t zigzag = 0;
  if (!reader.Next32(run.Skip) || !reader.Next32(run.LengthLess1) || !reader.Next(zigzag)) return false;
  shift += (zigzag & 1) ? ~static_cast<uint32_t>(zigzag >> 1) : static_cast<uint32_t>(zigzag >> 1);
  run.Shift = shift;
  return true;
}

// Of the increasing `values`, values[j] - j.
std::vector<uint32_t> Ranks(const std::vector<uint32_t>& values) {
  std::vector<uint32_t> ranks(values.size());
  for (size_t j = 0; j < values.size(); ++j) ranks[j] = values[j] - static_cast<uint32_t>(j);
  return ranks;
}

}  // namespace

TransformError ReadSideData(std::span<const uint8_t> bytes, uint8_t kind, uint64_t oldSize, uint64_t newSize,
                            SideData& into) {
  if (!format::KnownTransform(kind)) return TransformError::Damaged;
  into.CodedRelocations = format::CodesRelocations(kind);
  ValueReader reader(bytes);
  uint32_t count = 0;
  if (!reader.Next32(into.Bound) || !reader.Count(count) || count > format::ReferenceSlots(newSize) ||
      !ReadIncreasing(reader, count, into.Exceptions) || (count > 0 && into.Exceptions.back() > newSize - 4))
    return TransformError::Damaged;
  into.Pairs.clear();
  into.RunCount = 0;
  if (format::PairsTargets(kind) &&
      (!reader.Count(into.RunCount) || into.RunCount > format::ReferenceSlots(oldSize)))
    return TransformError::Damaged;
  into.RunsAt = reader.Position();
  // The runs are read here to check them, and again by ResolvePairs.
  uint32_t shift = 0;
  PairRun run;
  for (uint32_t k = 0; k < into.RunCount; ++k)
    if (!ReadRun(reader, shift, run)) return TransformError::Damaged;
  return reader.AtEnd() ? TransformError::None : TransformError::Damaged;
}

TransformError ResolvePairs(std::span<const uint8_t> bytes, const std::vector<uint32_t>& oldTargets,
                            SideData& side) {
  if (side.RunsAt > bytes.size()) return TransformError::Damaged;
  ValueReader reader(bytes.subspan(side.RunsAt));
  const auto size = static_cast<uint32_t>(oldTargets.size());
  side.Pairs.resize(size);
  uint32_t next = 0, count = 0, shift = 0;  // next: the first old target after the run before
  PairRun run;
  for (uint32_t r = 0; r < side.RunCount; ++r) {
    if (!ReadRun(reader, shift, run) || run.Skip > size - next || run.LengthLess1 >= size - next - run.Skip)
      return TransformError::Damaged;
    next += run.Skip;
    for (uint32_t k = 0; k <= run.LengthLess1; ++k, ++next) {
      const uint32_t newTarget = oldTargets[next] + run.Shift;
      if (newTarget >= side.Bound) return TransformError::Damaged;
      side.Pairs[count++] = {oldTargets[next], newTarget};
    }
  }
  side.Pairs.resize(count);
  return TransformError::None;
}

SortedValues::SortedValues(std::vector<uint32_t> values) : values_(std::move(values)) {
  const uint64_t size = values_.size();
  if (size == 0) return;
  while (shift_ < 32 && (uint64_t{values_.back()} >> shift_) >= size) ++shift_;
  starts_.resize((uint64_t{values_.back()} >> shift_) + 2);
  for (const uint32_t value : values_) ++starts_[(uint64_t{value} >> shift_) + 1];
  for (size_t s = 1; s < starts_.size(); ++s) starts_[s] += starts_[s - 1];
}

uint32_t SortedValues::CountBelow(uint32_t value) const {
  const uint64_t stretch = uint64_t{value} >> shift_;
  if (stretch + 1 >= starts_.size()) return static_cast<uint32_t>(values_.size());
  const uint32_t* const values = values_.data();
  const uint32_t* base = values + starts_[stretch];
  uint32_t count = starts_[stretch + 1] - starts_[stretch];
  // Halved without a branch on the values down to a few, which are counted
  // over the next eight (the values past them lie above `value`).
  constexpr uint32_t Few = 8;
  while (count > Few) {
    const uint32_t half = count / 2;
    base += half & (0u - static_cast<uint32_t>(base[half - 1] < value));
    count -= half;
  }
  if (static_cast<size_t>(values + values_.size() - base) >= Few) {
    uint32_t below = 0;
    for (uint32_t k = 0; k < Few; ++k) below += base[k] < value ? 1 : 0;
    return static_cast<uint32_t>(base - values) + below;
  }
  while (count > 0 && *base < value) {
    ++base;
    --count;
  }
  return static_cast<uint32_t>(base - values);
}

TargetMap::TargetMap(uint32_t bound, const std::vector<TargetPair>& pairs)
    : bound_(bound), newOfOld_(pairs.size()) {
  std::vector<uint32_t> olds(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    olds[k] = pairs[k].Old;
    newOfOld_[k] = pairs[k].New;
  }
  oldTargets_ = SortedValues(std::move(olds));
  newTargets_ = newOfOld_;
  SortUnique(newTargets_);
  newRanks_ = SortedValues(Ranks(newTargets_));
}

bool TargetMap::OneToOne() const { return newTargets_.size() == newOfOld_.size(); }

uint32_t TargetMap::NewTarget(uint32_t stored) const {
  return MapThrough(oldTargets_, newOfOld_, newRanks_, stored);
}
uint32_t TargetMap::StoredTarget(uint32_t target, const std::vector<uint32_t>& oldOfNew) const {
  const auto at = std::lower_bound(newTargets_.begin(), newTargets_.end(), target);
  const auto index = static_cast<uint32_t>(at - newTargets_.begin());
  if (at != newTargets_.end() && *at == target) return oldOfNew[index];
  // The old target of the same rank among those no pair names.
  const uint32_t rank = target - index;
  const std::vector<uint32_t>& olds = oldTargets_.Values();
  size_t low = 0, high = olds.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (olds[mid] - mid <= rank) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return rank + static_cast<uint32_t>(low);
}

std::vector<uint32_t> TargetMap::OldOfNew() const {
  std::vector<uint32_t> oldOfNew(newTargets_.size());
  for (size_t k = 0; k < newOfOld_.size(); ++k) {
    const auto at = std::lower_bound(newTargets_.begin(), newTargets_.end(), newOfOld_[k]);
    oldOfNew[static_cast<size_t>(at - newTargets_.begin())] = oldTargets_.Values()[k];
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

std::vector<uint32_t> TransformOldFile(std::span<uint8_t> file, uint32_t bound, bool codeRelocations) {
  // Each field takes its target as the scan passes it.
  struct Transform : ReferenceSink {
    Transform() : ReferenceSink(&Rewrite) {}
    static void Rewrite(ReferenceSink& sink, std::span<const Reference> batch) {
      Transform& self = static_cast<Transform&>(sink);
      for (const Reference& reference : batch) {
        const uint64_t target = ProgramTarget(self.file, self.layout, reference);
        StoreField(self.file, reference, target);
        if (target < self.bound) self.targets.push_back(static_cast<uint32_t>(target));
      }
    }
    std::span<uint8_t> file;
    ImageLayout layout;
    uint32_t bound = 0;
    std::vector<uint32_t> targets;
  } transform;
  transform.file = file;
  transform.layout = ReadImageLayout(file);
  transform.bound = bound;
  ScanReferences(file, transform.layout, bound, FieldForm::Program, transform);
  if (codeRelocations) CodeRelocations(file);
  SortUnique(transform.targets);
  return std::move(transform.targets);
}

namespace {

// The new file's references, the found ones merged with the exceptions,
// each field written back in the program's form as the scan passes it.
class Restore : public ReferenceSink {
 public:
  Restore(std::span<uint8_t> file, const SideData& side, const TargetMap& map)
      : ReferenceSink(&Merge),
        file_(file),
        layout_(ReadImageLayout(file)),
        exceptions_(side.Exceptions),
        map_(map) {}
  const ImageLayout& Layout() const { return layout_; }

  static void Merge(ReferenceSink& sink, std::span<const Reference> batch) {
    static_cast<Restore&>(sink).MergeBatch(batch);
  }

  void MergeBatch(std::span<const Reference> batch) {
    for (const Reference& found : batch) {
      // The exceptions before this field are fields the scan did not take:
      // the scan has passed them.
      while (next_ < exceptions_.size() && exceptions_[next_] < found.Offset) Add(exceptions_[next_++]);
      if (next_ < exceptions_.size() && exceptions_[next_] == found.Offset) {
        ++next_;  // found in the transformed form only
        continue;
      }
      Put(found);
    }
  }

  // The exceptions after the last field found.
  TransformError Finish() {
    while (next_ < exceptions_.size()) Add(exceptions_[next_++]);
    return error_;
  }

 private:
  void Add(uint32_t offset) {
    uint32_t rva = 0;
    if (!layout_.RvaOf(offset, 4, rva)) {
      error_ = TransformError::Damaged;
      return;
    }
    Put({offset, rva, ReferenceKind::Relative32});
  }

  void Put(const Reference& reference) {
    if (reference.Offset < end_ || error_ != TransformError::None) {
      error_ = TransformError::Damaged;  // fields that overlap
      return;
    }
    end_ = uint64_t{reference.Offset} + FieldWidth(reference.Kind);
    const uint64_t stored = LoadField(file_, reference);
    WriteProgramTarget(file_, layout_, reference,
                       stored < map_.Bound() ? map_.NewTarget(static_cast<uint32_t>(stored)) : stored);
  }

  std::span<uint8_t> file_;
  const ImageLayout layout_;
  const std::vector<uint32_t>& exceptions_;
  const TargetMap& map_;
  size_t next_ = 0;
  uint64_t end_ = 0;  // of the field before
  TransformError error_ = TransformError::None;
};

}  // namespace

TransformError RestoreNewFile(std::span<uint8_t> file, const SideData& side) {
  const TargetMap map(side.Bound, side.Pairs);
  if (!map.OneToOne()) return TransformError::Damaged;
  // The table names the absolute fields that the scan finds.
  if (side.CodedRelocations && RestoreRelocations(file) != TransformError::None)
    return TransformError::Damaged;
  Restore restore(file, side, map);
  ScanReferences(file, restore.Layout(), side.Bound, FieldForm::Stored, restore);
  return restore.Finish();
}

}  // namespace vemtra::references
