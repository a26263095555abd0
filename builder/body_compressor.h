// The compressed body of a container (format.h): one .xz stream, LZMA2 at
// the strongest preset (longer matches sought) with a dictionary fitted to
// the body, the CRC32 check. A large body is cut into blocks of a fixed size, each compressed
// on its own, so that they are compressed at once on several threads; the
// same body always gives the same bytes, however many threads there are.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "container/format.h"

namespace vemtra::builder {

// The dictionary for a plain body of `plainSize` bytes: not above the
// body's size (but at least format::MinCompressionDictionary), at most
// format::MaxCompressionDictionary, and a size the stream states exactly.
uint32_t CompressionDictionary(uint64_t plainSize);

// The plain bytes of a block. A block starts with an empty dictionary: a
// cut costs what the bytes before it would have saved the bytes after it,
// over a percent on a tree of similar files even with blocks of 32 MiB, so
// only a body that no dictionary could cover whole is cut at all.
inline constexpr uint64_t BodyBlockSize = uint64_t{3} * format::MaxCompressionDictionary;

class BodyCompressor {
 public:
  // `plainSize` is the length of everything that Feed will be given; the
  // blocks are compressed on up to `threads` threads, fewer where their
  // encoders would take more memory than 4 times the body (one always).
  // `blockSize` is BodyBlockSize but in tests.
  explicit BodyCompressor(uint64_t plainSize, int threads = 1, uint64_t blockSize = BodyBlockSize);
  ~BodyCompressor();
  BodyCompressor(const BodyCompressor&) = delete;
  BodyCompressor& operator=(const BodyCompressor&) = delete;

  // Compresses `plain`, appending what is ready to `out`.
  void Feed(std::span<const uint8_t> plain, std::vector<uint8_t>& out);
  // Ends the stream, appending the rest to `out`.
  void Finish(std::vector<uint8_t>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole body compressed at once.
std::vector<uint8_t> CompressBody(std::span<const uint8_t> plain, int threads = 1,
                                  uint64_t blockSize = BodyBlockSize);

}  // namespace vemtra::builder
