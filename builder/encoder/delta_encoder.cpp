#include "builder/encoder/delta_encoder.h"

#include "builder/encoder/delta_verifier.h"
#include "builder/simple_delta.h"

namespace vemtra::builder {

EncodedDelta EncodeFileDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                             const EncoderOptions& options) {
  (void)options;
  EncodedDelta delta = SimpleDelta(oldData, newData);
  VerifyDelta(delta, oldData, newData);
  return delta;
}

}  // namespace vemtra::builder
