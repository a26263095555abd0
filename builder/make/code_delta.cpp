#include "builder/make/code_delta.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "builder/make/source_choice.h"
#include "builder/references/pair_transform.h"
#include "engine/crc32.h"

namespace vemtra::builder {
DeltaEncoder WithReferenceTransforms(DeltaEncoder encode) {
  return [encode = std::move(encode)](std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
    EncodedDelta best = encode(oldData, newData);
    int64_t bestCost = -1;
    for (const uint8_t kind : {format::AbsoluteReferences, format::OldRelativeReferences}) {
      std::optional<TransformedPair> pair = TransformPair(oldData, newData, kind);
      if (!pair) continue;
      EncodedDelta delta = encode(pair->Old, pair->New);
      delta.TransformKind = kind;
      delta.SideData = std::move(pair->SideData);
      delta.Variant.VariantFlags |= format::ReferenceTransformFlag;
      if (bestCost < 0) bestCost = DeltaCost(best.Streams);
      const int64_t cost = DeltaCost(delta.Streams, kind, delta.SideData);
      if (std::getenv("VDBG"))
        std::fprintf(stderr, "DBG kind %d refs %zu pairs %zu side %zu cost %lld best %lld\n", kind, pair->References, pair->Pairs, delta.SideData.size(), (long long)cost, (long long)bestCost);
      if (cost >= bestCost) continue;
      // What the applier makes: the new file, from the old one.
      delta.Output.assign(newData.begin(), newData.end());
      delta.Variant.SourceCrc =
          CrcUpdate(oldData.data(), static_cast<int32_t>(oldData.size()), CrcStartValue);
      best = std::move(delta);
      bestCost = cost;
    }
    return best;
  };
}

}  // namespace vemtra::builder
