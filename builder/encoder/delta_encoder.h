// The delta encoder: the smallest delta it finds that rebuilds a new file
// from an old one, checked by decoding it with the applier's own
// RebuildFile before it is handed out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "builder/delta_writer.h"

namespace vemtra::builder {

class ThreadBudget;

struct EncoderOptions {
  int effort = 9;  // 1 fast .. 9 smallest
  // The threads one file may use beside the calling one, shared by all
  // files encoded at once; none without. The delta does not depend on it.
  std::shared_ptr<ThreadBudget> Threads;
  // The delta goes into a container stored as it is (not compressed as a
  // whole): its stored size weighs more.
  bool PlainContainer = false;
  // Told, on the calling thread, how far the encoding of one file has come:
  // a step of the bytes of both files; the steps of one call add up to
  // their sizes. For progress that moves within a large file.
  std::function<void(int64_t bytes)> Advanced;
};

// The smallest delta found that rebuilds `newData` from `oldData`, with its
// parameters chosen by trying candidates; verified by decoding it with the
// applier's own RebuildFile (in a private temp folder) before it is returned:
// a mismatch throws std::logic_error. Deterministic: same input, same bytes,
// whatever the threads. Thread-safe: may be called from several threads at
// once on different inputs.
EncodedDelta EncodeFileDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                             const EncoderOptions& options = {});

}  // namespace vemtra::builder
