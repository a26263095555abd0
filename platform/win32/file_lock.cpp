// Win32 implementation of the file lock: the lock file held open without
// sharing. Its holder deletes it after closing it; one that died leaves it,
// with what it wrote there, for the next holder. Generic Win32 code only,
// ANSI functions.
#include <windows.h>

#include <algorithm>

#include "platform/fault_injection.h"
#include "platform/file_lock.h"
#include "platform/io_error.h"

namespace vemtra::platform {

LockOutcome FileLock::Take(const std::string& path) {
  Release();
  // Taking the lock is the open itself.
  if (NativeCallFails(NativeCall::Lock)) return LockOutcome::Failed;
  const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr);
  LARGE_INTEGER size;
  if (h != INVALID_HANDLE_VALUE && ::GetFileSizeEx(h, &size)) {
    handle_ = reinterpret_cast<intptr_t>(h);
    writable_ = true;
    size_ = size.QuadPart;
    path_ = path;
    return LockOutcome::Taken;
  }
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return LockOutcome::Failed;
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

void FileLock::Release(bool keepFile) {
  if (handle_ == -1) return;
  // A failing close lets go of the handle all the same, and the lock file it leaves blocks no one.
  NativeCallFails(NativeCall::Close);
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // Deleted once closed: an applier that opened it in between holds it
  // without sharing, and the deletion fails.
  if (!keepFile && !NativeCallFails(NativeCall::Delete)) ::DeleteFileA(path_.c_str());
  handle_ = -1;
  path_.clear();
}

namespace {
OVERLAPPED At(int64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return ov;
}
}  // namespace

std::optional<std::string> FileLock::ReadContent(size_t limit) {
  if (handle_ == -1) return std::nullopt;
  if (size_ == 0) return std::string();
  if (NativeCallFails(NativeCall::Read)) return std::nullopt;
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  std::string text(static_cast<size_t>(std::min<int64_t>(size_, static_cast<int64_t>(limit))), '\0');
  for (size_t done = 0; done < text.size();) {
    OVERLAPPED ov = At(static_cast<int64_t>(done));
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
    if (!::ReadFile(h, text.data() + done, piece, &n, &ov)) return std::nullopt;
    if (n == 0) {
      text.resize(done);
      break;
    }
    done += n;
  }
  return text;
}

bool FileLock::Append(std::string_view text) {
  if (!IsWritable()) return false;
  if (NativeCallFails(NativeCall::Write)) {
    RecordIoError(InjectedFaultError, path_);
    return false;
  }
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  for (size_t done = 0; done < text.size();) {
    OVERLAPPED ov = At(size_);
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
    if (!::WriteFile(h, text.data() + done, piece, &n, &ov) || n == 0) {
      RecordIoError(n == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT
                                                                : static_cast<int>(::GetLastError()),
                    path_);
      return false;
    }
    done += n;
    size_ += n;
  }
  return true;
}

bool FileLock::Clear() {
  if (!IsWritable() || NativeCallFails(NativeCall::Write)) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) return false;
  size_ = 0;
  return true;
}

}  // namespace vemtra::platform
