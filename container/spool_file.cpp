#include "container/spool_file.h"

#include <algorithm>
#include <array>
#include <utility>

#include "container/compressed_body.h"
#include "container/format.h"
#include "core/unicode_text.h"
#include "messages/errors.h"
#include "platform/file_system.h"
#include "platform/free_space.h"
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
// The container could not be read, the spool not written: with the system's reason.
Error ContainerReadFailed() { return InternalError(InternalCode::ContainerRead, platform::LastIoRefusal()); }
Error SpoolWriteFailed() { return InternalError(InternalCode::SpoolWrite, platform::LastIoRefusal()); }

Error CopyToSpool(PatchRun& run, int64_t length) {
  std::array<uint8_t, SpoolCopyPieceSize> buffer;
  for (int64_t rest = length; rest > 0;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(rest, SpoolCopyPieceSize));
    if (!ReadBlock(run.ContainerFile, buffer.data(), piece)) return ContainerReadFailed();
    if (!WriteBlock(run.SpoolFile.File, buffer.data(), piece)) return SpoolWriteFailed();
    rest -= piece;
  }
  return Error::Success();
}

}  // namespace

Error SpoolContainerBody(PatchRun& run) {
  OwnedTempFile spool;
  if (!CreateTempFile(run, spool.File, spool.Path))
    return InternalError(InternalCode::SpoolWrite, {platform::LastIoRefusal().Code, run.TempFolder});
  // The earlier spool is no longer read once a new one exists.
  run.SpoolFile = std::move(spool);
  platform::File& container = run.ContainerFile;
  const int64_t rest = run.ContainerEnd - container.Tell();
  if (run.HeaderFlags & format::InternalCompressionFlag) {
    const int64_t trailer = std::min<int64_t>(std::max<int64_t>(rest, 0), format::TrailerSize);
    VEMTRA_TRY(DecodeCompressedBody(run, rest - trailer, platform::AvailableBytes(run.TempFolder)));
    VEMTRA_TRY(CopyToSpool(run, trailer));
  } else {
    VEMTRA_TRY(CopyToSpool(run, rest));
  }
  // The bytes still buffered are writes like the others; a close that fails
  // after them leaves a spool that cannot be read back.
  if (!run.SpoolFile.File.Flush()) return SpoolWriteFailed();
  run.SpoolFile.File.Close();
  if (run.SpoolFile.File.TakeError() != 0) return InternalError(InternalCode::SpoolRead);
  if (!run.SpoolFile.File.Open(run.SpoolFile.Path, platform::OpenMode::Read))
    return InternalError(InternalCode::SpoolRead, platform::LastIoRefusal());
  // The spool was written just now: files written 3 seconds before it (more
  // than any file system's time step) have settled stamps.
  const std::optional<platform::FileStamp> now = platform::StampOfPath(run.SpoolFile.Path);
  run.StampsSettledBefore = now ? now->Written - 3 * platform::StampTicksPerSecond() : 0;
  return Error::Success();
}

Error ReadSpool(PatchRun& run, void* buffer, int32_t count) {
  if (!ReadBlock(run.SpoolFile.File, buffer, count)) return InternalError(InternalCode::SpoolRead);
  return Error::Success();
}

Expected<std::string> ReadShortString(PatchRun& run) {
  uint8_t length = 0;
  VEMTRA_TRY(ReadSpool(run, &length, 1));
  std::string text(length, '\0');
  VEMTRA_TRY(ReadSpool(run, text.data(), length));
  return text;
}

Expected<std::string> ReadName(PatchRun& run) {
  if (!(run.HeaderFlags & format::Utf8NamesFlag)) {
    VEMTRA_TRY_ASSIGN(std::string text, ReadShortString(run));
    return platform::PathTextOfName(std::move(text), false);
  }
  uint8_t field[4];
  VEMTRA_TRY(ReadSpool(run, field, 4));
  const uint32_t length = format::LoadLE32(field);
  if (length > format::MaxNameLength) return MessageError(run, MessageId::PatchCorrupted);
  std::string text(length, '\0');
  VEMTRA_TRY(ReadSpool(run, text.data(), static_cast<int32_t>(length)));
  if (!IsUtf8NameText(text)) return MessageError(run, MessageId::PatchCorrupted);
  return platform::PathTextOfName(std::move(text), true);
}

}  // namespace vemtra
