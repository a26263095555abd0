#include "builder/make/code_delta.h"

#include <optional>
#include <utility>

#include "builder/make/source_choice.h"
#include "builder/references/pair_transform.h"
#include "engine/crc32.h"

namespace vemtra::builder {
namespace {

// The share of the new file's references whose targets pair, at least,
// for which the old-relative form is taken without weighing the others:
// the code moved but is much the same. Below it the old-relative form's
// pairs and side data buy less than they cost, and the absolute form is
// weighed against the raw one.
constexpr size_t PairedShareNumerator = 2, PairedShareDenominator = 3;

EncodedDelta Transformed(EncodedDelta delta, TransformedPair& pair, std::span<const uint8_t> oldData,
                         std::span<const uint8_t> newData) {
  delta.TransformKind = pair.Kind;
  delta.SideData = std::move(pair.SideData);
  delta.Variant.VariantFlags |= format::ReferenceTransformFlag;
  // What the applier makes: the new file, from the old one.
  delta.Output.assign(newData.begin(), newData.end());
  delta.Variant.SourceCrc = CrcUpdate(oldData.data(), static_cast<int32_t>(oldData.size()), CrcStartValue);
  return delta;
}

}  // namespace

DeltaEncoder WithReferenceTransforms(DeltaEncoder encode) {
  return [encode = std::move(encode)](std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
    std::optional<TransformedPair> pair = TransformPair(oldData, newData, format::OldRelativeReferences);
    if (pair && pair->Paired * PairedShareDenominator >= pair->References * PairedShareNumerator)
      return Transformed(encode(pair->Old, pair->New), *pair, oldData, newData);
    EncodedDelta raw = encode(oldData, newData);
    pair = TransformPair(oldData, newData, format::AbsoluteReferences);
    if (!pair) return raw;
    EncodedDelta delta = encode(pair->Old, pair->New);
    if (DeltaCost(delta.Streams, pair->Kind, pair->SideData) >= DeltaCost(raw.Streams)) return raw;
    return Transformed(std::move(delta), *pair, oldData, newData);
  };
}

}  // namespace vemtra::builder
