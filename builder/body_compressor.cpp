#include "builder/body_compressor.h"

#include <lzma.h>

#include <algorithm>
#include <bit>
#include <string>

#include "builder/build_error.h"
#include "container/format.h"

namespace vemtra::builder {

struct BodyCompressor::State {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~State() { lzma_end(&stream); }
};

namespace {
constexpr size_t OutPiece = 1 << 16;
constexpr uint32_t BodyNiceLength = 128;

[[noreturn]] void RaiseEncoder(lzma_ret result) {
  RaiseBadInput("cannot compress the container (liblzma error " + std::to_string(static_cast<int>(result)) +
                (result == LZMA_MEM_ERROR ? ": out of memory)" : ")"));
}

// Runs the encoder until it has taken all input (or, finishing, has ended
// the stream), appending its output to `out`.
void Code(lzma_stream& stream, lzma_action action, std::vector<uint8_t>& out) {
  for (;;) {
    const size_t at = out.size();
    out.resize(at + OutPiece);
    stream.next_out = out.data() + at;
    stream.avail_out = OutPiece;
    const lzma_ret result = lzma_code(&stream, action);
    out.resize(at + OutPiece - stream.avail_out);
    if (result == LZMA_STREAM_END) return;
    if (result != LZMA_OK) RaiseEncoder(result);
    if (action == LZMA_RUN && stream.avail_in == 0) return;
  }
}
}  // namespace

uint32_t CompressionDictionary(uint64_t plainSize) {
  const auto size = static_cast<uint32_t>(
      std::clamp<uint64_t>(plainSize, format::MinCompressionDictionary, format::MaxCompressionDictionary));
  // The stream states 2^n or 3 * 2^(n-1) bytes, and a decoder allocates what
  // it states: the largest such size that is not above `size`.
  const uint32_t power = std::bit_floor(size);
  const uint32_t between = power + power / 2;
  return between <= size ? between : power;
}

BodyCompressor::BodyCompressor(uint64_t plainSize, int threads, uint64_t blockSize)
    : state_(std::make_unique<State>()) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9)) RaiseEncoder(LZMA_OPTIONS_ERROR);
  // Longer matches than the preset's sought, with the search depth that
  // liblzma fits to them: as small as the extreme setting (nice length 273,
  // depth 512) on our bodies within a tenth of a percent, at 0.6 times its
  // time on a tree of many small files, whose deep searches in a large
  // dictionary grow faster than the body.
  options.nice_len = BodyNiceLength;
  // A dictionary larger than a block would only cost the decoder memory.
  options.dict_size = CompressionDictionary(std::min(plainSize, blockSize));
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // A body within one block takes the encoder of one thread (its stream
  // holds no block sizes, and it keeps no copy of the body); a larger one
  // the threaded encoder, which cuts it at every blockSize bytes whatever
  // its threads: the threads change the time, never the stream.
  if (plainSize <= blockSize) {
    const lzma_ret result = lzma_stream_encoder(&state_->stream, filters, LZMA_CHECK_CRC32);
    if (result != LZMA_OK) RaiseEncoder(result);
    return;
  }
  lzma_mt mt{};
  mt.block_size = blockSize;
  mt.filters = filters;
  mt.check = LZMA_CHECK_CRC32;
  const uint64_t blocks = (plainSize + blockSize - 1) / blockSize;
  mt.threads =
      static_cast<uint32_t>(std::clamp<uint64_t>(static_cast<uint64_t>(std::max(threads, 1)), 1, blocks));
  while (mt.threads > 1 && lzma_stream_encoder_mt_memusage(&mt) > 4 * plainSize) --mt.threads;
  const lzma_ret result = lzma_stream_encoder_mt(&state_->stream, &mt);
  if (result != LZMA_OK) RaiseEncoder(result);
}

BodyCompressor::~BodyCompressor() = default;

void BodyCompressor::Feed(std::span<const uint8_t> plain, std::vector<uint8_t>& out) {
  state_->stream.next_in = plain.data();
  state_->stream.avail_in = plain.size();
  Code(state_->stream, LZMA_RUN, out);
}

void BodyCompressor::Finish(std::vector<uint8_t>& out) { Code(state_->stream, LZMA_FINISH, out); }

std::vector<uint8_t> CompressBody(std::span<const uint8_t> plain, int threads, uint64_t blockSize) {
  BodyCompressor compressor(plain.size(), threads, blockSize);
  std::vector<uint8_t> out;
  compressor.Feed(plain, out);
  compressor.Finish(out);
  return out;
}

}  // namespace vemtra::builder
