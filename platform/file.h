// Files: open, create, read, write, seek, size, close; RAII.
//
// Paths are the system's own path texts; on POSIX a backslash is a separator
// and is turned into "/" at this boundary. The file buffers underneath the
// small transfers of its callers: results and recorded errors are the same
// as without the buffer, and a read sees every byte written before it.
//
// Each File keeps its own pending error: every failing operation and every
// short transfer records a code there; nothing fails by itself until the
// code is taken (TakeError), so one test reports everything that went wrong
// since the previous one (a seek before the start of a file shows up at the
// next block read, for instance). An error of one File never shows up in
// another's test. Each failure is also recorded as the thread's last refusal
// (io_error.h), where messages find the system's reason.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace vemtra::platform {

enum class OpenMode {
  Read,            // existing file, read-only, shared with other readers and writers
  CreateTruncate,  // created, or truncated when it exists; read and write
  ReadWrite,       // existing file, read and write
  // Created only when no file, folder or link has the name (never following
  // a link), so two programs never both take one name; read and write. The
  // recorded error of a taken name satisfies IsNameTakenError.
  CreateNew,
};

class File {
 public:
  File();
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Closes any file held, then opens `path`: the pending error starts afresh
  // there, so what the file held before left untaken (its close included) is
  // no failure of the new one. On failure records the error and returns
  // false; the File is then closed.
  bool Open(const std::string& path, OpenMode mode);
  bool IsOpen() const;
  // Writes what is buffered and closes. A failing write is recorded.
  void Close();

  // Transfer up to `count` bytes at the current position; return how many
  // moved. Fewer than `count` records ShortTransferError (or the system's
  // error). A count of 0 or less moves nothing.
  int32_t Read(void* buffer, int32_t count);
  int32_t Write(const void* buffer, int32_t count);

  // A position before the start records NegativeSeekError and leaves the
  // position unchanged; one past the end is allowed (reads there fail).
  void Seek(int64_t position);
  int64_t Tell() const;
  // The file's size, buffered writes included; -1 (recorded) on failure.
  // Asked of the system once while nothing is written through this File (a
  // change that another program makes meanwhile is not seen).
  int64_t Size();
  // Writes what is buffered to the system. False (recorded) on failure.
  bool Flush();
  // What StampOfPath tells of the file's path: on POSIX had with the open of
  // a file for reading, without another call; else StampOfPath of the path
  // it was opened by. Nothing when the system will not tell; nothing is
  // recorded. (A File holding bytes not yet written may tell the stamp from
  // before them.)
  std::optional<FileStamp> Stamp();
  // Flush, then waits until the system has the content on the disk (fsync,
  // FlushFileBuffers), so that a rename after it never names a file whose
  // bytes a crash can still lose. False (recorded) on failure.
  bool SyncToDisk();
  // Flush, then waits until the system has the content of every file of the
  // file system that holds this one on the disk (syncfs), reporting its
  // write-back errors since this file was opened: for the files of that file
  // system written since, the same as a SyncToDisk of each. False (recorded)
  // where the system has no such call (Windows, POSIX systems but Linux) or
  // it fails.
  bool SyncFileSystem();

  // Sets the last-write time from an MS-DOS date (high 16 bits) and time
  // (low 16 bits) taken as local time. The file must be open for writing.
  // False when the value or the setting fails; nothing is recorded.
  bool SetDosTime(uint32_t dosDateTime);

  // The first code recorded since the error was last taken or the File
  // opened (0 when none), and clears it. The codes are the system's, or
  // those of io_error.h.
  int TakeError();

 private:
  struct State;
  // Records `code` as pending (unless a code already is) and as the last
  // refusal; with `path`, the file it concerns.
  void Fail(int code);
  void Fail(int code, const std::string& path);

  std::unique_ptr<State> state_;
  int pendingError_ = 0;
};

// A whole file in memory: its bytes, or nullopt when it cannot be opened or
// read, or holds more than `sizeLimit` bytes (LastIoRefusal then has the
// reason: the system's code, or FileTooLargeError).
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, int64_t sizeLimit = INT64_MAX);
// Opens `path` with `mode` and writes `parts` one after another at the end of
// what it holds then (nothing, when it is created or truncated), then closes
// it. False when it cannot be opened or written (LastIoRefusal has why).
bool WriteWholeFile(const std::string& path, std::span<const std::span<const uint8_t>> parts,
                    OpenMode mode = OpenMode::CreateTruncate);
bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes,
                    OpenMode mode = OpenMode::CreateTruncate);

}  // namespace vemtra::platform
