#include "container/compressed_body.h"

#include <algorithm>
#include <memory>

#include <lzma.h>

#include "container/format.h"
#include "container/spool_file.h"
#include "platform/free_space.h"
#include "platform/io_error.h"

namespace vemtra {
namespace {

constexpr const char* CompressionNotSupported = "Internal compression not supported in this version!";
// The pieces of a block's decoding, in and out.
constexpr size_t DecodePieceSize = 1 << 16;

Error NotSupported() { return TextError(CompressionNotSupported); }
Error Corrupted(const PatchRun& run) { return MessageError(run, MessageId::PatchCorrupted); }

// What a liblzma result other than progress means for the container.
Error DecodeFailure(const PatchRun& run, lzma_ret result) {
  switch (result) {
    case LZMA_OPTIONS_ERROR:      // a filter or option this decoder lacks
    case LZMA_UNSUPPORTED_CHECK:  // another check
      return NotSupported();
    case LZMA_MEM_ERROR: return InternalError(InternalCode::SpoolWrite);
    default:  // LZMA_DATA_ERROR, LZMA_BUF_ERROR (cut short), LZMA_MEMLIMIT_ERROR (an index past the limit)
      return Corrupted(run);
  }
}

Error ReadContainer(PatchRun& run, uint8_t* buffer, int32_t count) {
  if (!ReadBlock(run.ContainerFile, buffer, count))
    return InternalError(InternalCode::ContainerRead, platform::LastIoRefusal());
  return Error::Success();
}
Error ReadContainerAt(PatchRun& run, int64_t position, uint8_t* buffer, int32_t count) {
  run.ContainerFile.Seek(position);
  return ReadContainer(run, buffer, count);
}

// liblzma's coder state, freed on every path.
struct Coder {
  lzma_stream stream = LZMA_STREAM_INIT;
  Coder() = default;
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;
  ~Coder() { lzma_end(&stream); }
};

struct IndexDeleter {
  void operator()(lzma_index* index) const { lzma_index_end(index, nullptr); }
};
using Index = std::unique_ptr<lzma_index, IndexDeleter>;

// A block header's filter chain, whose options liblzma allocates.
struct BlockFilters {
  lzma_filter chain[LZMA_FILTERS_MAX + 1];
  BlockFilters() { std::fill(std::begin(chain), std::end(chain), lzma_filter{LZMA_VLI_UNKNOWN, nullptr}); }
  BlockFilters(const BlockFilters&) = delete;
  BlockFilters& operator=(const BlockFilters&) = delete;
  ~BlockFilters() { lzma_filters_free(chain, nullptr); }
};

// Feeds `length` bytes of the container from its position to `coder` in
// pieces, and hands each piece of output to `take`, until the coder ends its
// stream with all input taken; a failure of `take` ends it.
template <typename Take>
Error RunCoder(PatchRun& run, Coder& coder, int64_t length, Take take) {
  const auto in = std::make_unique<uint8_t[]>(DecodePieceSize);
  const auto out = std::make_unique<uint8_t[]>(DecodePieceSize);
  lzma_stream& stream = coder.stream;
  int64_t rest = length;
  for (;;) {
    if (stream.avail_in == 0 && rest > 0) {
      const auto piece = static_cast<int32_t>(std::min<int64_t>(rest, DecodePieceSize));
      VEMTRA_TRY(ReadContainer(run, in.get(), piece));
      stream.next_in = in.get();
      stream.avail_in = static_cast<size_t>(piece);
      rest -= piece;
    }
    stream.next_out = out.get();
    stream.avail_out = DecodePieceSize;
    const lzma_ret result = lzma_code(&stream, rest > 0 ? LZMA_RUN : LZMA_FINISH);
    VEMTRA_TRY(take(out.get(), DecodePieceSize - stream.avail_out));
    if (result == LZMA_OK) continue;
    if (result != LZMA_STREAM_END) return DecodeFailure(run, result);
    // The next part of the stream must follow at once.
    if (stream.avail_in != 0 || rest != 0) return Corrupted(run);
    return Error::Success();
  }
}

// The stream header: the format's magic (else no stream this decoder
// reads), the CRC32 check.
Expected<lzma_stream_flags> ReadStreamHeader(PatchRun& run, int64_t start, int64_t length) {
  uint8_t header[LZMA_STREAM_HEADER_SIZE];
  const auto got = static_cast<int32_t>(std::min<int64_t>(length, LZMA_STREAM_HEADER_SIZE));
  VEMTRA_TRY(ReadContainerAt(run, start, header, got));
  if (got < static_cast<int32_t>(format::XzStreamMagic.size()) ||
      !std::equal(format::XzStreamMagic.begin(), format::XzStreamMagic.end(), header))
    return NotSupported();
  if (length < 2 * LZMA_STREAM_HEADER_SIZE) return Corrupted(run);
  lzma_stream_flags flags;
  const lzma_ret result = lzma_stream_header_decode(&flags, header);
  if (result != LZMA_OK) return DecodeFailure(run, result);
  if (flags.check != LZMA_CHECK_CRC32) return NotSupported();
  return flags;
}

// The footer at the stream's very end, and the index it leads to. The
// stream is the whole body: no padding, nothing after it.
Expected<Index> ReadIndex(PatchRun& run, int64_t start, int64_t length,
                          const lzma_stream_flags& headerFlags) {
  uint8_t footer[LZMA_STREAM_HEADER_SIZE];
  VEMTRA_TRY(ReadContainerAt(run, start + length - LZMA_STREAM_HEADER_SIZE, footer, LZMA_STREAM_HEADER_SIZE));
  lzma_stream_flags flags;
  if (lzma_stream_footer_decode(&flags, footer) != LZMA_OK ||
      lzma_stream_flags_compare(&headerFlags, &flags) != LZMA_OK ||
      flags.backward_size > static_cast<uint64_t>(length - 2 * LZMA_STREAM_HEADER_SIZE))
    return Corrupted(run);
  const auto indexSize = static_cast<int64_t>(flags.backward_size);

  Coder coder;
  lzma_index* decoded = nullptr;
  lzma_ret result = lzma_index_decoder(&coder.stream, &decoded, format::DecoderMemoryLimit);
  if (result != LZMA_OK) return DecodeFailure(run, result);
  run.ContainerFile.Seek(start + length - LZMA_STREAM_HEADER_SIZE - indexSize);
  Error coded = RunCoder(run, coder, indexSize, [](const uint8_t*, size_t) { return Error::Success(); });
  Index index(decoded);  // set once the index is decoded, whatever follows it
  if (coded) return coded;
  // The blocks, the index and the stream's header and footer fill the body.
  if (lzma_index_size(index.get()) != flags.backward_size ||
      lzma_index_file_size(index.get()) != static_cast<uint64_t>(length))
    return Corrupted(run);
  return index;
}

// One block, at the place and with the sizes the index gives it: LZMA2 as
// its only filter, decoded into the spool.
Error DecodeBlock(PatchRun& run, int64_t start, const lzma_index_iter& at) {
  uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
  const int64_t position = start + static_cast<int64_t>(at.block.compressed_file_offset);
  VEMTRA_TRY(ReadContainerAt(run, position, header, 1));
  BlockFilters filters;
  lzma_block block{};
  block.version = 1;
  block.check = LZMA_CHECK_CRC32;
  block.filters = filters.chain;
  block.header_size = lzma_block_header_size_decode(header[0]);
  // A zero size byte starts the index, not a block.
  if (header[0] == 0 || block.header_size > at.block.total_size) return Corrupted(run);
  VEMTRA_TRY(ReadContainer(run, header + 1, static_cast<int32_t>(block.header_size - 1)));
  lzma_ret result = lzma_block_header_decode(&block, nullptr, header);
  if (result != LZMA_OK) return DecodeFailure(run, result);
  // Other filters (x86 or delta before LZMA2, say) are no body the builder
  // writes, whether or not this build's liblzma has them.
  if (filters.chain[0].id != LZMA_FILTER_LZMA2 || filters.chain[1].id != LZMA_VLI_UNKNOWN ||
      static_cast<const lzma_options_lzma*>(filters.chain[0].options)->dict_size >
          format::MaxCompressionDictionary)
    return NotSupported();
  // The decoder stops at, and holds the block to, the index's sizes.
  if (lzma_block_compressed_size(&block, at.block.unpadded_size) != LZMA_OK ||
      (block.uncompressed_size != LZMA_VLI_UNKNOWN && block.uncompressed_size != at.block.uncompressed_size))
    return Corrupted(run);
  block.uncompressed_size = at.block.uncompressed_size;

  Coder coder;
  result = lzma_block_decoder(&coder.stream, &block);
  if (result != LZMA_OK) return DecodeFailure(run, result);
  const auto dataSize = static_cast<int64_t>(at.block.total_size - block.header_size);
  return RunCoder(run, coder, dataSize, [&run](const uint8_t* plain, size_t size) {
    if (!WriteBlock(run.SpoolFile.File, plain, static_cast<int32_t>(size)))
      return InternalError(InternalCode::SpoolWrite, platform::LastIoRefusal());
    return Error::Success();
  });
}

}  // namespace

Error DecodeCompressedBody(PatchRun& run, int64_t length, std::optional<int64_t> spoolRoom) {
  const int64_t start = run.ContainerFile.Tell();
  VEMTRA_TRY_ASSIGN(const lzma_stream_flags flags, ReadStreamHeader(run, start, length));
  VEMTRA_TRY_ASSIGN(const Index index, ReadIndex(run, start, length, flags));

  const uint64_t plainSize = lzma_index_uncompressed_size(index.get());
  if (plainSize > static_cast<uint64_t>(format::MaxPlainBodySize)) return Corrupted(run);
  if (spoolRoom && static_cast<int64_t>(plainSize) + format::TrailerSize > *spoolRoom)
    return InternalError(InternalCode::SpoolWrite, {platform::DiskFullError(), run.TempFolder});

  lzma_index_iter at;
  lzma_index_iter_init(&at, index.get());
  while (!lzma_index_iter_next(&at, LZMA_INDEX_ITER_BLOCK)) VEMTRA_TRY(DecodeBlock(run, start, at));
  run.ContainerFile.Seek(start + length);
  return Error::Success();
}

}  // namespace vemtra
