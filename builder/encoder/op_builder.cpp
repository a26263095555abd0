#include "builder/encoder/op_builder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>
#include <string>

#include "container/format.h"

namespace vemtra::builder {
namespace {

// A copy from the output reads pieces of format::CopyPieceSize; a shorter
// distance limits its length.

// Whether a run that starts after `from` and follows a copy at `offset` is
// long enough for a copy of its own.
bool PlannedCopy(const ExactRun& run, int64_t from, int64_t offset, const OpSettings& settings) {
  if (run.FirstOfRegion && from <= run.Start) return true;
  const bool jump = run.Offset != offset;
  return run.End - std::max<int64_t>(run.Start, from) >= (jump ? settings.MinJumpCopy : settings.MinCopy);
}

int32_t ValueLimitOf(int64_t oldSize, int64_t newSize, bool wideValues) {
  return format::DeltaValueLimit(static_cast<int32_t>(oldSize), static_cast<int32_t>(newSize), wideValues);
}

class Builder {
 public:
  Builder(const Sources& sources, const std::vector<ExactRun>& runs, const OpSettings& settings,
          const OpSink& sink)
      : sink(sink),
        sources(sources),
        runs(runs),
        settings(settings),
        period(settings.Parameters.TailPeriod),
        valueLimit(ValueLimitOf(sources.OldSize, sources.NewSize, settings.Parameters.WideValues)) {}

  void Run() {
    for (size_t k = 0; k < runs.size(); ++k) {
      const ExactRun& run = runs[k];
      if (run.FirstOfRegion) regionOpen = true;
      for (int64_t at = std::max<int64_t>(run.Start, done); at < run.End; at = std::max(at, done)) {
        if (run.End - at < MinLength(run)) break;
        if (!TryCopy(k, at)) break;
      }
    }
    FlushLiteral(sources.NewSize);
  }

 private:
  // A region's first run is where its alignment starts to pay (the scan
  // found it worth a jump); later jumps and continued alignments must bring
  // enough exact bytes.
  int64_t MinLength(const ExactRun& run) const {
    if (regionOpen) return 1;
    return haveCopy && run.Offset == lastOffset ? settings.MinCopy : settings.MinJumpCopy;
  }

  bool Fits(int64_t value) const {
    return value >= INT32_MIN && value <= INT32_MAX &&
           DeltaStreamWriter::PackedIntWidth(static_cast<int32_t>(value), valueLimit) != 0;
  }

  // The tail length a fetching copy that ends at `end` (inside run k) asks for.
  int32_t WantedTail(size_t k, int64_t end) const {
    if (!settings.Approximate) return 0;
    if (period == 0) return settings.FixedTail;
    if (end < runs[k].End) return 0;  // cut short: the next copy follows at once
    std::vector<int64_t> gaps;
    int64_t from = end;
    int64_t offset = runs[k].Offset;
    for (size_t j = k + 1; j < runs.size() && static_cast<int64_t>(gaps.size()) < period; ++j) {
      if (!PlannedCopy(runs[j], from, offset, settings)) continue;
      gaps.push_back(runs[j].Start - from);
      from = runs[j].End;
      offset = runs[j].Offset;
    }
    return BestTailLength(gaps);
  }

  bool TryCopy(size_t k, int64_t at) {
    const ExactRun& run = runs[k];
    const int64_t source = at + run.Offset;
    const bool fromOld = source < sources.OldSize;
    const int64_t distance = sources.OldSize - run.Offset;  // from the output: how far back it reads
    int64_t length = run.End - at;
    if (fromOld)
      length = std::min(length, sources.OldSize - source);
    else if (distance < format::CopyPieceSize)
      length = std::min(length, distance);
    const bool fetch = tailCountdown == 0;
    int64_t tail = fetch ? WantedTail(k, at + length) : tailLen;
    const auto room = [&] {
      // The tail's reference lies in the file the copy reads, its bytes in the new file.
      const int64_t reference = fromOld ? sources.OldSize - (source + length) : distance;
      return std::min(reference, sources.NewSize - (at + length));
    };
    if (fetch) {
      tail = std::min(tail, room());
    } else if (tail > room()) {
      if (!fromOld && tail > distance) return false;
      length -= tail - room();
    }
    if (length < 1 || tail < 0) return false;
    const int64_t displacement = source - (lastPos + lastLen);
    if (!Fits(length) || !Fits(displacement)) return false;

    FlushLiteral(at);
    const int64_t end = at + length;
    CopyOp copy{source, static_cast<int32_t>(length),
                std::vector<uint8_t>(sources.New.begin() + end, sources.New.begin() + end + tail)};
    sink(std::move(copy));
    if (fetch) {
      tailLen = static_cast<int32_t>(tail);
      tailCountdown = period;
    }
    if (tailCountdown > INT32_MIN) --tailCountdown;
    lastPos = source;
    lastLen = static_cast<int32_t>(length);
    lastOffset = run.Offset;
    haveCopy = true;
    regionOpen = false;
    done = end + tail;
    return true;
  }

  // The bytes from `done` to `end` as one literal run; a piece is added to
  // the reference that continues the latest copy where that reference is
  // readable and equals more than half of the piece.
  void FlushLiteral(int64_t end) {
    if (end <= done) return;
    LiteralOp literal;
    literal.Bytes.assign(sources.New.begin() + done, sources.New.begin() + end);
    const std::vector<int32_t> pieces = LiteralPieceLengths(end - done, settings.Parameters.LiteralPieceSize);
    const int64_t reference = lastPos + lastLen + tailLen;
    const bool fromOld = lastPos < sources.OldSize;
    bool anyAdded = false;
    std::vector<bool> added(pieces.size(), false);
    int64_t offset = 0;
    for (size_t p = 0; p < pieces.size(); offset += pieces[p], ++p) {
      if (!settings.Approximate) break;
      const int64_t first = reference + offset;
      const int64_t length = pieces[p];
      const bool readable =
          fromOld ? first >= 0 && first + length <= sources.OldSize
                  : first - sources.OldSize >= 0 && first - sources.OldSize + length <= done + offset;
      if (!readable) continue;
      int64_t same = 0;
      for (int64_t i = 0; i < length; ++i) {
        const int64_t address = first + i;
        const uint8_t ref =
            address < sources.OldSize ? sources.Old[address] : sources.New[address - sources.OldSize];
        same += ref == sources.New[done + offset + i];
      }
      if (same * 256 > length * settings.AddedShare) added[p] = anyAdded = true;
    }
    if (anyAdded) literal.AddedPieces = std::move(added);
    sink(std::move(literal));
    done = end;
  }

  const OpSink& sink;
  const Sources& sources;
  const std::vector<ExactRun>& runs;
  const OpSettings& settings;
  const int32_t period;
  const int32_t valueLimit;
  int64_t done = 0;  // new bytes the operations so far produce
  int64_t lastPos = 0;
  int32_t lastLen = 0;
  int32_t tailLen = 0;
  int32_t tailCountdown = 0;
  int64_t lastOffset = 0;
  bool haveCopy = false;
  bool regionOpen = false;  // no copy made yet along the current region's alignment
};

}  // namespace

std::vector<ExactRun> FindExactRuns(const Sources& sources, const std::vector<Region>& regions) {
  std::vector<ExactRun> runs;
  for (const Region& region : regions) {
    bool first = true;
    const int64_t end = region.Start + region.Length;
    for (int64_t i = region.Start; i < end;) {
      if (!sources.Matches(i, region.Offset)) {
        ++i;
        continue;
      }
      int64_t j = i + 1;
      while (j < end && sources.Matches(j, region.Offset)) ++j;
      runs.push_back(
          {static_cast<int32_t>(i), static_cast<int32_t>(j), static_cast<int32_t>(region.Offset), first});
      first = false;
      i = j;
    }
  }
  return runs;
}

GapHistogram CopyGaps(const std::vector<ExactRun>& runs, const OpSettings& settings) {
  GapHistogram histogram{};
  int64_t from = 0;
  int64_t offset = 0;
  bool any = false;
  for (const ExactRun& run : runs) {
    if (!PlannedCopy(run, from, any ? offset : run.Offset + 1, settings)) continue;
    if (any) ++histogram[static_cast<size_t>(std::min<int64_t>(run.Start - from, 256))];
    any = true;
    from = run.End;
    offset = run.Offset;
  }
  if (any) ++histogram[256];  // the last copy: the rest of the file follows
  return histogram;
}

void BuildOps(const Sources& sources, const std::vector<ExactRun>& runs, const OpSettings& settings,
              const OpSink& sink) {
  Builder(sources, runs, settings, sink).Run();
}

std::vector<DeltaOp> BuildOps(const Sources& sources, const std::vector<ExactRun>& runs,
                              const OpSettings& settings) {
  std::vector<DeltaOp> ops;
  BuildOps(sources, runs, settings, [&](DeltaOp&& op) { ops.push_back(std::move(op)); });
  return ops;
}

EncodedDelta EncodeOps(const Sources& sources, const std::vector<ExactRun>& runs, const OpSettings& settings,
                       StreamWindows* windows) {
  DeltaWriter writer(sources.Old, static_cast<int32_t>(sources.NewSize), settings.Parameters);
  const int64_t window = StreamWindows::WindowLength;
  const int64_t windowCount = (sources.NewSize + window - 1) / window;
  if (windows) *windows = {sources.NewSize, {}};
  int64_t index = 0;
  try {
    BuildOps(sources, runs, settings, [&](DeltaOp&& op) {
      const int64_t at = static_cast<int64_t>(writer.Output().size());
      const auto before = windows ? writer.StreamLengths() : std::array<int64_t, format::StreamCount>{};
      writer.Add(op);
      ++index;
      // Windows that start inside what the operation produced: a literal
      // run's bytes before the window are counted on the window before.
      const auto end = static_cast<int64_t>(writer.Output().size());
      for (; windows && static_cast<int64_t>(windows->Starts.size()) * window < end;) {
        std::array<int64_t, format::StreamCount> lengths = before;
        if (std::holds_alternative<LiteralOp>(op))
          lengths[format::LiteralBytes] += static_cast<int64_t>(windows->Starts.size()) * window - at;
        windows->Starts.push_back(lengths);
      }
    });
    if (windows) windows->Starts.resize(static_cast<size_t>(windowCount + 1), writer.StreamLengths());
    return std::move(writer).Finish();
  } catch (const DeltaWriteError& error) {
    throw std::logic_error("delta encoder: the writer refuses operation " + std::to_string(index) + ": " +
                           error.what());
  }
}

}  // namespace vemtra::builder
