#include "builder/encoder/compressed_size.h"

#include <lzma.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

namespace vemtra::builder {
namespace {

constexpr uint32_t FastPreset = 0;
constexpr uint32_t MinDictionary = 4096;
// A block whose bytes are spread this evenly (bits per byte) is random to
// LZMA too, and costs it most: LZMA codes such bytes one by one, at a
// third of its usual speed. It is counted at its own size instead.
constexpr size_t NoiseBlock = 1 << 16;
constexpr double NoiseBits = 7.98;

bool IsNoise(std::span<const uint8_t> block) {
  std::array<uint32_t, 256> count{};
  for (const uint8_t b : block) ++count[b];
  const double n = static_cast<double>(block.size());
  double bits = 0;
  for (const uint32_t c : count)
    if (c != 0) bits -= c * std::log2(c / n);
  return bits >= NoiseBits * n;
}

// An LZMA2 raw encoder, freed on every path.
class Encoder {
 public:
  explicit Encoder(uint64_t inputSize) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, FastPreset)) throw std::runtime_error("lzma: no such preset");
    // A dictionary no larger than the input keeps the encoder's memory in
    // proportion to it.
    uint32_t dictionary = MinDictionary;
    while (dictionary < inputSize && dictionary < options.dict_size) dictionary *= 2;
    options.dict_size = std::min(dictionary, options.dict_size);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("lzma: cannot start the encoder");
  }
  ~Encoder() { lzma_end(&stream); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Feeds `bytes` (the last part with `finish`); returns what came out.
  int64_t Feed(std::span<const uint8_t> bytes, bool finish) {
    if (bytes.empty() && !finish) return 0;
    stream.next_in = bytes.data();
    stream.avail_in = bytes.size();
    int64_t produced = 0;
    for (;;) {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      const lzma_ret result = lzma_code(&stream, finish ? LZMA_FINISH : LZMA_RUN);
      produced += static_cast<int64_t>(sizeof buffer - stream.avail_out);
      if (result == LZMA_STREAM_END) return produced;
      if (result != LZMA_OK) throw std::runtime_error("lzma: compression failed");
      if (!finish && stream.avail_in == 0) return produced;
    }
  }

 private:
  lzma_stream stream = LZMA_STREAM_INIT;
  uint8_t buffer[1 << 16];
};

}  // namespace

int64_t CompressedStreamBytes(const std::array<std::vector<uint8_t>, format::StreamCount>& streams) {
  uint64_t size = 0;
  for (const auto& stream : streams) size += stream.size();
  Encoder encoder(size);
  int64_t total = 0;
  for (int j = 0; j < format::StreamCount; ++j) {
    const std::span<const uint8_t> stream = streams[j];
    size_t fed = 0;  // the bytes before `fed` are given to the encoder or counted
    for (size_t at = 0; at + NoiseBlock <= stream.size(); at += NoiseBlock) {
      if (!IsNoise(stream.subspan(at, NoiseBlock))) continue;
      total += encoder.Feed(stream.subspan(fed, at - fed), false) + static_cast<int64_t>(NoiseBlock);
      fed = at + NoiseBlock;
    }
    total += encoder.Feed(stream.subspan(fed), j == format::StreamCount - 1);
  }
  return total;
}

}  // namespace vemtra::builder
