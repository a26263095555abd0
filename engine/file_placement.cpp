#include "engine/file_placement.h"

#include <array>

#include "container/spool_file.h"
#include "engine/rebuild_file.h"
#include "messages/errors.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra {
namespace {
constexpr int32_t CopyPieceSize = 1024;
}

void DeleteFileQuietly(const std::string& path) { platform::RemoveFile(path); }

void CreateFolders(const PatchRun& run, const std::string& path) {
  std::string prefix;
  for (const char c : path) {
    if (c == '/' || c == '\\') {
      if (!prefix.empty()) platform::CreateFolder(prefix);  // exists, drive part: ignored
      prefix += JoinSeparator(run.Style);
    } else {
      prefix += c;
    }
  }
}

void SetFileDosTime(platform::File& file, uint32_t dosDateTime) { file.SetDosTime(dosDateTime); }

void BackupFile(PatchRun& run, const std::string& path) {
  if (!platform::FileExists(path)) return;
  const std::string backupPath =
      JoinPath(JoinPath(run.DestinationPath, run.BackupFolderName, run.Style), run.Entry.EntryName,
               run.Style);
  CreateFolders(run, backupPath);
  DeleteFileQuietly(backupPath);  // an earlier backup of that name is replaced
  if (!platform::RenameFile(path, backupPath)) RaiseMessage(run, 32);
}

void CopyIntoPlace(PatchRun& run, const std::string& resultPath, const std::string& destinationPath) {
  platform::File result;
  if (!result.Open(resultPath, platform::OpenMode::Read)) {
    platform::ClearIoError();
    RaiseMessage(run, 10);
  }
  const int64_t length = result.Size();
  CreateFolders(run, destinationPath);
  platform::ClearIoError();
  platform::File destination;
  if (!destination.Open(destinationPath, platform::OpenMode::CreateTruncate)) {
    platform::ClearIoError();
    RaiseMessage(run, 11);
  }
  std::array<uint8_t, CopyPieceSize> buffer;
  for (int64_t done = 0; done < length;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(length - done, CopyPieceSize));
    if (!ReadBlock(result, buffer.data(), piece) || !WriteBlock(destination, buffer.data(), piece))
      RaiseMessage(run, 9);
    done += piece;
  }
  // The last bytes must reach the file before the time is set, or writing
  // them would move the time again.
  if (!destination.Flush()) {
    platform::ClearIoError();
    RaiseMessage(run, 9);
  }
  SetFileDosTime(destination, run.Entry.NewFileTime);
  destination.Close();
  result.Close();
  if (platform::TakeIoError() != 0) RaiseMessage(run, 9);
}

void WriteEmbeddedFile(PatchRun& run, bool testOnly) {
  platform::ClearIoError();
  uint8_t header[format::EmbeddedFileHeaderSize];
  ReadSpool(run, header, sizeof header);
  const int32_t length = static_cast<int32_t>(format::LoadLE32(header));
  const uint32_t fileTime = format::LoadLE32(header + 4);
  // A negative length would move the spool back onto entries already read
  // and make the pass read them again without end.
  if (length < 0) RaiseMessage(run, 0);
  if (testOnly) {
    run.SpoolFile.File.Seek(run.SpoolFile.File.Tell() + length);
    return;
  }
  const std::string& path = run.Entry.EmbeddedOutputPath;
  const auto permissions = platform::FilePermissions(path);
  BackupFile(run, path);
  CreateFolders(run, path);
  platform::File file;
  if (!WriteSpoolBytesToFile(run, length, file, path)) RaiseMessage(run, 9);
  // The file is open for reading only now, which does not allow setting its
  // time: the time is set through a handle opened for that.
  file.Close();
  platform::ClearIoError();
  platform::SetDosTimeOfPath(path, fileTime);
  if (permissions) platform::SetFilePermissions(path, *permissions);
}

}  // namespace vemtra
