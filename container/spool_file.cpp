#include "container/spool_file.h"

#include <algorithm>
#include <array>
#include <memory>

#include <lzma.h>

#include "container/format.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra {

namespace {
template <typename Buffer, typename Transfer>
bool TransferBlock(platform::File& file, Buffer* buffer, int32_t count, Transfer transfer) {
  for (int32_t done = 0; done < count;) {
    const int32_t piece = std::min(count - done, BlockPieceSize);
    transfer(buffer + done, piece);  // a short piece records a pending error
    done += piece;
  }
  return file.TakeError() == 0;
}
}  // namespace

bool ReadBlock(platform::File& file, void* buffer, int32_t count) {
  return TransferBlock(file, static_cast<uint8_t*>(buffer), count,
                       [&file](uint8_t* p, int32_t n) { file.Read(p, n); });
}

bool WriteBlock(platform::File& file, const void* buffer, int32_t count) {
  return TransferBlock(file, static_cast<const uint8_t*>(buffer), count,
                       [&file](const uint8_t* p, int32_t n) { file.Write(p, n); });
}

namespace {
constexpr const char* CompressionNotSupported = "Internal compression not supported in this version!";
// The pieces of a compressed body's decoding, in and out.
constexpr size_t DecodePieceSize = 1 << 16;

// The container could not be read, the spool not written: with the system's reason.
[[noreturn]] void RaiseContainerReadFailed() {
  RaiseInternal(InternalCode::ContainerRead, platform::LastIoRefusal());
}
[[noreturn]] void RaiseSpoolWriteFailed() {
  RaiseInternal(InternalCode::SpoolWrite, platform::LastIoRefusal());
}

void CopyToSpool(PatchRun& run, int64_t length) {
  std::array<uint8_t, SpoolCopyPieceSize> buffer;
  for (int64_t rest = length; rest > 0;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(rest, SpoolCopyPieceSize));
    if (!ReadBlock(run.ContainerFile, buffer.data(), piece)) RaiseContainerReadFailed();
    if (!WriteBlock(run.SpoolFile.File, buffer.data(), piece)) RaiseSpoolWriteFailed();
    rest -= piece;
  }
}

// liblzma's decoder state, freed on every path.
struct XzDecoder {
  lzma_stream stream = LZMA_STREAM_INIT;
  XzDecoder() = default;
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;
  ~XzDecoder() { lzma_end(&stream); }
};

// What a liblzma result other than progress means for the container.
[[noreturn]] void RaiseDecodeFailure(const PatchRun& run, lzma_ret result) {
  switch (result) {
    case LZMA_FORMAT_ERROR:       // no .xz stream
    case LZMA_OPTIONS_ERROR:      // a filter or option this decoder lacks
    case LZMA_UNSUPPORTED_CHECK:  // another check
    case LZMA_MEMLIMIT_ERROR:     // a dictionary over the limit
      RaiseText(CompressionNotSupported);
    case LZMA_MEM_ERROR: RaiseInternal(InternalCode::SpoolWrite);
    default:  // LZMA_DATA_ERROR, LZMA_BUF_ERROR (cut short)
      RaiseMessage(run, MessageId::PatchCorrupted);
  }
}

// Decodes the .xz stream of `length` bytes at the container's position into
// the spool; see format.h for what is refused and what is damaged.
void DecodeToSpool(PatchRun& run, int64_t length) {
  platform::File& container = run.ContainerFile;
  const auto in = std::make_unique<uint8_t[]>(DecodePieceSize);
  const auto out = std::make_unique<uint8_t[]>(DecodePieceSize);
  int64_t rest = length;
  auto fill = [&](lzma_stream& stream) {
    const auto piece = static_cast<int32_t>(std::min<int64_t>(rest, DecodePieceSize));
    if (!ReadBlock(container, in.get(), piece)) RaiseContainerReadFailed();
    stream.next_in = in.get();
    stream.avail_in = static_cast<size_t>(piece);
    rest -= piece;
  };

  XzDecoder xz;
  lzma_stream& stream = xz.stream;
  fill(stream);
  if (stream.avail_in < format::XzStreamMagic.size() ||
      !std::equal(format::XzStreamMagic.begin(), format::XzStreamMagic.end(), in.get()))
    RaiseText(CompressionNotSupported);
  lzma_ret result = lzma_stream_decoder(&stream, format::DecoderMemoryLimit, LZMA_TELL_ANY_CHECK);
  if (result != LZMA_OK) RaiseDecodeFailure(run, result);

  int64_t plainSize = 0;
  for (;;) {
    if (stream.avail_in == 0 && rest > 0) fill(stream);
    stream.next_out = out.get();
    stream.avail_out = DecodePieceSize;
    result = lzma_code(&stream, rest > 0 ? LZMA_RUN : LZMA_FINISH);
    const auto produced = static_cast<int32_t>(DecodePieceSize - stream.avail_out);
    plainSize += produced;
    if (plainSize > format::MaxPlainBodySize) RaiseMessage(run, MessageId::PatchCorrupted);
    if (!WriteBlock(run.SpoolFile.File, out.get(), produced)) RaiseSpoolWriteFailed();
    if (result == LZMA_OK) continue;
    if (result == LZMA_GET_CHECK) {
      if (lzma_get_check(&stream) != LZMA_CHECK_CRC32) RaiseText(CompressionNotSupported);
      continue;
    }
    if (result != LZMA_STREAM_END) RaiseDecodeFailure(run, result);
    // The trailer must follow the stream's end at once.
    if (stream.avail_in != 0 || rest != 0) RaiseMessage(run, MessageId::PatchCorrupted);
    return;
  }
}
}  // namespace

void SpoolContainerBody(PatchRun& run) {
  OwnedTempFile spool;
  if (!CreateTempFile(run, spool.File, spool.Path))
    RaiseInternal(InternalCode::SpoolWrite, {platform::LastIoRefusal().Code, run.TempFolder});
  // The earlier spool is no longer read once a new one exists.
  run.SpoolFile = std::move(spool);
  platform::File& container = run.ContainerFile;
  const int64_t rest = run.ContainerEnd - container.Tell();
  if (run.HeaderFlags & format::InternalCompressionFlag) {
    const int64_t trailer = std::min<int64_t>(std::max<int64_t>(rest, 0), format::TrailerSize);
    DecodeToSpool(run, rest - trailer);
    CopyToSpool(run, trailer);
  } else {
    CopyToSpool(run, rest);
  }
  // The bytes still buffered are writes like the others; a close that fails
  // after them leaves a spool that cannot be read back.
  if (!run.SpoolFile.File.Flush()) RaiseSpoolWriteFailed();
  run.SpoolFile.File.Close();
  if (run.SpoolFile.File.TakeError() != 0) RaiseInternal(InternalCode::SpoolRead);
  run.SpoolFile.File.Open(run.SpoolFile.Path, platform::OpenMode::Read);
  // The spool was written just now: files written 3 seconds before it (more
  // than any file system's time step) have settled stamps.
  const std::optional<platform::FileStamp> now = platform::StampOfPath(run.SpoolFile.Path);
  run.StampsSettledBefore = now ? now->Written - 3 * platform::StampTicksPerSecond() : 0;
}

void ReadSpool(PatchRun& run, void* buffer, int32_t count) {
  if (!ReadBlock(run.SpoolFile.File, buffer, count)) RaiseInternal(InternalCode::SpoolRead);
}

std::string ReadShortString(PatchRun& run) {
  uint8_t length = 0;
  ReadSpool(run, &length, 1);
  std::string text(length, '\0');
  ReadSpool(run, text.data(), length);
  return text;
}

}  // namespace vemtra
