#include "builder/encoder/delta_encoder.h"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "builder/build_error.h"
#include "builder/encoder/compressed_size.h"
#include "builder/encoder/delta_verifier.h"
#include "builder/encoder/encoder_trials.h"
#include "builder/encoder/overlap_sample.h"
#include "builder/encoder/region_choice.h"
#include "builder/encoder/thread_budget.h"

namespace vemtra::builder {
namespace {

// A candidate is judged by its compressed size, and by its stored size at a
// small weight: what the compressor has to go through in a container that is
// compressed as a whole, and what a plain container stores (which is most
// often compressed for its download all the same).
constexpr double CompressedStoredWeight = 0.02;
constexpr double PlainStoredWeight = 0.1;

double StoredByteWeight(const EncoderOptions& options) {
  return options.PlainContainer ? PlainStoredWeight : CompressedStoredWeight;
}
// A large version step's delta and literal bytes are weighed by their
// compressed bytes alone in a compressed container: the stored weight there
// would favour the delta, which stores half as much, by more than the
// compressed bytes it saves (lightningcss 1.25.1 -> 1.29.3).
double LargeStepStoredWeight(const EncoderOptions& options) {
  return options.PlainContainer ? PlainStoredWeight : 0;
}
// Matches into the new file are sought in a second scan only when the old
// file leaves at least this share of the new file (in 1/64) unaligned: they
// break up the alignments with the old file, whose differences compress
// better than the copies that replace them.
constexpr int64_t SelfScanUncovered = 4;
// The second scan's ScanSettings::SwitchMargin, and the new bytes per copy
// of the first scan below which it runs without matches into the new file.
constexpr int SecondSwitchMargin = 12;
constexpr int64_t SecondScanSpacing = 1024;

// Old and new file together from this size have their candidates and scans
// spread over the threads that the budget has free; below it, starting a
// thread costs more than the work it takes.
constexpr size_t HelpersFrom = 128 << 10;

// The literal-only delta is compared whole when its estimate is below this
// many times the best one's; it is made only when the best delta stores at
// least 1 / LiteralStoredShare of the new file's size.
constexpr double LiteralMargin = 1.3;
constexpr int64_t LiteralStoredShare = 4;

double Score(const EncodedDelta& delta, const StreamWindows& windows, double storedWeight,
             ThreadBudget* budget) {
  return static_cast<double>(EstimatedStreamBytes(delta.Streams, windows, budget)) +
         storedWeight * static_cast<double>(StoredBytes(delta.Streams));
}

double FarScore(const EncodedDelta& delta, double storedWeight) {
  return static_cast<double>(FarPackedStreamBytes(delta.Streams)) +
         storedWeight * static_cast<double>(StoredBytes(delta.Streams));
}

// The number of bytes a ValueLimit lets a value have.
int WidthClass(int64_t valueLimit) {
  return valueLimit <= 0xFF ? 1 : valueLimit <= 0xFFFF ? 2 : valueLimit <= 0xFFFFFF ? 3 : 4;
}

void CheckSizes(std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
  if (oldData.size() > INT32_MAX || newData.size() > INT32_MAX || oldData.size() + newData.size() > INT32_MAX)
    RaiseBadInput("delta encoder: old and new file together must stay below 2 GiB");
}

struct Scan {
  std::vector<Region> Regions;
  std::vector<ExactRun> Runs;
  int64_t Uncovered = 0;  // new bytes outside every region
};

Scan FromRegions(const Sources& sources, std::vector<Region> regions) {
  Scan scan;
  scan.Uncovered = sources.NewSize;
  for (const Region& region : regions) scan.Uncovered -= region.Length;
  scan.Runs = FindExactRuns(sources, regions);
  scan.Regions = std::move(regions);
  return scan;
}

Scan ScanWith(const Sources& sources, const OldIndex& oldIndex, const ScanSettings& settings,
              const SharedBlocks* shared = nullptr, ThreadBudget* budget = nullptr) {
  return FromRegions(sources, ScanAlignments(sources, oldIndex, settings, shared, budget));
}

// The jump cost (DropCostlyJumps) tried on a scan's regions once the
// parameters are chosen: what a jump's copy values and the literal bytes it
// breaks cost, in matching bytes.
constexpr int64_t JumpCost = 16;
// OpSettings::AddedShare of the candidate that adds fewer literal pieces.
constexpr int32_t NearAddedShare = 224;
constexpr int64_t NearAddedFrom = 64 << 10;
// Jumps are weighed (the regions that pay, fewer jumps) where the old file
// leaves at least this share of the new file (in 1/64) unaligned.
constexpr int64_t FewerJumpsUncovered = 4;
// The saving (in bits, by KeepPayingRegions' estimate) a jump must bring
// to keep its region: about what a copy's values cost once compressed.
constexpr int64_t PayingJumpBits = 48;
// OpSettings::MinCopy of the delta weighed on a large version step.
constexpr int64_t LargeStepMinCopy = 4;

// The best delta found so far; only its streams are kept (the output is
// the new file once verified). Offers may come from several threads at once
// and in any order: of equal scores, the lowest `order` wins, so the result
// is the same as one by one.
class BestDelta {
 public:
  BestDelta(double storedWeight, ThreadBudget* budget) : storedWeight(storedWeight), budget(budget) {}

  // The delta of `settings` over `scan`, kept when it is the best so far.
  // Settings that differ in what a file's copies leave no room for give the
  // best delta's very streams again (a third of the candidates of small
  // files): their score is the best one's, not estimated again.
  void Offer(const Sources& sources, const Scan* scan, const OpSettings& settings, size_t order) {
    StreamWindows windows;
    EncodedDelta delta = EncodeOps(sources, scan->Runs, settings, &windows);
    std::optional<double> known;
    {
      const std::lock_guard lock(mutex);
      if (best && best->Streams == delta.Streams && bestWindows.Starts == windows.Starts) known = bestScore;
    }
    const double score = known ? *known : Score(delta, windows, storedWeight, budget);
    delta.Output = {};
    const std::lock_guard lock(mutex);
    if (best && (score > bestScore || (score == bestScore && order > bestOrder))) return;
    best = std::move(delta);
    bestWindows = std::move(windows);
    bestScore = score;
    bestOrder = order;
    bestSettings = settings;
    bestScan = scan;
  }
  const OpSettings& Settings() const { return bestSettings; }
  const Scan* From() const { return bestScan; }
  size_t Order() const { return bestOrder; }
  double BestScore() const { return bestScore; }
  EncodedDelta Take() { return std::move(*best); }

 private:
  const double storedWeight;
  ThreadBudget* const budget;
  std::mutex mutex;
  std::optional<EncodedDelta> best;
  StreamWindows bestWindows;
  double bestScore = 0;
  size_t bestOrder = 0;
  OpSettings bestSettings;
  const Scan* bestScan = nullptr;
};

// The whole new file as one literal run of raw pieces.
EncodedDelta LiteralOnly(const Sources& sources, StreamWindows* windows = nullptr) {
  OpSettings literal;
  literal.Parameters = DeltaParameters{0, 255, false, false};
  literal.Approximate = false;
  return EncodeOps(sources, {}, literal, windows);
}

// The second scan's settings: alignments switched only for longer matches.
ScanSettings SecondScanSettings(const ScanSettings& first) {
  ScanSettings second = first;
  second.SwitchMargin = SecondSwitchMargin;
  return second;
}

// The delta that the whole search ends with on a large version step, made
// in one pass: the second scan (with matches into the new file), only the
// regions that pay, copies of LargeStepMinCopy bytes or more, literal pieces
// added only where nearly the same.
EncodedDelta LargeStepDelta(const Sources& sources, const OldIndex& oldIndex, const ScanSettings& withSelf,
                            const SharedBlocks* shared, ThreadBudget* budget) {
  Scan scan = ScanWith(sources, oldIndex, SecondScanSettings(withSelf), shared, budget);
  scan = FromRegions(sources, KeepPayingRegions(sources, scan.Regions, PayingJumpBits));
  OpSettings settings;
  settings.Parameters = DeltaParameters{0, 255, false, false};
  settings.MinCopy = LargeStepMinCopy;
  settings.AddedShare = NearAddedShare;
  return EncodeOps(sources, scan.Runs, settings);
}

// What a sample of the new file, every SampleStride-th window of it, shows
// of the whole: whether it packs clearly better as literal bytes than as a
// delta from the old file (a new file that shares little with the old one,
// a large version step, recognised before the whole file is scanned); and
// if so, whether the large step's delta packs clearly better still
// (LargeStepStoredWeight). By the far estimate.
constexpr int64_t SampleStride = 8;
constexpr int64_t SampleFromWindows = 32;
constexpr double SampleMargin = 0.95;
constexpr int64_t SampleCopySpacing = 256;
// The large step's delta is taken where the sample's packs below this share
// of the sample's literal bytes. The sample alone decides: weighing the
// whole file's delta and literal bytes by the far estimate as well would
// cost a third of such a file's encoding time. (The far estimate of the
// sample favours the delta: rollup x64 4.9.6 -> 4.24.4 at 0.966 packs 0.954
// of its literal bytes, lightningcss 1.25.1 -> 1.29.3 at 0.985 packs 1.046.)
constexpr double LargeStepSampleMargin = 0.975;

enum class Sampled { Delta, LargeStep, Literal };

Sampled WeighSample(const Sources& sources, const OldIndex& oldIndex, const ScanSettings& withSelf,
                    const EncoderOptions& options, ThreadBudget* budget) {
  const int64_t window = StreamWindows::WindowLength;
  if (sources.NewSize < SampleFromWindows * window) return Sampled::Delta;
  std::vector<uint8_t> sample;
  for (int64_t at = window * (SampleStride / 2); at < sources.NewSize; at += SampleStride * window)
    sample.insert(sample.end(), sources.New.begin() + at,
                  sources.New.begin() + std::min(at + window, sources.NewSize));
  const Sources sampled(sources.Old, sample);
  ScanSettings oldOnly = withSelf;
  oldOnly.ChainDepth = 0;
  const Scan scan = ScanWith(sampled, oldIndex, oldOnly, nullptr, budget);
  if (scan.Runs.empty()) return Sampled::Literal;
  // Long copies that cover most of the sample (a small step) make a delta
  // that no literal bytes come near: no need to compress either.
  int64_t exact = 0;
  for (const ExactRun& run : scan.Runs) exact += run.End - run.Start;
  const auto size = static_cast<int64_t>(sample.size());
  if (2 * exact >= size && static_cast<int64_t>(scan.Runs.size()) * SampleCopySpacing < size)
    return Sampled::Delta;
  const std::array<EncodedDelta, 2> deltas = {
      LiteralOnly(sampled), EncodeOps(sampled, scan.Runs, CandidateSettings(scan.Runs, options)[0])};
  std::array<double, 2> far{};
  RunTasks(2, budget, [&](size_t i) { far[i] = FarScore(deltas[i], 0); });
  const auto weighed = [&](size_t i, double weight) {
    return far[i] + weight * static_cast<double>(StoredBytes(deltas[i].Streams));
  };
  if (weighed(0, StoredByteWeight(options)) >= SampleMargin * weighed(1, StoredByteWeight(options)))
    return Sampled::Delta;
  const double largeStep =
      FarScore(LargeStepDelta(sampled, oldIndex, withSelf, nullptr, budget), LargeStepStoredWeight(options));
  return largeStep < LargeStepSampleMargin * weighed(0, LargeStepStoredWeight(options)) ? Sampled::LargeStep
                                                                                        : Sampled::Literal;
}

// The share of one file's encoding done, told to EncoderOptions::Advanced.
// The points are the encoder's natural steps, weighted by a rough guess of
// their time; a few calls per file keep it cheap.
class ProgressShare {
 public:
  ProgressShare(const EncoderOptions& options, std::span<const uint8_t> oldData,
                std::span<const uint8_t> newData)
      : advanced(options.Advanced), total(static_cast<int64_t>(oldData.size() + newData.size())) {}
  void At(int percent) {
    const int64_t upTo = total * percent / 100;
    if (!advanced || upTo <= told) return;
    advanced(upTo - told);
    told = upTo;
  }

 private:
  const std::function<void(int64_t)>& advanced;
  const int64_t total;
  int64_t told = 0;
};

}  // namespace

ScanSettings ScanSettingsFor(const EncoderOptions& options) {
  const int effort = std::clamp(options.effort, 1, 9);
  ScanSettings scan;
  scan.CloseTries = 2 * effort;
  scan.ChainDepth = 2 * effort;
  return scan;
}

std::vector<OpSettings> CandidateSettings(const std::vector<ExactRun>& runs, const EncoderOptions& options) {
  const int effort = std::clamp(options.effort, 1, 9);
  std::vector<OpSettings> candidates;
  const auto add = [&](uint16_t period, int32_t fixedTail, int64_t minCopy) {
    OpSettings s;
    s.Parameters = DeltaParameters{period, 255, false, false};
    s.FixedTail = fixedTail;
    s.MinCopy = minCopy;
    if (std::find_if(candidates.begin(), candidates.end(), [&](const OpSettings& c) {
          return c.Parameters.TailPeriod == period && c.FixedTail == fixedTail && c.MinCopy == minCopy;
        }) == candidates.end())
      candidates.push_back(s);
  };
  // One tail length for the whole file, the lengths the copies' gaps
  // favour, with a copy for every exact stretch (differences that xz packs
  // tightly); a tail length per copy.
  OpSettings everyStretch;
  everyStretch.MinCopy = 1;
  const std::vector<int32_t> tails = RankedTailLengths(CopyGaps(runs, everyStretch), 3);
  add(0, tails[0], 1);
  if (effort >= 3) add(0, tails[1], 1);
  if (effort >= 5) add(1, 0, 1);
  if (effort >= 7) add(0, tails[2], 1);
  return candidates;
}

std::optional<OpSettings> FewerCopies(const OpSettings& best, const EncoderOptions& options) {
  // Copies only of longer exact stretches (fewer values stored), then few
  // copies and long added literal runs: each tried while the last one paid.
  if (std::clamp(options.effort, 1, 9) < 7 || best.MinCopy >= 64) return std::nullopt;
  OpSettings fewer = best;
  fewer.MinCopy = best.MinCopy < 4 ? 4 : 64;
  return fewer;
}

EncodedDelta EncodeWith(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                        const ScanSettings& scan, const OpSettings& settings) {
  CheckSizes(oldData, newData);
  const Sources sources(oldData, newData);
  EncodedDelta delta = EncodeOps(sources, ScanWith(sources, OldIndex(oldData), scan).Runs, settings);
  VerifyDelta(delta, oldData, newData);
  return delta;
}

namespace {

// One file's encoding, phase by phase (Run): the indexes of the old file;
// a sample that may show a large version step, whose file is carried as
// literal bytes or as the large step's delta (LargeStepDelta); else the scans and
// the parameter candidates over the first one; then, each tried on the best
// delta so far, fewer copies, fewer added literal pieces, the second scan,
// wider values, only the regions that pay, fewer jumps; the literal-only
// delta weighed against the best one; the check by decoding.
class FileEncoding {
 public:
  FileEncoding(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
               const EncoderOptions& options)
      : oldData(oldData),
        newData(newData),
        options(options),
        progress(options, oldData, newData),
        share(options.Threads.get()),
        // Helper threads only for files whose work is worth starting one.
        budget(oldData.size() + newData.size() >= HelpersFrom ? options.Threads.get() : nullptr),
        sources(oldData, newData),
        withSelf(ScanSettingsFor(options)),
        weight(StoredByteWeight(options)),
        best(weight, budget),
        // The old file is searched only where the new file shares something
        // with it; one that shares nothing needs no index of it.
        shared(oldData, newData),
        oldIndex(shared.Any() ? oldData : std::span<const uint8_t>{}) {
    oldOnly = withSelf;
    oldOnly.ChainDepth = 0;
    progress.At(25);
  }

  EncodedDelta Run() {
    if (shared.Any()) switch (WeighSample(sources, oldIndex, withSelf, options, budget)) {
        case Sampled::Literal: return Verified(LiteralOnly(sources));
        case Sampled::LargeStep: {
          // The sample weighed the literal bytes, and they lost.
          EncodedDelta delta = LargeStepDelta(sources, oldIndex, withSelf, &shared, budget);
          delta.LiteralLost = true;
          return Verified(std::move(delta));
        }
        case Sampled::Delta: break;
      }
    ScanAndTryParameters();
    progress.At(75);
    TryFewerCopies();
    TryNearAddedPieces();
    TrySecondScan();
    TryWideValues();
    TryPayingRegions();
    TryFewerJumps();
    EncodedDelta delta = best.Take();
    progress.At(90);
    const bool anyOldCopy = !oldScan.Runs.empty();
    // The scans are done with: freed before the literal-only delta is made.
    oldScan = {};
    secondScan.reset();
    payingRegions = {};
    payingOther = {};
    fewerJumps = {};
    if (anyOldCopy) delta = LiteralIfSmaller(std::move(delta));
    return Verified(std::move(delta));
  }

 private:
  // The first scan and the parameter candidates over it. A second scan
  // switches alignments only for longer matches (fewer, longer copies; code
  // that moved keeps more of its differences in tails) and takes matches
  // into the new file where the old file leaves much of it unaligned. With
  // a thread to spare, it starts beside the first scan, on the guess that it
  // takes them, and is done again without if not.
  void ScanAndTryParameters() {
    const ScanSettings second = SecondScanSettings(withSelf);
    ScanSettings secondOldOnly = second;
    secondOldOnly.ChainDepth = 0;
    std::optional<Scan> earlyScanResult;
    std::exception_ptr earlyError;
    const bool early = budget && budget->TryTake(1) == 1;
    std::jthread earlyScan;
    if (early)
      earlyScan = std::jthread([&] {
        try {
          earlyScanResult = ScanWith(sources, oldIndex, second, &shared, budget);
        } catch (...) {
          earlyError = std::current_exception();
        }
      });
    const auto joinEarly = [&] {
      if (!earlyScan.joinable()) return;
      earlyScan.join();
      budget->Give(1);
      if (earlyError) std::rethrow_exception(earlyError);
    };
    oldScan = ScanWith(sources, oldIndex, oldOnly, &shared, budget);
    progress.At(45);
    std::vector<OpSettings> first = CandidateSettings(oldScan.Runs, options);
    // Without copies from the old file, every candidate gives the same delta.
    if (oldScan.Runs.empty()) first.resize(1);
    const bool trySelf = withSelf.ChainDepth > 0 && oldScan.Uncovered > 0 &&
                         oldScan.Uncovered * 64 >= SelfScanUncovered * sources.NewSize;
    // Without matches into the new file, the second scan pays only where the
    // first one cut the file into many short copies (code that moved).
    const bool trySecond =
        trySelf || static_cast<int64_t>(oldScan.Runs.size()) * SecondScanSpacing >= sources.NewSize;
    // Else the second scan (the longest task, started first) runs beside the
    // first candidates.
    const size_t late = trySecond && !(early && trySelf) ? 1 : 0;
    RunTasks(first.size() + late, budget, [&](size_t i) {
      if (i < late)
        secondScan = ScanWith(sources, oldIndex, trySelf ? second : secondOldOnly, &shared, budget);
      else
        best.Offer(sources, &oldScan, first[i - late], i - late);
    });
    joinEarly();
    if (trySelf && early) secondScan = std::move(earlyScanResult);
    order = first.size();
  }

  void TryFewerCopies() {
    for (std::optional<OpSettings> fewer = FewerCopies(best.Settings(), options); fewer;
         fewer = best.Order() == order - 1 ? FewerCopies(*fewer, options) : std::nullopt)
      best.Offer(sources, &oldScan, *fewer, order++);
  }

  // Literal pieces added to their reference only where they are nearly the
  // same: the differences of a piece that is not are noise to the
  // compressor, where its own bytes may repeat other literal bytes (in code
  // more often than in data). Not for small files, whose few pieces gain
  // little, less than the file's own estimate sees beside the other files
  // of a compressed container.
  void TryNearAddedPieces() {
    OpSettings near = best.Settings();
    if (sources.NewSize < NearAddedFrom || !near.Approximate || near.AddedShare >= NearAddedShare) return;
    near.AddedShare = NearAddedShare;
    best.Offer(sources, best.From(), near, order++);
  }

  // The parameters that suit the file's differences suit them in either scan.
  void TrySecondScan() {
    if (secondScan) best.Offer(sources, &*secondScan, best.Settings(), order++);
  }

  // WideValues costs a bit for some values and lets others be copies at all.
  void TryWideValues() {
    if (WidthClass(sources.OldSize + sources.NewSize) ==
        WidthClass(std::max(sources.OldSize, sources.NewSize)))
      return;
    OpSettings wide = best.Settings();
    wide.Parameters.WideValues = true;
    const Scan& scan = *best.From();
    best.Offer(sources, &scan, wide, order++);
  }

  // Each scan with only the regions whose jumps pay by the estimate of
  // their bytes' cost, the best delta's scan first, for a new file that the
  // old one leaves much of unaligned (where most of it aligns, the estimate
  // misses what the jumps of code that moved save). The scan that lost
  // before may win so: the second scan's matches into the new file and its
  // fewer switches leave other jumps to weigh.
  void TryPayingRegions() {
    const Scan* scan = best.From();
    if (!scan || !MuchUnaligned()) return;
    const Scan* other = scan == &oldScan ? (secondScan ? &*secondScan : nullptr) : &oldScan;
    const std::array<std::pair<const Scan*, Scan*>, 2> tries = {
        {{scan, &payingRegions}, {other, &payingOther}}};
    for (const auto& [from, into] : tries) {
      if (!from || from->Regions.empty()) continue;
      std::vector<Region> paying = KeepPayingRegions(sources, from->Regions, PayingJumpBits);
      if (paying.size() == from->Regions.size()) continue;
      *into = FromRegions(sources, std::move(paying));
      best.Offer(sources, into, best.Settings(), order++);
    }
  }

  bool MuchUnaligned() const { return oldScan.Uncovered * 64 >= FewerJumpsUncovered * sources.NewSize; }

  // The best delta's scan without its costly jumps, where that drops any,
  // for a new file that the old one leaves much of unaligned (a large step:
  // where most of the new file aligns, the scan's short jumps are mostly
  // code that moved, whose copies pay).
  void TryFewerJumps() {
    const Scan* scan = best.From();
    if (!scan || scan->Regions.empty() || !MuchUnaligned()) return;
    std::vector<Region> fewer = DropCostlyJumps(sources, scan->Regions, JumpCost);
    if (fewer.size() == scan->Regions.size()) return;
    fewerJumps = FromRegions(sources, std::move(fewer));
    best.Offer(sources, &fewerJumps, best.Settings(), order++);
  }

  // A new file that shares little with the old one (a large version step)
  // may pack better on its own than cut up by short copies: the whole file
  // as literal bytes, which the compressor sees as it is. The sampled
  // estimate misses how well such a file packs on its own (its repeats lie
  // far apart): where it comes near, the two are compared whole. A delta
  // that stores a small part of the new file's size (a small step) is not
  // weighed against it at all.
  EncodedDelta LiteralIfSmaller(EncodedDelta delta) {
    if (StoredBytes(delta.Streams) * LiteralStoredShare < sources.NewSize) return delta;
    StreamWindows windows;
    EncodedDelta literal = LiteralOnly(sources, &windows);
    literal.Output = {};
    if (Score(literal, windows, weight, budget) >= LiteralMargin * best.BestScore()) {
      delta.LiteralLost = true;
      return delta;
    }
    std::array<double, 2> far{};
    RunTasks(2, budget, [&](size_t i) { far[i] = FarScore(i == 0 ? literal : delta, weight); });
    return far[0] < far[1] ? std::move(literal) : std::move(delta);
  }

  EncodedDelta Verified(EncodedDelta delta) {
    VerifyDelta(delta, oldData, newData);
    delta.Output.assign(newData.begin(), newData.end());
    progress.At(100);
    return delta;
  }

  const std::span<const uint8_t> oldData, newData;
  const EncoderOptions& options;
  ProgressShare progress;
  const BudgetShare share;
  ThreadBudget* const budget;
  const Sources sources;
  const ScanSettings withSelf;
  ScanSettings oldOnly;
  const double weight;
  BestDelta best;
  size_t order = 0;
  const SharedBlocks shared;
  const OldIndex oldIndex;
  Scan oldScan;
  std::optional<Scan> secondScan;
  Scan payingRegions;
  Scan payingOther;
  Scan fewerJumps;
};

}  // namespace

EncodedDelta EncodeFileDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                             const EncoderOptions& options) {
  CheckSizes(oldData, newData);
  return FileEncoding(oldData, newData, options).Run();
}

}  // namespace vemtra::builder
