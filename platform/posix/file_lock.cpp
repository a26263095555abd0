// POSIX implementation of the file lock: flock on the lock file. Generic
// POSIX code only.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra::platform {
namespace {

// The holder deletes the lock file before it lets go, so a lock taken on a
// file that no longer has the name locks nothing: this many fresh tries.
constexpr int NameChangeTries = 10;

int OpenLockFile(const std::string& native, int& error, bool& writable) {
  const int flags = O_CLOEXEC | O_NOFOLLOW;
  if (NativeCallFails(NativeCall::Open)) {
    error = InjectedFaultError;
    return -1;
  }
  int fd = ::open(native.c_str(), flags | O_RDWR | O_CREAT, 0666);
  writable = fd >= 0;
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
    bool writable = false;
    const int fd = OpenLockFile(native, error, writable);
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
    struct stat st;
    if (StillNamed(fd, native) && ::fstat(fd, &st) == 0) {
      handle_ = fd;
      writable_ = writable;
      size_ = st.st_size;
      path_ = native;
      return LockOutcome::Taken;
    }
    ::close(fd);
  }
  return LockOutcome::Failed;
}

void FileLock::Release(bool keepFile) {
  if (handle_ == -1) return;
  // Deleted while still locked: whoever opened the old file finds it gone.
  // A lock file left behind blocks no one; a failing close lets go of the handle all the same.
  if (!keepFile && !NativeCallFails(NativeCall::Delete)) ::unlink(path_.c_str());
  NativeCallFails(NativeCall::Close);
  ::close(static_cast<int>(handle_));
  handle_ = -1;
  path_.clear();
}

}  // namespace vemtra::platform

namespace vemtra::platform {

std::optional<std::string> FileLock::ReadContent(size_t limit) {
  if (handle_ == -1) return std::nullopt;
  if (size_ == 0) return std::string();
  if (NativeCallFails(NativeCall::Read)) return std::nullopt;
  std::string text(static_cast<size_t>(std::min<int64_t>(size_, static_cast<int64_t>(limit))), '\0');
  for (size_t done = 0; done < text.size();) {
    const ssize_t n =
        ::pread(static_cast<int>(handle_), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) {
      text.resize(done);
      break;
    }
    done += static_cast<size_t>(n);
  }
  return text;
}

bool FileLock::Append(std::string_view text) {
  if (!IsWritable()) return false;
  if (NativeCallFails(NativeCall::Write)) {
    RecordIoError(InjectedFaultError, path_);
    return false;
  }
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), text.data() + done, text.size() - done,
                               static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      RecordIoError(n < 0 ? errno : EIO, path_);
      return false;
    }
    done += static_cast<size_t>(n);
    size_ += n;
  }
  return true;
}

bool FileLock::Clear() {
  if (!IsWritable() || NativeCallFails(NativeCall::Write) || ::ftruncate(static_cast<int>(handle_), 0) != 0)
    return false;
  size_ = 0;
  return true;
}

}  // namespace vemtra::platform
