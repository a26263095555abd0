// The encoder's inside, for the benchmark's and the tests' closer looks:
// the scan settings an effort level uses, the parameter candidates it
// tries, and one candidate encoded on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "builder/delta_writer.h"
#include "builder/encoder/alignment_scan.h"
#include "builder/encoder/delta_encoder.h"
#include "builder/encoder/op_builder.h"

namespace vemtra::builder {

ScanSettings ScanSettingsFor(const EncoderOptions& options);

// The candidates tried first for a file whose copies leave these gaps.
std::vector<OpSettings> CandidateSettings(const std::vector<ExactRun>& runs, const EncoderOptions& options);
// The candidate tried after `best` was the best so far: the same with fewer,
// longer copies; none when the effort or `best` leaves none.
std::optional<OpSettings> FewerCopies(const OpSettings& best, const EncoderOptions& options);

// One candidate's delta over the given scan, verified like EncodeFileDelta's.
EncodedDelta EncodeWith(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                        const ScanSettings& scan, const OpSettings& settings);

}  // namespace vemtra::builder
