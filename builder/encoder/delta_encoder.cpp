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

int64_t StoredBytes(const EncodedDelta& delta) {
  int64_t total = 0;
  for (const auto& stream : delta.Streams) total += static_cast<int64_t>(stream.size());
  return total;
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

// The number of bytes a ValueLimit lets a value have.
int WidthClass(int64_t valueLimit) {
  return valueLimit <= 0xFF ? 1 : valueLimit <= 0xFFFF ? 2 : valueLimit <= 0xFFFFFF ? 3 : 4;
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
  scan.ChainDepth = 2 * effort;
  return scan;
}

std::vector<OpSettings> CandidateSettings(const std::vector<ExactRun>& runs, const Sources& sources,
                                          const EncoderOptions& options) {
  const int effort = std::clamp(options.effort, 1, 9);
  // WideValues only matters where it allows wider values.
  const bool wideDiffers =
      WidthClass(sources.OldSize + sources.NewSize) != WidthClass(std::max(sources.OldSize, sources.NewSize));
  std::vector<OpSettings> candidates;
  const auto add = [&](uint16_t period, int32_t fixedTail, bool wide) {
    OpSettings s;
    s.Parameters = DeltaParameters{period, 255, wide, false};
    s.FixedTail = fixedTail;
    candidates.push_back(s);
  };
  for (const bool wide : {false, true}) {
    if (wide && !wideDiffers) break;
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
    const EncodedDelta delta = EncodeOps(sources, runs, settings);
    trials.push_back({settings, StoredBytes(delta), Score(delta)});
  }
  return trials;
}

EncodedDelta EncodeWith(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                        const ScanSettings& scan, const OpSettings& settings) {
  CheckSizes(oldData, newData);
  const Sources sources(oldData, newData);
  EncodedDelta delta = EncodeOps(sources, FindExactRuns(sources, ScanAlignments(sources, scan)), settings);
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
    EncodedDelta delta = EncodeOps(sources, runs, settings);
    const double score = Score(delta);
    if (!best || score < bestScore) {
      // Only the streams are kept: the output is the new file once verified.
      delta.Output = {};
      best = std::move(delta);
      bestScore = score;
    }
  }
  if (!best) throw std::logic_error("delta encoder: no candidate can be encoded");
  VerifyDelta(*best, oldData, newData);
  best->Output.assign(newData.begin(), newData.end());
  return std::move(*best);
}

}  // namespace vemtra::builder
