#include "container/spool_file.h"

#include <algorithm>
#include <array>

#include "container/format.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra {

void GetTempFolder(PatchRun& run) {
  run.TempFolder = platform::SystemTempPath();
  if (!run.TempFolder.empty() && !IsSeparator(run.TempFolder.back(), run.Style))
    run.TempFolder += JoinSeparator(run.Style);
}

std::string MakeTempName(const PatchRun& run) {
  for (int32_t counter = 0;; ++counter) {
    std::string name = run.TempFolder + "QVX" + IntToDecimal(counter) + ".tmp";
    if (!platform::FileExists(name)) return name;
  }
}

bool CreateTempFile(const PatchRun& run, platform::File& file, std::string& path) {
  // MakeTempName hands out the same free name again after a refused
  // creation, so endless retries could never succeed: the tries are bounded.
  for (int tries = 0; tries < TempCreateTries; ++tries) {
    platform::ClearIoError();
    path = MakeTempName(run);
    if (file.Open(path, platform::OpenMode::CreateTruncate) && platform::TakeIoError() == 0) return true;
  }
  platform::ClearIoError();
  return false;
}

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
  if (!CreateTempFile(run, spool.File, spool.Path)) RaiseInternal(35);
  // The earlier spool is no longer read once a new one exists.
  run.SpoolFile = std::move(spool);
  platform::File& container = run.ContainerFile;
  const int64_t size = container.Size();
  const int64_t position = container.Tell();
  if (run.HeaderFlags & format::InternalCompressionFlag)
    RaiseText("Internal compression not supported in this version!");

  std::array<uint8_t, SpoolCopyPieceSize> buffer;
  for (int64_t rest = size - position; rest > 0;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(rest, SpoolCopyPieceSize));
    if (!ReadBlock(container, buffer.data(), piece)) RaiseInternal(99);
    if (!WriteBlock(run.SpoolFile.File, buffer.data(), piece)) RaiseInternal(35);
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
