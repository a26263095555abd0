#include "builder/references/pair_transform.h"

#include <algorithm>

#include "builder/references/reference_association.h"
#include "container/format.h"
#include "engine/relocation_code.h"

namespace vemtra::builder {
namespace {

using references::FieldForm;
using references::Reference;

void PutValue(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

void PutIncreasing(std::vector<uint8_t>& out, const std::vector<uint32_t>& values) {
  PutValue(out, values.size());
  for (size_t k = 0; k < values.size(); ++k)
    PutValue(out, k == 0 ? values[0] : values[k] - values[k - 1] - 1);
}

// The offsets where the references the applier finds in the transformed
// form differ from the new file's; nothing where a difference is not a
// relative field the new file has or the scan alone has.
std::optional<std::vector<uint32_t>> Exceptions(const std::vector<Reference>& actual,
                                                const std::vector<Reference>& found) {
  std::vector<uint32_t> exceptions;
  size_t a = 0, f = 0;
  while (a < actual.size() || f < found.size()) {
    if (f == found.size() || (a < actual.size() && actual[a].Offset < found[f].Offset)) {
      if (actual[a].Kind != references::ReferenceKind::Relative32) return std::nullopt;
      exceptions.push_back(actual[a++].Offset);
    } else if (a == actual.size() || found[f].Offset < actual[a].Offset) {
      exceptions.push_back(found[f++].Offset);
    } else {
      if (!(actual[a] == found[f])) return std::nullopt;
      ++a, ++f;
    }
  }
  return exceptions;
}

}  // namespace

std::vector<uint8_t> WriteSideData(const references::SideData& side, uint8_t kind,
                                   const std::vector<uint32_t>& oldTargets) {
  std::vector<uint8_t> out;
  PutValue(out, side.Bound);
  PutIncreasing(out, side.Exceptions);
  if (!format::PairsTargets(kind)) return out;
  struct Run {
    uint32_t Skip, Length;  // old targets passed over, then paired
    int64_t Shift;          // new target - old target
  };
  std::vector<Run> runs;
  size_t next = 0;  // the first old target after the run before
  for (const references::TargetPair& pair : side.Pairs) {
    const size_t index =
        std::lower_bound(oldTargets.begin(), oldTargets.end(), pair.Old) - oldTargets.begin();
    const int64_t shift = int64_t{pair.New} - int64_t{pair.Old};
    if (!runs.empty() && index == next && runs.back().Shift == shift) {
      ++runs.back().Length;
    } else {
      runs.push_back({static_cast<uint32_t>(index - next), 1, shift});
    }
    next = index + 1;
  }
  PutValue(out, runs.size());
  int64_t shift = 0;
  for (const Run& run : runs) {
    PutValue(out, run.Skip);
    PutValue(out, run.Length - 1);
    const int64_t change = run.Shift - shift;
    PutValue(out, change < 0 ? (static_cast<uint64_t>(-(change + 1)) << 1) | 1
                             : static_cast<uint64_t>(change) << 1);
    shift = run.Shift;
  }
  return out;
}

std::optional<TransformedPair> TransformPair(std::span<const uint8_t> oldData,
                                             std::span<const uint8_t> newData, uint8_t kind) {
  if (format::CodesRelocations(kind)) {
    const std::optional<TransformedPair> pair =
        TransformPair(oldData, newData,
                      kind == format::AbsoluteReferencesCodedRelocations ? format::AbsoluteReferences
                                                                         : format::OldRelativeReferences);
    return pair ? WithRelocationCode(*pair) : std::nullopt;
  }
  if (!format::KnownTransform(kind)) return std::nullopt;
  if (static_cast<int64_t>(oldData.size()) > format::MaxTransformedFileSize ||
      static_cast<int64_t>(newData.size()) > format::MaxTransformedFileSize)
    return std::nullopt;
  const references::ImageLayout oldLayout = references::ReadImageLayout(oldData);
  const references::ImageLayout newLayout = references::ReadImageLayout(newData);
  if (!newLayout.IsImage) return std::nullopt;
  references::SideData side;
  side.Bound = std::max(oldLayout.SizeOfImage, newLayout.SizeOfImage);
  const std::vector<Reference> newReferences =
      references::FindReferences(newData, newLayout, side.Bound, FieldForm::Program);
  if (newReferences.empty()) return std::nullopt;
  TransformedPair pair;
  pair.Old.assign(oldData.begin(), oldData.end());
  const std::vector<uint32_t> oldTargets = references::TransformOldFile(pair.Old, side.Bound, false);
  if (kind == format::OldRelativeReferences) {
    const std::vector<Reference> oldReferences =
        references::FindReferences(oldData, oldLayout, side.Bound, FieldForm::Program);
    side.Pairs = AssociateTargets({oldData, oldLayout, oldReferences}, {newData, newLayout, newReferences},
                                  side.Bound);
  }

  pair.Kind = kind;
  pair.New.assign(newData.begin(), newData.end());
  const references::TargetMap map(side.Bound, side.Pairs);
  const std::vector<uint32_t> oldOfNew = map.OldOfNew();
  std::vector<uint32_t> newTargets;
  for (const references::TargetPair& p : side.Pairs) newTargets.push_back(p.New);
  std::sort(newTargets.begin(), newTargets.end());
  for (const Reference& r : newReferences) {
    const uint64_t target = references::ProgramTarget(newData, newLayout, r);
    pair.Paired += std::binary_search(newTargets.begin(), newTargets.end(), target) ? 1 : 0;
    references::WriteStoredValue(
        pair.New, r,
        target < side.Bound ? map.StoredTarget(static_cast<uint32_t>(target), oldOfNew) : target);
  }
  const std::vector<Reference> found = references::FindReferences(
      pair.New, references::ReadImageLayout(pair.New), side.Bound, FieldForm::Stored);
  std::optional<std::vector<uint32_t>> exceptions = Exceptions(newReferences, found);
  if (!exceptions) return std::nullopt;
  side.Exceptions = std::move(*exceptions);
  pair.SideData = WriteSideData(side, kind, oldTargets);

  // The applier's side, from the side data as written.
  references::SideData read;
  std::vector<uint8_t> restored = pair.New;
  if (references::ReadSideData(pair.SideData, kind, oldData.size(), newData.size(), read) !=
          references::TransformError::None ||
      references::ResolvePairs(pair.SideData, oldTargets, read) != references::TransformError::None ||
      read.Pairs != side.Pairs ||
      references::RestoreNewFile(restored, read) != references::TransformError::None ||
      !std::equal(restored.begin(), restored.end(), newData.begin(), newData.end()))
    return std::nullopt;
  pair.References = newReferences.size();
  pair.Pairs = side.Pairs.size();
  pair.Exceptions = side.Exceptions.size();
  return pair;
}

std::optional<TransformedPair> WithRelocationCode(const TransformedPair& pair) {
  if (!format::KnownTransform(pair.Kind) || format::CodesRelocations(pair.Kind)) return std::nullopt;
  TransformedPair coded = pair;
  coded.Kind = format::WithCodedRelocations(pair.Kind);
  // As the applier codes the old file's table: after its references took
  // their targets. The applier rebuilds the new file's table first, then
  // undoes the rest as for `pair`.
  references::CodeRelocations(coded.Old);
  references::CodeRelocations(coded.New);
  std::vector<uint8_t> restored = coded.New;
  if (references::RestoreRelocations(restored) != references::TransformError::None || restored != pair.New)
    return std::nullopt;
  return coded;
}

}  // namespace vemtra::builder
