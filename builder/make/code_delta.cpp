#include "builder/make/code_delta.h"

#include <lzma.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "builder/make/source_choice.h"
#include "builder/references/pair_transform.h"
#include "engine/crc32.h"
#include "engine/relocation_code.h"

namespace vemtra::builder {
namespace {

// How much of the new file's references pair with the old file's decides
// the form without weighing the deltas (each weighed form costs an encoding):
// where two thirds pair or more, the code moved but is much the same and the
// old-relative form is taken; where a third to two thirds pair, much of the
// code changed, the old-relative form's pairs and side data buy less than
// they cost and the absolute form is taken; where fewer pair, the file may
// only look like code, and the absolute form is weighed against the raw one.
// (On the executables of the corpus benchmark these give the choice that
// encoding all three forms gives.)
bool AtLeast(const TransformedPair& pair, size_t numerator, size_t denominator) {
  return pair.Paired * denominator >= pair.References * numerator;
}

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

// A file's relocation table, as the applier finds it (none: empty).
std::span<const uint8_t> TableBytes(std::span<const uint8_t> file) {
  uint32_t offset = 0, size = 0;
  if (!references::RelocationTable(references::ReadImageLayout(file), offset, size)) return {};
  return file.subspan(offset, size);
}

// What LZMA2 packs the new table into with the old one as its dictionary:
// about what the tables' delta costs, at a small part of an encoding's
// time (each encoding is verified, and its trials pack its streams many
// times over).
int64_t PackedAfter(std::span<const uint8_t> oldTable, std::span<const uint8_t> newTable) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6)) return INT64_MAX;
  options.dict_size =
      std::max<uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<uint32_t>(oldTable.size() + newTable.size()));
  options.preset_dict = oldTable.empty() ? nullptr : oldTable.data();
  options.preset_dict_size = static_cast<uint32_t>(oldTable.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(lzma_stream_buffer_bound(newTable.size()));
  size_t written = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, newTable.data(), newTable.size(), out.data(), &written,
                             out.size()) != LZMA_OK)
    return INT64_MAX;
  return static_cast<int64_t>(written);
}

// `pair` with its relocation tables coded where the coded tables pack
// smaller after the old file's than the tables as they are. The forms
// differ in the tables only, so only the tables are weighed, not the files.
void WeighRelocationCode(TransformedPair& pair) {
  std::optional<TransformedPair> coded = WithRelocationCode(pair);
  if (!coded) return;
  const auto cost = [](const TransformedPair& p) {
    return PackedAfter(TableBytes(p.Old), TableBytes(p.New));
  };
  if (cost(*coded) < cost(pair)) pair = std::move(*coded);
}

}  // namespace

DeltaEncoder WithReferenceTransforms(DeltaEncoder encode) {
  return [encode = std::move(encode)](std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
    std::optional<TransformedPair> pair = TransformPair(oldData, newData, format::OldRelativeReferences);
    if (pair && AtLeast(*pair, 2, 3)) {
      WeighRelocationCode(*pair);
      return Transformed(encode(pair->Old, pair->New), *pair, oldData, newData);
    }
    const bool weighRaw = !pair || !AtLeast(*pair, 1, 3);
    pair = TransformPair(oldData, newData, format::AbsoluteReferences);
    if (!pair) return encode(oldData, newData);
    WeighRelocationCode(*pair);
    EncodedDelta delta = encode(pair->Old, pair->New);
    if (weighRaw) {
      EncodedDelta raw = encode(oldData, newData);
      if (DeltaCost(delta.Streams, pair->Kind, pair->SideData) >= DeltaCost(raw.Streams)) return raw;
    }
    return Transformed(std::move(delta), *pair, oldData, newData);
  };
}

}  // namespace vemtra::builder
