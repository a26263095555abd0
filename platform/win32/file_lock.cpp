// Win32 implementation of the file lock: the lock file held open without
// sharing, deleted by the system when the handle closes (also when the
// process dies). Generic Win32 code only, ANSI functions.
#include <windows.h>

#include "platform/file_lock.h"
#include "platform/native.h"

namespace vemtra::platform {

LockOutcome FileLock::Take(const std::string& path) {
  Release();
  // Taking the lock is the open itself.
  const HANDLE h = native::SystemCall(NativeCall::Lock, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  });
  if (h != INVALID_HANDLE_VALUE) {
    handle_ = UniqueHandle(reinterpret_cast<UniqueHandle::Value>(h));
    path_ = path;
    return LockOutcome::Taken;
  }
  switch (::GetLastError()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return LockOutcome::Held;
    case ERROR_WRITE_PROTECT: return LockOutcome::Unwritable;
    // Also what a folder or a read-only file at the name gives: only where
    // nothing has the name is it the folder that refuses.
    case ERROR_ACCESS_DENIED:
      return ::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES ? LockOutcome::Unwritable
                                                                           : LockOutcome::Failed;
    default: return LockOutcome::Failed;
  }
}

void FileLock::Release() {
  // A failing close lets go of the handle all the same, and the lock file it leaves blocks no one.
  handle_.Reset();
  path_.clear();
}

}  // namespace vemtra::platform
