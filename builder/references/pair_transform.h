// The builder's side of the executables' reference transform (its format:
// container/format.h): both files of a pair in their transformed forms and
// the side data that undoes the new file's, checked by the applier's own
// inverse before it is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/reference_transform.h"

namespace vemtra::builder {

struct TransformedPair {
  uint8_t Kind = 0;               // format::TransformKind
  std::vector<uint8_t> Old, New;  // the transformed forms
  std::vector<uint8_t> SideData;
  size_t References = 0, Pairs = 0, Exceptions = 0;  // of the new file, for reports
  size_t Paired = 0;                                 // the new file's references whose targets pairs name
};

// The pair transformed by `kind` (format::KnownTransform); nothing for a new
// file that is no x86 or x64 image or has no reference, for files over
// format::MaxTransformedFileSize, and where the applier's inverse would not
// give the new file back exactly.
std::optional<TransformedPair> TransformPair(std::span<const uint8_t> oldData,
                                             std::span<const uint8_t> newData, uint8_t kind);

// `pair` (of a kind without the relocation code) with its relocation tables
// coded, the same side data for the kind with the code; nothing where the
// applier would not rebuild the new file's table exactly from its code.
std::optional<TransformedPair> WithRelocationCode(const TransformedPair& pair);

// Side data as format.h lays it out, the pairs (each old target one of
// `oldTargets`) as runs over `oldTargets`; ReadSideData and ResolvePairs
// read it back.
std::vector<uint8_t> WriteSideData(const references::SideData& side, uint8_t kind,
                                   const std::vector<uint32_t>& oldTargets);

}  // namespace vemtra::builder
