#include "builder/encoder/delta_encoder.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "builder/encoder/compressed_size.h"
#include "builder/encoder/delta_verifier.h"
#include "builder/encoder/encoder_trials.h"

namespace vemtra::builder {
namespace {

int64_t StreamBytes(std::span<const DeltaOp> ops, const Sources& sources, const DeltaParameters& parameters) {
  try {
    const auto lengths = EncodedStreamLengths(ops, static_cast<int32_t>(sources.OldSize),
                                              static_cast<int32_t>(sources.NewSize), parameters);
    return std::accumulate(lengths.begin(), lengths.end(), int64_t{0});
  } catch (const DeltaWriteError&) {
    return -1;
  }
}

// The winner's operations are encoded once more for its bytes; the writer
// refusing them is an encoder bug.
EncodedDelta Finish(std::span<const DeltaOp> ops, const Sources& sources, const DeltaParameters& parameters) {
  try {
    return EncodeDelta(ops, sources.Old, static_cast<int32_t>(sources.NewSize), parameters);
  } catch (const DeltaWriteError& error) {
    throw std::logic_error(std::string("delta encoder: the writer refuses its operations: ") + error.what());
  }
}

// The streams are stored as they are, and the container is usually
// compressed as a whole afterwards: a candidate is judged by both sizes.
constexpr double StoredByteWeight = 0.125;

double Score(const EncodedDelta& delta) {
  double score = 0;
  for (const auto& stream : delta.Streams)
    score += EstimateCompressedBytes(stream) + StoredByteWeight * static_cast<double>(stream.size());
  return score;
}

void CheckSizes(std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
  if (oldData.size() > INT32_MAX || newData.size() > INT32_MAX ||
      oldData.size() + newData.size() > INT32_MAX)
    throw std::invalid_argument("delta encoder: old and new file together must stay below 2 GiB");
}

}  // namespace

ScanSettings ScanSettingsFor(const EncoderOptions& options) {
  const int effort = std::clamp(options.effort, 1, 9);
  ScanSettings scan;
  scan.CloseTries = 2 * effort;
  scan.ChainDepth = 4 * effort;
  return scan;
}

std::vector<OpSettings> CandidateSettings(const std::vector<ExactRun>& runs, const Sources& sources,
                                          const EncoderOptions& options) {
  (void)sources;
  const int effort = std::clamp(options.effort, 1, 9);
  std::vector<OpSettings> candidates;
  const auto add = [&](uint16_t period, int32_t fixedTail, bool wide) {
    OpSettings s;
    s.Parameters = DeltaParameters{period, 255, wide, false};
    s.FixedTail = fixedTail;
    candidates.push_back(s);
  };
  for (const bool wide : {false, true}) {
    OpSettings probe;
    for (const int32_t tail : RankedTailLengths(CopyGaps(runs, probe), effort >= 5 ? 3 : 1)) add(0, tail, wide);
    for (const uint16_t period : {1, 2, 4, 8, 16})
      if (effort >= 5 || period == 1) add(period, 0, wide);
  }
  return candidates;
}

std::vector<Trial> RunTrials(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                             const EncoderOptions& options) {
  CheckSizes(oldData, newData);
  const Sources sources(oldData, newData);
  const std::vector<ExactRun> runs = FindExactRuns(sources, ScanAlignments(sources, ScanSettingsFor(options)));
  std::vector<Trial> trials;
  for (const OpSettings& settings : CandidateSettings(runs, sources, options)) {
    const std::vector<DeltaOp> ops = BuildOps(sources, runs, settings);
    trials.push_back({settings, StreamBytes(ops, sources, settings.Parameters)});
  }
  return trials;
}

EncodedDelta EncodeWith(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                        const ScanSettings& scan, const OpSettings& settings) {
  CheckSizes(oldData, newData);
  const Sources sources(oldData, newData);
  const std::vector<ExactRun> runs = FindExactRuns(sources, ScanAlignments(sources, scan));
  EncodedDelta delta = Finish(BuildOps(sources, runs, settings), sources, settings.Parameters);
  VerifyDelta(delta, oldData, newData);
  return delta;
}

EncodedDelta EncodeFileDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                             const EncoderOptions& options) {
  CheckSizes(oldData, newData);
  const Sources sources(oldData, newData);
  const std::vector<ExactRun> runs = FindExactRuns(sources, ScanAlignments(sources, ScanSettingsFor(options)));
  std::optional<EncodedDelta> best;
  double bestScore = 0;
  for (const OpSettings& settings : CandidateSettings(runs, sources, options)) {
    const std::vector<DeltaOp> ops = BuildOps(sources, runs, settings);
    if (StreamBytes(ops, sources, settings.Parameters) < 0) continue;  // values too wide for these parameters
    EncodedDelta delta = Finish(ops, sources, settings.Parameters);
    const double score = Score(delta);
    if (!best || score < bestScore) {
      best = std::move(delta);
      bestScore = score;
    }
  }
  if (!best) throw std::logic_error("delta encoder: no candidate can be encoded");
  VerifyDelta(*best, oldData, newData);
  return std::move(*best);
}

}  // namespace vemtra::builder
