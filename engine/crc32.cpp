#include "engine/crc32.h"

#include <algorithm>

#include "container/format.h"
#include "container/spool_file.h"

namespace vemtra {
namespace {

constexpr uint32_t Polynomial = 0xEDB88320;

// Slicing-by-8: Tables[k][n] is the CRC step of byte n followed by k zero
// bytes, so eight bytes are folded in with eight independent lookups.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
    t[0][n] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}

constexpr SliceTables Tables = MakeSliceTables();

}  // namespace

const std::array<uint32_t, 256>& CrcTable() { return Tables[0]; }

uint32_t CrcUpdateBytewise(const void* buffer, int32_t count, uint32_t value) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (int32_t i = 0; i < count; ++i) value = Tables[0][(value ^ p[i]) & 0xFF] ^ (value >> 8);
  return value;
}

uint32_t CrcUpdate(const void* buffer, int32_t count, uint32_t value) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (; count >= 8; count -= 8, p += 8) {
    const uint32_t lo = value ^ format::LoadLE32(p);
    const uint32_t hi = format::LoadLE32(p + 4);
    value = Tables[7][lo & 0xFF] ^ Tables[6][(lo >> 8) & 0xFF] ^ Tables[5][(lo >> 16) & 0xFF] ^
            Tables[4][lo >> 24] ^ Tables[3][hi & 0xFF] ^ Tables[2][(hi >> 8) & 0xFF] ^
            Tables[1][(hi >> 16) & 0xFF] ^ Tables[0][hi >> 24];
  }
  return CrcUpdateBytewise(p, count, value);
}

std::optional<uint32_t> CrcRange(platform::File& file, int64_t start, int64_t end, uint32_t value) {
  if (end <= start) return value;
  file.Seek(start);
  uint8_t buffer[CrcPieceSize];
  for (int64_t at = start; at < end;) {
    const auto piece = static_cast<int32_t>(std::min<int64_t>(end - at, CrcPieceSize));
    if (!ReadBlock(file, buffer, piece)) return std::nullopt;
    value = CrcUpdate(buffer, piece, value);
    at += piece;
  }
  return value;
}

std::optional<uint32_t> FileCrc(platform::File& file, const format::ExcludeRange& range) {
  const int64_t length = file.Size();
  if (file.TakeError() != 0) return std::nullopt;  // a file without a size has no checksum
  if (range.ExcludeLength == 0) return CrcRange(file, 0, length, CrcStartValue);
  const std::optional<uint32_t> before = CrcRange(file, 0, range.ExcludeStart, CrcStartValue);
  if (!before) return std::nullopt;
  const int64_t after = std::min<int64_t>(int64_t{range.ExcludeStart} + range.ExcludeLength, length);
  return CrcRange(file, after, length, *before);
}

namespace {
// CrcRange over memory: a range that starts before 0 or ends past `size` fails.
std::optional<uint32_t> BufferRange(const uint8_t* data, int64_t size, int64_t start, int64_t end,
                                    uint32_t value) {
  if (end <= start) return value;
  if (start < 0 || end > size) return std::nullopt;
  for (int64_t at = start; at < end;) {
    const auto piece = static_cast<int32_t>(std::min<int64_t>(end - at, INT32_MAX));
    value = CrcUpdate(data + at, piece, value);
    at += piece;
  }
  return value;
}
}  // namespace

std::optional<uint32_t> BufferCrc(const uint8_t* data, int64_t size, const format::ExcludeRange& range) {
  if (range.ExcludeLength == 0) return BufferRange(data, size, 0, size, CrcStartValue);
  const std::optional<uint32_t> before = BufferRange(data, size, 0, range.ExcludeStart, CrcStartValue);
  if (!before) return std::nullopt;
  const int64_t after = std::min<int64_t>(int64_t{range.ExcludeStart} + range.ExcludeLength, size);
  return BufferRange(data, size, after, size, *before);
}

}  // namespace vemtra
