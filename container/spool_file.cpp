#include "container/spool_file.h"

#include <algorithm>
#include <array>

#include "container/format.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra {

namespace {
template <typename Buffer, typename Transfer>
bool TransferBlock(Buffer* buffer, int32_t count, Transfer transfer) {
  for (int32_t done = 0; done < count;) {
    const int32_t piece = std::min(count - done, BlockPieceSize);
    transfer(buffer + done, piece);  // a short piece records a pending error
    done += piece;
  }
  return platform::TakeIoError() == 0;
}
}  // namespace

bool ReadBlock(platform::File& file, void* buffer, int32_t count) {
  return TransferBlock(static_cast<uint8_t*>(buffer), count,
                       [&file](uint8_t* p, int32_t n) { file.Read(p, n); });
}

bool WriteBlock(platform::File& file, const void* buffer, int32_t count) {
  return TransferBlock(static_cast<const uint8_t*>(buffer), count,
                       [&file](const uint8_t* p, int32_t n) { file.Write(p, n); });
}

void SpoolContainerBody(PatchRun& run) {
  OwnedTempFile spool;
  if (!CreateTempFile(run, spool.File, spool.Path)) RaiseInternal(35, {platform::LastIoError(), run.TempFolder});
  // The earlier spool is no longer read once a new one exists.
  run.SpoolFile = std::move(spool);
  platform::File& container = run.ContainerFile;
  const int64_t size = run.ContainerEnd;
  const int64_t position = container.Tell();
  if (run.HeaderFlags & format::InternalCompressionFlag)
    RaiseText("Internal compression not supported in this version!");

  std::array<uint8_t, SpoolCopyPieceSize> buffer;
  for (int64_t rest = size - position; rest > 0;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(rest, SpoolCopyPieceSize));
    if (!ReadBlock(container, buffer.data(), piece)) RaiseInternal(99, {platform::LastIoError(), run.ContainerPath});
    if (!WriteBlock(run.SpoolFile.File, buffer.data(), piece))
      RaiseInternal(35, {platform::LastIoError(), run.SpoolFile.Path});
    rest -= piece;
  }
  run.SpoolFile.File.Close();
  run.SpoolFile.File.Open(run.SpoolFile.Path, platform::OpenMode::Read);
}

void ReadSpool(PatchRun& run, void* buffer, int32_t count) {
  if (!ReadBlock(run.SpoolFile.File, buffer, count)) RaiseInternal(98);
}

std::string ReadShortString(PatchRun& run) {
  uint8_t length = 0;
  ReadSpool(run, &length, 1);
  std::string text(length, '\0');
  ReadSpool(run, text.data(), length);
  return text;
}

}  // namespace vemtra
