// The executables' reference transform (its format: container/format.h):
// the old file's transformed form, and the inverse that turns the rebuilt
// transformed form of the new file back into the new file. The builder's
// forward transform of the new file (builder/references/) is written with
// the same pieces.
//
// The side data is read as hostile input: every count is bounded by the
// bytes that hold it, every offset by the file; a fault is a value, never an
// exception, and leaves the file's bytes for the checksum to refuse.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/pe_references.h"

namespace vemtra::references {

enum class [[nodiscard]] TransformError : uint8_t{None, Damaged};

struct TargetPair {
  uint32_t Old = 0, New = 0;
  bool operator==(const TargetPair&) const = default;
};

struct SideData {
  uint32_t Bound = 0;
  std::vector<uint32_t> Exceptions;  // file offsets, increasing
  uint32_t RunCount = 0;             // the runs, left in the side data's bytes
  size_t RunsAt = 0;                 // from the first
  std::vector<TargetPair> Pairs;     // the runs over the old targets: by increasing Old target
  bool CodedRelocations = false;     // the kind has the relocation code
};

// Reads side data of `kind` (format::TransformKind) for an old file of
// `oldSize` bytes and a new file of `newSize`, and checks its runs. Every
// count is checked before anything is allocated for it: the memory is at
// most the exceptions' 4 bytes each, whatever the side data says.
TransformError ReadSideData(std::span<const uint8_t> bytes, uint8_t kind, uint64_t oldSize, uint64_t newSize,
                            SideData& into);

// The pairs of the runs of side data `bytes` (as ReadSideData read them) over
// `oldTargets` (TransformOldFile's); Damaged where a run ends past them or
// names a new target outside the bound. Work and memory are bounded by the
// number of old targets.
TransformError ResolvePairs(std::span<const uint8_t> bytes, const std::vector<uint32_t>& oldTargets,
                            SideData& side);

// Increasing values (each at most once, or nondecreasing) and an index of
// where each of at most as many equal stretches of the values' range starts:
// a search takes a step or two where the values spread, never more than a
// binary search over all of them.
class SortedValues {
 public:
  SortedValues() = default;
  explicit SortedValues(std::vector<uint32_t> values);
  const std::vector<uint32_t>& Values() const { return values_; }
  // The number of values below `value`, and of those at most `value`.
  uint32_t CountBelow(uint32_t value) const;
  uint32_t CountAtMost(uint32_t value) const {
    return value == UINT32_MAX ? static_cast<uint32_t>(values_.size()) : CountBelow(value + 1);
  }

 private:
  std::vector<uint32_t> values_, starts_;  // starts_[s]: the first value of stretch s
  int shift_ = 0;                          // of a value, its stretch
};

// The one-to-one mapping P of the targets below the bound (format.h) and
// its inverse.
class TargetMap {
 public:
  // The pairs as ResolvePairs leaves them.
  TargetMap(uint32_t bound, const std::vector<TargetPair>& pairs);
  uint32_t Bound() const { return bound_; }
  // False when two pairs name the same new target.
  bool OneToOne() const;
  // P^-1: the new target whose stored form is `stored` (below the bound).
  uint32_t NewTarget(uint32_t stored) const;
  // P: the stored form of the new target `target` (below the bound), given
  // OldOfNew() (the builder's side only).
  uint32_t StoredTarget(uint32_t target, const std::vector<uint32_t>& oldOfNew) const;
  std::vector<uint32_t> OldOfNew() const;

 private:
  uint32_t bound_;
  SortedValues oldTargets_;           // of the pairs
  std::vector<uint32_t> newOfOld_;    // by old target
  std::vector<uint32_t> newTargets_;  // sorted, each once
  SortedValues newRanks_;             // newTargets_[j] - j: the new targets' ranks among those no pair names
};

// A field's target as the program holds it, and the field written back from one.
uint64_t ProgramTarget(std::span<const uint8_t> file, const ImageLayout& layout, const Reference& reference);
void WriteProgramTarget(std::span<uint8_t> file, const ImageLayout& layout, const Reference& reference,
                        uint64_t target);
// A field's value in the transformed form.
uint64_t StoredValue(std::span<const uint8_t> file, const Reference& reference);
void WriteStoredValue(std::span<uint8_t> file, const Reference& reference, uint64_t value);

// The old file's transformed form, in place, in one scan: every reference
// of the file (relative fields with a target below `bound`) holds its own
// target, and with `codeRelocations` the relocation table then holds its
// code (engine/relocation_code.h). Its old targets, the distinct targets
// below `bound`, increasing.
std::vector<uint32_t> TransformOldFile(std::span<uint8_t> file, uint32_t bound, bool codeRelocations);

// Turns the transformed form `file` back into the new file, in place, in
// one scan (after its relocation table, where the kind codes it): the
// references found in the transformed form with the exceptions toggled,
// each field written back as the scan passes it. On Damaged the file is
// left part rewritten.
TransformError RestoreNewFile(std::span<uint8_t> file, const SideData& side);

}  // namespace vemtra::references
