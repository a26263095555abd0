// Win32 implementation of the file lock: the lock file held open without
// sharing. Its holder deletes it after closing it; one that died leaves it,
// with what it wrote there, for the next holder. Generic Win32 code only.
#include <windows.h>

#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/native.h"
#include "platform/win32/wide_text.h"

namespace vemtra::platform {

using native::SystemCall;

LockOutcome FileLock::Take(const std::string& path) {
  Release();
  // Taking the lock is the open itself.
  UniqueHandle lockFile(
      reinterpret_cast<UniqueHandle::Value>(SystemCall(NativeCall::Lock, INVALID_HANDLE_VALUE, [&] {
        return ::CreateFileW(win32::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
      })));
  if (lockFile.IsValid()) {
    int error = 0;
    size_ = native::Size(lockFile.Get(), error);
    if (size_ < 0) return LockOutcome::Failed;
    handle_ = std::move(lockFile);
    writable_ = true;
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
      return KindOfPath(path, false) == PathKind::Missing ? LockOutcome::Unwritable : LockOutcome::Failed;
    default: return LockOutcome::Failed;
  }
}

void FileLock::Release(bool keepFile) {
  if (!handle_.IsValid()) return;
  // A failing close lets go of the handle all the same, and the lock file it leaves blocks no one.
  handle_.Reset();
  // Deleted once closed: an applier that opened it in between holds it
  // without sharing, and the deletion fails.
  if (!keepFile)
    SystemCall(NativeCall::Delete, FALSE, [&] { return ::DeleteFileW(win32::WidePath(path_).c_str()); });
  path_.clear();
}

bool FileLock::Clear() {
  if (!IsWritable()) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(handle_.Get());
  if (!SystemCall(NativeCall::Write, FALSE, [&] {
        LARGE_INTEGER start{};
        return ::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
      }))
    return false;
  size_ = 0;
  return true;
}

}  // namespace vemtra::platform
