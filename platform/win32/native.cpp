// Win32 implementation of the backend interface, with the wide functions
// (wide_text.h), and the system's errors. Generic Win32 code only; the
// file-system functions are in file_system.cpp.
#include <windows.h>

#include "platform/io_error.h"
#include "platform/native.h"
#include "platform/win32/wide_text.h"

namespace vemtra::platform {

using win32::WidePath;

namespace native {

#ifndef VEMTRA_NO_FAULT_SEAM
bool FailsInjected(NativeCall kind) {
  int code = 0;
  if (!fault_detail::Hit(kind, code)) return false;
  ::SetLastError(static_cast<DWORD>(code));
  return true;
}
#endif

namespace {
// A system call's result: false, with the system's code in `error`, when it failed.
bool Succeeded(BOOL ok, int& error) {
  if (ok) return true;
  error = static_cast<int>(::GetLastError());
  return false;
}
}  // namespace

Handle Open(const std::string& nativePath, OpenMode mode, int& error, std::optional<FileStamp>& stamp) {
  stamp.reset();
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ | FILE_SHARE_WRITE, disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::Read: break;
    case OpenMode::CreateTruncate:
      access = GENERIC_READ | GENERIC_WRITE;
      share = FILE_SHARE_READ;
      disposition = CREATE_ALWAYS;
      break;
    case OpenMode::ReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      share = FILE_SHARE_READ;
      break;
    case OpenMode::CreateNew:  // fails on any name that exists, a reparse point included
      access = GENERIC_READ | GENERIC_WRITE;
      share = FILE_SHARE_READ;
      disposition = CREATE_NEW;
      break;
  }
  const HANDLE h = SystemCall(NativeCall::Open, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(WidePath(nativePath).c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  });
  return Succeeded(h != INVALID_HANDLE_VALUE, error) ? reinterpret_cast<Handle>(h) : InvalidHandle;
}

bool Close(Handle handle, int& error) {
  // The handle goes even when the close fails.
  int injected = 0;
  const bool fails = Injected(NativeCall::Close, injected);
  const BOOL result = ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  if (!fails) return Succeeded(result, error);
  error = injected;
  return false;
}

namespace {
OVERLAPPED At(int64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return ov;
}
}  // namespace

int64_t ReadOnce(Handle handle, int64_t offset, void* buffer, int64_t count, int& error) {
  OVERLAPPED ov = At(offset);
  DWORD got = 0;
  if (SystemCall(NativeCall::Read, FALSE, [&] {
        return ::ReadFile(reinterpret_cast<HANDLE>(handle), buffer, static_cast<DWORD>(count), &got, &ov);
      }))
    return got;
  const DWORD e = ::GetLastError();
  if (e == ERROR_HANDLE_EOF) return 0;
  error = static_cast<int>(e);
  return -1;
}

int64_t WriteOnce(Handle handle, int64_t offset, const void* buffer, int64_t count, int& error) {
  OVERLAPPED ov = At(offset);
  DWORD put = 0;
  // A write that moves nothing would never end.
  const BOOL ok = SystemCall(NativeCall::Write, FALSE, [&] {
    return ::WriteFile(reinterpret_cast<HANDLE>(handle), buffer, static_cast<DWORD>(count), &put, &ov);
  });
  // (-1 as a 64-bit value: a DWORD's -1 would be 4 GiB moved.)
  return Succeeded(ok && put > 0, error) ? static_cast<int64_t>(put) : -1;
}

int64_t Size(Handle handle, int& error) {
  LARGE_INTEGER size;
  if (!Succeeded(SystemCall(NativeCall::Size, FALSE,
                            [&] { return ::GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size); }),
                 error))
    return -1;
  return size.QuadPart;
}

bool SyncToDisk(Handle handle, int& error) {
  return Succeeded(SystemCall(NativeCall::Sync, FALSE,
                              [&] { return ::FlushFileBuffers(reinterpret_cast<HANDLE>(handle)); }),
                   error);
}

// Flushing a volume takes a handle of the volume itself, which only an
// administrator may open.
bool SyncFileSystem(Handle, int& error) {
  error = ERROR_NOT_SUPPORTED;
  return false;
}

namespace {
bool DosToUtcFileTime(uint32_t value, FILETIME& utc) {
  FILETIME local;
  return ::DosDateTimeToFileTime(static_cast<WORD>(value >> 16), static_cast<WORD>(value & 0xFFFF), &local) &&
         ::LocalFileTimeToFileTime(&local, &utc);
}
}  // namespace

bool SetDosTime(Handle handle, uint32_t dosDateTime, int& error) {
  FILETIME utc;
  if (!DosToUtcFileTime(dosDateTime, utc)) return false;
  return Succeeded(
      SystemCall(NativeCall::SetTime, FALSE,
                 [&] { return ::SetFileTime(reinterpret_cast<HANDLE>(handle), nullptr, nullptr, &utc); }),
      error);
}

}  // namespace native

bool IsNameTakenError(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

bool IsAccessRefusedError(int code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

// In the paths' code page, like the path it is shown with.
std::string SystemErrorText(int code) {
  wchar_t text[512];
  DWORD length = code <= 0 ? 0
                           : ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                              nullptr, static_cast<DWORD>(code), 0, text, 512, nullptr);
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L'.'))
    --length;
  return win32::Narrowed({text, length}, win32::NarrowCodePage());
}

int DefaultFaultCode() { return ERROR_IO_DEVICE; }

}  // namespace vemtra::platform
