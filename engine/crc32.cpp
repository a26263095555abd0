#include "engine/crc32.h"

#include <algorithm>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
#define VEMTRA_CRC_CLMUL 1
#endif

#include <lzma.h>

#include "container/spool_file.h"

namespace vemtra {
namespace {

#ifdef VEMTRA_CRC_CLMUL
// Folding with carry-less multiplication (PCLMULQDQ), after Intel's "Fast
// CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction": four
// 128-bit lanes are folded 64 bytes at a time, then into one lane, then to
// 32 bits by a Barrett reduction. The constants are x^n mod P for the
// reflected polynomial, bit-reflected: k1, k2 fold 512 bits, k3, k4 fold 128,
// k5 folds 64 to 32; mu and P' reduce. `count` is a multiple of 16, at least 64.
#define VEMTRA_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

VEMTRA_CLMUL_TARGET inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Folds `x` by the constant pair `k` onto `onto`.
VEMTRA_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i onto) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                       onto);
}

VEMTRA_CLMUL_TARGET uint32_t CrcFold(const uint8_t* p, int32_t count, uint32_t value) {
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(value)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  p += 64;
  count -= 64;
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  for (; count >= 64; count -= 64, p += 64) {
    x1 = Fold(x1, k1k2, Load(p));
    x2 = Fold(x2, k1k2, Load(p + 16));
    x3 = Fold(x3, k1k2, Load(p + 32));
    x4 = Fold(x4, k1k2, Load(p + 48));
  }
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  x1 = Fold(Fold(Fold(x1, k3k4, x2), k3k4, x3), k3k4, x4);
  for (; count >= 16; count -= 16, p += 16) x1 = Fold(x1, k3k4, Load(p));

  // 128 bits to 64, then to 32 (with k5), then the Barrett reduction.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  __m128i x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, low32), poly, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

// CPUID leaf 1 names PCLMULQDQ (ECX bit 1) and SSE2 (EDX bit 26). Asked
// directly: the compiler's own feature query links in tables several times
// the size of this code.
bool DetectClmul() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}
const bool HasClmul = DetectClmul();
#endif

}  // namespace

uint32_t CrcUpdate(const void* buffer, int32_t count, uint32_t value) {
  if (count <= 0) return value;
  const auto* p = static_cast<const uint8_t*>(buffer);
#ifdef VEMTRA_CRC_CLMUL
  if (count >= 64 && HasClmul) {
    const int32_t folded = count & ~15;
    value = CrcFold(p, folded, value);
    p += folded;
    count -= folded;
    if (count == 0) return value;
  }
#endif
  // liblzma's CRC-32 takes and gives the complemented value.
  return ~lzma_crc32(p, static_cast<size_t>(count), ~value);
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
