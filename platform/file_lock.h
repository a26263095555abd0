// A lock held by one process at a time on a lock file, so that two programs
// never work on one place at once. The system releases it when the process
// ends or dies: a lock file left behind never blocks anyone.
#pragma once

#include <string>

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
  // Deletes the lock file and lets the lock go.
  void Release();
  bool IsHeld() const { return handle_.IsValid(); }

 private:
  UniqueHandle handle_;
  std::string path_;
};

}  // namespace vemtra::platform
