// Files: open, create, read, write, seek, size, close; RAII.
//
// Paths are the system's own path texts; on POSIX a backslash is a separator
// and is turned into "/" at this boundary. The file buffers underneath the
// small transfers of its callers: results and recorded errors are the same
// as without the buffer, and a read sees every byte written before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

  // Closes any file held, then opens `path`. On failure records the error and
  // returns false; the File is then closed.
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
  // Flush, then waits until the system has the content on the disk (fsync,
  // FlushFileBuffers), so that a rename after it never names a file whose
  // bytes a crash can still lose. False (recorded) on failure.
  bool SyncToDisk();

  // Sets the last-write time from an MS-DOS date (high 16 bits) and time
  // (low 16 bits) taken as local time. The file must be open for writing.
  // False when the value or the setting fails; nothing is recorded.
  bool SetDosTime(uint32_t dosDateTime);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vemtra::platform
