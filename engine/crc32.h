// CRC-32 as the container uses it: the common reflected polynomial
// (0xEDB88320), start value 0xFFFFFFFF and no final inversion, so a value is
// the bitwise complement of the common CRC-32 of the same bytes. A file's
// checksum may leave out one ExcludeRange.
#pragma once

#include <cstdint>
#include <optional>

#include "container/format.h"
#include "platform/file.h"

namespace vemtra {

inline constexpr uint32_t CrcStartValue = 0xFFFFFFFF;
// Files are checksummed through one buffer of this size.
inline constexpr int32_t CrcPieceSize = 501;

// The running value after feeding `count` bytes of `buffer` in order; a count
// of 0 or less returns `value` unchanged. Runs from 64 bytes are folded by
// carry-less multiplication where the processor has it, the rest (and every
// run on other processors) goes through liblzma's CRC-32, which the
// appliers link for the .xz checks anyway.
uint32_t CrcUpdate(const void* buffer, int32_t count, uint32_t value);

// Positions `file` at `start` and feeds the bytes up to `end` (exclusive),
// read in pieces of at most CrcPieceSize through ReadBlock. An empty or
// inverted range reads nothing and returns `value`. No value when a read
// fails (ReadBlock has then taken the file's pending error).
std::optional<uint32_t> CrcRange(platform::File& file, int64_t start, int64_t end, uint32_t value);

// The checksum of the whole file with `range` left out (ExcludeLength 0:
// nothing left out); a range reaching past the end is cut there. No value
// when a read fails. The read position is left where the last read ended.
std::optional<uint32_t> FileCrc(platform::File& file, const format::ExcludeRange& range);

// The same for `size` bytes in memory, read past their end failing as a
// file's read does: FileCrc of a file holding those bytes, without the reads.
std::optional<uint32_t> BufferCrc(const uint8_t* data, int64_t size, const format::ExcludeRange& range);

}  // namespace vemtra
