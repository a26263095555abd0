// A lock held by one process at a time on a lock file, so that two programs
// never work on one place at once. The system releases it when the process
// ends or dies: a lock file left behind never blocks anyone. While the lock is
// held, the lock file's content is its holder's to read and write: what a
// process that died holding it wrote there is the next holder's to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_handle.h"

namespace vemtra::platform {

enum class LockOutcome {
  Taken,       // this process holds the lock now
  Held,        // another holder has it (in this process too)
  Unwritable,  // the lock file cannot be created: its folder cannot be written
  Failed,      // anything else: a folder or link at the name, a missing folder
};

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Lets go of any lock held, then creates or opens the lock file at `path`
  // (never through a link) and takes its lock without waiting.
  LockOutcome Take(const std::string& path);
  // Lets the lock go; deletes the lock file first unless `keepFile`.
  void Release(bool keepFile = false);
  bool IsHeld() const { return handle_.IsValid(); }
  // Whether the held lock file can be written (a lock file of another user is
  // held read-only).
  bool IsWritable() const { return IsHeld() && writable_; }

  // The held lock file's content, at most `limit` bytes from its start;
  // nothing when it cannot be read.
  std::optional<std::string> ReadContent(size_t limit);
  // Adds `text` at the end of the held lock file, handed to the system before
  // it returns (a process that dies later loses none of it); false when it
  // cannot be written.
  bool Append(std::string_view text);
  // Empties the held lock file; false when it cannot be written.
  bool Clear();

 private:
  UniqueHandle handle_;
  bool writable_ = false;
  int64_t size_ = 0;
  std::string path_;
};

}  // namespace vemtra::platform
