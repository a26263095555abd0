#include "builder/encoder/compressed_size.h"

#include <lzma.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <vector>

#include "builder/encoder/thread_budget.h"

namespace vemtra::builder {
namespace {

constexpr uint32_t FastPreset = 0;
constexpr uint32_t MinDictionary = 4096;
constexpr uint32_t FarDictionary = 4 << 20;
// A block whose bytes are spread this evenly (bits per byte) is random to
// LZMA too, and costs it most: LZMA codes such bytes one by one, at a
// third of its usual speed. It is counted at its own size instead.
constexpr size_t NoiseBlock = 1 << 16;
constexpr double NoiseBits = 7.98;
// A stream's last, shorter block from this size is judged so too, against
// a threshold lowered by what its fewer bytes take from the entropy
// measured of even bytes (about 255 / (2 n ln 2) bits a byte for n bytes,
// beyond what a whole block's take): the compressed file at the end of a
// small pair otherwise costs each candidate its slowest compression.
constexpr size_t ShortNoiseBlock = 4 << 10;
// The streams are compressed in pieces of this size, each on its own (on
// threads of their own where the budget gives them): far beyond the fast
// preset's dictionary, they lose next to nothing by it.
constexpr uint64_t ChunkBytes = 4 << 20;
// An estimate compresses the streams of every SampleEvery-th window of a
// new file of at least SampleFrom windows, when the streams hold at least
// SampleFromBytes: smaller ones cost little to compress whole, and the
// changes of a small delta lie in few windows, which a sample may miss.
constexpr size_t SampleFrom = 8;
constexpr size_t SampleEvery = 4;
constexpr uint64_t SampleFromBytes = 256 << 10;

double ShortfallBits(size_t bytes) { return 255 / (2 * static_cast<double>(bytes) * std::log(2.0)); }

bool IsNoise(std::span<const uint8_t> block) {
  std::array<uint32_t, 256> count{};
  for (const uint8_t b : block) ++count[b];
  const double n = static_cast<double>(block.size());
  double bits = 0;
  for (const uint32_t c : count)
    if (c != 0) bits -= c * std::log2(c / n);
  return bits >= (NoiseBits - ShortfallBits(block.size()) + ShortfallBits(NoiseBlock)) * n;
}

// Streams for estimates of the fast preset, kept from one estimate to the
// next until the process ends: started again with buffers of the same size,
// liblzma reuses them instead of allocating them anew (a hash table of
// 256 KiB at the least, more than a small file's estimate costs otherwise).
// An encoder takes a free one, or a new one when none is free, and hands it
// back: the pool holds as many as estimates ran at once.
struct EndStream {
  void operator()(lzma_stream* stream) const {
    lzma_end(stream);
    delete stream;
  }
};
using KeptStream = std::unique_ptr<lzma_stream, EndStream>;

class StreamPool {
 public:
  KeptStream Take() {
    {
      const std::lock_guard lock(mutex);
      if (!free.empty()) {
        KeptStream stream = std::move(free.back());
        free.pop_back();
        return stream;
      }
    }
    return KeptStream(new lzma_stream(LZMA_STREAM_INIT));
  }
  void Give(KeptStream stream) {
    const std::lock_guard lock(mutex);
    free.push_back(std::move(stream));
  }

 private:
  std::mutex mutex;
  std::vector<KeptStream> free;
};

StreamPool& Pool() {
  static StreamPool pool;
  return pool;
}

// An LZMA2 raw encoder, freed (or handed back to the pool) on every path.
class Encoder {
 public:
  // With `far`, a larger dictionary and a finder of 4-byte matches, on a
  // stream of its own (its buffers are large: not kept).
  explicit Encoder(uint64_t inputSize, bool far = false) {
    if (!far) {
      kept = Pool().Take();
      stream = kept.get();
    }
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, FastPreset)) throw std::runtime_error("lzma: no such preset");
    if (far) {
      options.dict_size = FarDictionary;
      options.mf = LZMA_MF_HC4;
    }
    // A dictionary no larger than the input keeps the encoder's memory in
    // proportion to it.
    uint32_t dictionary = MinDictionary;
    while (dictionary < inputSize && dictionary < options.dict_size) dictionary *= 2;
    options.dict_size = std::min(dictionary, options.dict_size);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(stream, filters) != LZMA_OK) {
      Release();
      throw std::runtime_error("lzma: cannot start the encoder");
    }
  }
  ~Encoder() { Release(); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Feeds `bytes` (the last part with `finish`); returns what came out.
  int64_t Feed(std::span<const uint8_t> bytes, bool finish) {
    if (bytes.empty() && !finish) return 0;
    stream->next_in = bytes.data();
    stream->avail_in = bytes.size();
    int64_t produced = 0;
    for (;;) {
      stream->next_out = buffer;
      stream->avail_out = sizeof buffer;
      const lzma_ret result = lzma_code(stream, finish ? LZMA_FINISH : LZMA_RUN);
      produced += static_cast<int64_t>(sizeof buffer - stream->avail_out);
      if (result == LZMA_STREAM_END) return produced;
      if (result != LZMA_OK) throw std::runtime_error("lzma: compression failed");
      if (!finish && stream->avail_in == 0) return produced;
    }
  }

 private:
  void Release() {
    if (kept) {
      Pool().Give(std::move(kept));
    } else {
      lzma_end(&own);
    }
  }

  KeptStream kept;
  lzma_stream own = LZMA_STREAM_INIT;
  lzma_stream* stream = &own;
  uint8_t buffer[1 << 16];
};

}  // namespace

namespace {

// The streams back to back in blocks; runs of blocks that are not noise
// form pieces, a new piece every ChunkBytes.
int64_t StreamBytes(const std::array<std::vector<uint8_t>, format::StreamCount>& streams,
                    ThreadBudget* budget) {
  struct Chunk {
    std::vector<std::span<const uint8_t>> pieces;
    uint64_t size = 0;
  };
  std::vector<Chunk> chunks;
  int64_t noise = 0;
  for (int j = 0; j < format::StreamCount; ++j) {
    const std::span<const uint8_t> stream = streams[j];
    for (size_t at = 0; at < stream.size(); at += NoiseBlock) {
      const std::span<const uint8_t> block = stream.subspan(at, std::min(NoiseBlock, stream.size() - at));
      if (block.size() >= ShortNoiseBlock && IsNoise(block)) {
        noise += static_cast<int64_t>(block.size());
        continue;
      }
      if (chunks.empty() || chunks.back().size >= ChunkBytes) chunks.emplace_back();
      chunks.back().pieces.push_back(block);
      chunks.back().size += block.size();
    }
  }
  if (chunks.empty()) chunks.emplace_back();
  std::vector<int64_t> packed(chunks.size(), 0);
  RunTasks(chunks.size(), budget, [&](size_t c) {
    Encoder encoder(chunks[c].size);
    for (size_t p = 0; p < chunks[c].pieces.size(); ++p)
      packed[c] += encoder.Feed(chunks[c].pieces[p], p + 1 == chunks[c].pieces.size());
    if (chunks[c].pieces.empty()) packed[c] = encoder.Feed({}, true);
  });
  int64_t total = noise;
  for (const int64_t bytes : packed) total += bytes;
  return total;
}

}  // namespace

int64_t CompressedStreamBytes(const std::array<std::vector<uint8_t>, format::StreamCount>& streams,
                              ThreadBudget* budget) {
  return StreamBytes(streams, budget);
}

int64_t FarPackedStreamBytes(const std::array<std::vector<uint8_t>, format::StreamCount>& streams) {
  uint64_t size = 0;
  for (const auto& stream : streams) size += stream.size();
  Encoder encoder(size, true);
  int64_t packed = 0;
  for (const auto& stream : streams) packed += encoder.Feed(stream, false);
  return packed + encoder.Feed({}, true);
}

int64_t EstimatedStreamBytes(const std::array<std::vector<uint8_t>, format::StreamCount>& streams,
                             const StreamWindows& windows, ThreadBudget* budget) {
  const size_t count = windows.Starts.empty() ? 0 : windows.Starts.size() - 1;
  uint64_t stored = 0;
  for (const auto& stream : streams) stored += stream.size();
  if (count < SampleFrom || stored < SampleFromBytes) return StreamBytes(streams, budget);
  std::array<std::vector<uint8_t>, format::StreamCount> sample;
  int64_t sampledNew = 0;
  for (size_t w = 0; w < count; w += SampleEvery) {
    sampledNew += std::min(windows.NewSize - static_cast<int64_t>(w) * StreamWindows::WindowLength,
                           StreamWindows::WindowLength);
    for (int j = 0; j < format::StreamCount; ++j) {
      const auto from = streams[j].begin() + windows.Starts[w][j];
      sample[j].insert(sample[j].end(), from, streams[j].begin() + windows.Starts[w + 1][j]);
    }
  }
  return static_cast<int64_t>(static_cast<double>(StreamBytes(sample, budget)) *
                              static_cast<double>(windows.NewSize) / static_cast<double>(sampledNew));
}

}  // namespace vemtra::builder
