// The compressed body (container/format.h): the .xz stream's index is read
// first, so that what the stream claims is bounded before a byte is
// written, then its blocks are decoded into the spool.
#pragma once

#include <cstdint>
#include <optional>

#include "core/patch_run.h"
#include "messages/errors.h"

namespace vemtra {

// Decodes the stream of `length` bytes at ContainerFile's position into the
// spool, and leaves ContainerFile just past it. Before anything is decoded
// the plain size that the index claims is held against MaxPlainBodySize (a
// damaged container) and against `spoolRoom`, the bytes the spool may still
// take (internal error 35 with the system's "disk full"); every block must
// then decode to the size the index gives it, with LZMA2 as its only filter.
// A stream this decoder does not read gets the compression text.
Error DecodeCompressedBody(PatchRun& run, int64_t length, std::optional<int64_t> spoolRoom);

}  // namespace vemtra
