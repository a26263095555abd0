// POSIX implementation of the file lock: flock on the lock file. Generic
// POSIX code only.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/native.h"

namespace vemtra::platform {
namespace {

using native::SystemCall;

// The holder deletes the lock file before it lets go, so a lock taken on a
// file that no longer has the name locks nothing: this many fresh tries.
constexpr int NameChangeTries = 10;

bool Refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// An open made again when interrupted.
int OpenOnce(const std::string& native, int flags) {
  int fd;
  do {
    fd = SystemCall(NativeCall::Open, -1, [&] { return ::open(native.c_str(), flags, 0666); });
  } while (fd < 0 && errno == EINTR);
  return fd;
}

UniqueHandle OpenLockFile(const std::string& native, int& error, bool& writable) {
  const int flags = O_CLOEXEC | O_NOFOLLOW;
  int fd = OpenOnce(native, flags | O_RDWR | O_CREAT);
  writable = fd >= 0;
  if (fd >= 0) return UniqueHandle(fd);
  error = errno;
  // A lock file of another user, or on a medium that became read-only: flock
  // needs no write access.
  if (Refused(error)) fd = OpenOnce(native, flags | O_RDONLY);
  return UniqueHandle(fd);
}

// The held file's size where `native` still names it.
bool StillNamed(int fd, const std::string& native, int64_t& size) {
  struct stat held, named;
  if (::fstat(fd, &held) != 0 || ::lstat(native.c_str(), &named) != 0 || !S_ISREG(held.st_mode) ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return false;
  size = held.st_size;
  return true;
}

}  // namespace

LockOutcome FileLock::Take(const std::string& path) {
  Release();
  const std::string native = NativePath(path);
  for (int tries = 0; tries < NameChangeTries; ++tries) {
    int error = 0;
    bool writable = false;
    UniqueHandle lockFile = OpenLockFile(native, error, writable);
    if (!lockFile.IsValid()) return Refused(error) ? LockOutcome::Unwritable : LockOutcome::Failed;
    const int fd = static_cast<int>(lockFile.Get());
    if (SystemCall(NativeCall::Lock, -1, [&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0)
      return errno == EWOULDBLOCK ? LockOutcome::Held : LockOutcome::Failed;
    if (StillNamed(fd, native, size_)) {
      handle_ = std::move(lockFile);
      writable_ = writable;
      path_ = native;
      return LockOutcome::Taken;
    }
  }
  return LockOutcome::Failed;
}

void FileLock::Release(bool keepFile) {
  if (!handle_.IsValid()) return;
  // Deleted while still locked: whoever opened the old file finds it gone.
  // A lock file left behind blocks no one; a failing close lets go of the handle all the same.
  if (!keepFile) SystemCall(NativeCall::Delete, -1, [&] { return ::unlink(path_.c_str()); });
  handle_.Reset();
  path_.clear();
}

bool FileLock::Clear() {
  if (!IsWritable() ||
      SystemCall(NativeCall::Write, -1, [&] { return ::ftruncate(static_cast<int>(handle_.Get()), 0); }) != 0)
    return false;
  size_ = 0;
  return true;
}

}  // namespace vemtra::platform
