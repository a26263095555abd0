// The second step of the encoder: aligned regions turned into the delta's
// operations for one choice of decoding parameters. Each region becomes
// exact copies along its alignment; the bytes in between go into copy tails
// (added to the reference that continues after the copy) and literal runs
// whose pieces are added to the same reference or stored raw.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "builder/delta_writer.h"
#include "builder/encoder/alignment_scan.h"
#include "builder/encoder/compressed_size.h"
#include "builder/encoder/sources.h"
#include "builder/encoder/tail_choice.h"

namespace vemtra::builder {

// Maximal stretches of a region whose bytes equal their reference. Old and
// new file stay below 2 GiB together, so positions and offsets fit 32 bits
// (a file of millions of runs keeps them in half the memory).
struct ExactRun {
  int32_t Start = 0;
  int32_t End = 0;
  int32_t Offset = 0;
  bool FirstOfRegion = false;
};
std::vector<ExactRun> FindExactRuns(const Sources& sources, const std::vector<Region>& regions);

struct OpSettings {
  DeltaParameters Parameters;
  // With TailPeriod 0 the first copy fixes the one tail length of the file.
  int32_t FixedTail = 0;
  // Exact bytes a copy must bring: one that continues the alignment of the
  // copy before it, and one that jumps to another alignment.
  int64_t MinCopy = 4;
  int64_t MinJumpCopy = 8;
  // A literal piece is added to its reference when more than this share of
  // its bytes (in 1/256) equal the reference's.
  int32_t AddedShare = 128;
  // False: tails of length 0 and raw literal pieces only (exact matching).
  bool Approximate = true;
};

// The gaps between the copies BuildOps would make (before tails take their
// share), for choosing one tail length for the whole file.
GapHistogram CopyGaps(const std::vector<ExactRun>& runs, const OpSettings& settings);

// The operations that rebuild the new file, handed to `sink` one by one in
// order. A copy the value widths cannot hold is left to literal bytes.
using OpSink = std::function<void(DeltaOp&&)>;
void BuildOps(const Sources& sources, const std::vector<ExactRun>& runs, const OpSettings& settings,
              const OpSink& sink);
std::vector<DeltaOp> BuildOps(const Sources& sources, const std::vector<ExactRun>& runs,
                              const OpSettings& settings);

// The same operations through the delta writer, with where the streams
// stood at each window of the new file (StreamWindows) when `windows` is
// given. The writer
// refusing one is an encoder bug: std::logic_error.
EncodedDelta EncodeOps(const Sources& sources, const std::vector<ExactRun>& runs, const OpSettings& settings,
                       StreamWindows* windows = nullptr);

}  // namespace vemtra::builder
