// POSIX implementation of the file lock: flock on the lock file. Generic
// POSIX code only.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra::platform {
namespace {

// The holder deletes the lock file before it lets go, so a lock taken on a
// file that no longer has the name locks nothing: this many fresh tries.
constexpr int NameChangeTries = 10;

int OpenLockFile(const std::string& native, int& error) {
  const int flags = O_CLOEXEC | O_NOFOLLOW;
  if (NativeCallFails(NativeCall::Open)) {
    error = InjectedFaultError;
    return -1;
  }
  int fd = ::open(native.c_str(), flags | O_RDWR | O_CREAT, 0666);
  if (fd >= 0) return fd;
  error = errno;
  // A lock file of another user, or on a medium that became read-only: flock
  // needs no write access.
  if (error == EACCES || error == EPERM || error == EROFS) fd = ::open(native.c_str(), flags | O_RDONLY);
  return fd;
}

bool StillNamed(int fd, const std::string& native) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::lstat(native.c_str(), &named) == 0 && S_ISREG(held.st_mode) &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

LockOutcome FileLock::Take(const std::string& path) {
  Release();
  const std::string native = NativePath(path);
  for (int tries = 0; tries < NameChangeTries; ++tries) {
    int error = 0;
    const int fd = OpenLockFile(native, error);
    if (fd < 0) {
      return error == EACCES || error == EPERM || error == EROFS ? LockOutcome::Unwritable
                                                                 : LockOutcome::Failed;
    }
    if (NativeCallFails(NativeCall::Lock)) {
      ::close(fd);
      return LockOutcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int lockError = errno;
      ::close(fd);
      return lockError == EWOULDBLOCK ? LockOutcome::Held : LockOutcome::Failed;
    }
    if (StillNamed(fd, native)) {
      handle_ = fd;
      path_ = native;
      return LockOutcome::Taken;
    }
    ::close(fd);
  }
  return LockOutcome::Failed;
}

void FileLock::Release() {
  if (handle_ == -1) return;
  // Deleted while still locked: whoever opened the old file finds it gone.
  // A lock file left behind blocks no one; a failing close lets go of the handle all the same.
  if (!NativeCallFails(NativeCall::Delete)) ::unlink(path_.c_str());
  NativeCallFails(NativeCall::Close);
  ::close(static_cast<int>(handle_));
  handle_ = -1;
  path_.clear();
}

}  // namespace vemtra::platform
