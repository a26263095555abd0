// The compressed body of a container (format.h): one .xz stream, LZMA2 at
// the strongest preset with a dictionary fitted to the body, the CRC32
// check, one thread, so that the same body always gives the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vemtra::builder {

// The dictionary for a plain body of `plainSize` bytes: not above the
// body's size (but at least format::MinCompressionDictionary), at most
// format::MaxCompressionDictionary, and a size the stream states exactly.
uint32_t CompressionDictionary(uint64_t plainSize);

class BodyCompressor {
 public:
  // `plainSize` is the length of everything that Feed will be given.
  explicit BodyCompressor(uint64_t plainSize);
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
std::vector<uint8_t> CompressBody(std::span<const uint8_t> plain);

}  // namespace vemtra::builder
