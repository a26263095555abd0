// Win32 implementation of the backend interface and the file-system
// functions, with the ANSI functions. Generic Win32 code only.
#include <windows.h>

#include "platform/file_system.h"
#include "platform/io_error.h"
#include "platform/native.h"
#include "platform/registry.h"
#include "platform/win32/scoped_handle.h"

namespace vemtra::platform {
namespace native {

bool FailsInjected(NativeCall kind) {
  int code = 0;
  if (!fault_detail::Hit(kind, code)) return false;
  ::SetLastError(static_cast<DWORD>(code));
  return true;
}

namespace {
// A system call's result: false, with the system's code in `error`, when it failed.
bool Succeeded(BOOL ok, int& error) {
  if (ok) return true;
  error = static_cast<int>(::GetLastError());
  return false;
}
}  // namespace

Handle Open(const std::string& nativePath, OpenMode mode, int& error, int64_t& size) {
  size = -1;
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
    return ::CreateFileA(nativePath.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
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

std::string SystemErrorText(int code) {
  char text[512];
  DWORD length = code <= 0
                     ? 0
                     : ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
    --length;
  return std::string(text, length);
}

int DefaultFaultCode() { return ERROR_IO_DEVICE; }

namespace {
using native::SystemCall;

DWORD Attributes(const std::string& path) { return ::GetFileAttributesA(path.c_str()); }
}  // namespace

bool FolderExists(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFolder(const std::string& path) {
  return SystemCall(NativeCall::CreateFolder, FALSE,
                    [&] { return ::CreateDirectoryA(path.c_str(), nullptr); });
}

std::optional<std::vector<FolderEntry>> ReadFolder(const std::string& path) {
  std::vector<FolderEntry> entries;
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':')
    pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data;
  const win32::ScopedFindHandle find(SystemCall(NativeCall::ListFolder, INVALID_HANDLE_VALUE,
                                                [&] { return ::FindFirstFileA(pattern.c_str(), &data); }));
  if (!find.IsValid()) {
    // A drive's root lists no "." or "..": empty, it matches nothing.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND && FolderExists(path)) return entries;
    return std::nullopt;
  }
  do {
    entries.push_back({data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileA(find.Get(), &data));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return entries;
}

bool RemoveFile(const std::string& path) {
  return SystemCall(NativeCall::Delete, FALSE, [&] { return ::DeleteFileA(path.c_str()); });
}

bool DeleteFolder(const std::string& path) {
  return SystemCall(NativeCall::DeleteFolder, FALSE, [&] { return ::RemoveDirectoryA(path.c_str()); });
}

bool RenameFile(const std::string& from, const std::string& to) {
  return SystemCall(NativeCall::Rename, FALSE, [&] { return ::MoveFileA(from.c_str(), to.c_str()); });
}

std::string SystemTempPath() {
  char buffer[MAX_PATH];
  const DWORD n = ::GetTempPathA(MAX_PATH, buffer);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(buffer, n);
}

std::string ModulePath() {
  char buffer[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(buffer, n);
}

bool SetDosTimeOfPath(const std::string& path, uint32_t dosDateTime) {
  // Setting a time needs a handle with that right; a read-only one refuses it.
  win32::ScopedFileHandle h(SystemCall(NativeCall::Open, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }));
  if (!h.IsValid()) return false;
  int error = 0;
  const bool ok = native::SetDosTime(reinterpret_cast<native::Handle>(h.Get()), dosDateTime, error);
  // Closed as a counted call: a close that fails fails the setting.
  return native::Close(reinterpret_cast<native::Handle>(h.Release()), error) && ok;
}

std::optional<uint32_t> DosTimeOfPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // The local time of that moment, with the offset of its own date and year
  // (as POSIX localtime gives it): FileTimeToLocalFileTime would take the
  // offset in force now, an hour off for a summer file read in winter.
  SYSTEMTIME utc, local;
  TIME_ZONE_INFORMATION zone;
  FILETIME localTime;
  WORD date, time;
  if (!::FileTimeToSystemTime(&data.ftLastWriteTime, &utc) ||
      !::GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) ||
      !::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local) ||
      !::SystemTimeToFileTime(&local, &localTime) || !::FileTimeToDosDateTime(&localTime, &date, &time))
    return std::nullopt;
  return (static_cast<uint32_t>(date) << 16) | time;
}

std::optional<FileStamp> StampOfPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const auto wide = [](DWORD high, DWORD low) { return static_cast<int64_t>(uint64_t{high} << 32 | low); };
  return FileStamp{wide(data.nFileSizeHigh, data.nFileSizeLow),
                   wide(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime), 0};
}

int64_t StampTicksPerSecond() { return 10'000'000; }

namespace {
// A handle for looking at a file or folder itself (what a link leads to),
// opened without any right.
win32::ScopedFileHandle OpenForQuery(const std::string& path) {
  return win32::ScopedFileHandle(::CreateFileA(path.c_str(), 0,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}
}  // namespace

std::optional<uint32_t> FilePermissions(const std::string&) { return std::nullopt; }

bool SetFilePermissions(const std::string&, uint32_t) { return false; }

PathKind KindOfPath(const std::string& path, bool followLinks) {
  const DWORD a = ::GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && !followLinks) return PathKind::Symlink;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Whether the link leads anywhere: open what it names.
    if (!OpenForQuery(path).IsValid()) return PathKind::Missing;
  }
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

std::string CanonicalPath(const std::string& path) {
  const win32::ScopedFileHandle h = OpenForQuery(path);
  if (!h.IsValid()) return {};
  char buffer[MAX_PATH];
  const DWORD n = ::GetFinalPathNameByHandleA(h.Get(), buffer, MAX_PATH, FILE_NAME_NORMALIZED);
  return n == 0 || n >= MAX_PATH ? std::string() : std::string(buffer, n);
}

bool SameFileOrFolder(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  const win32::ScopedFileHandle ha = OpenForQuery(a), hb = OpenForQuery(b);
  return ha.IsValid() && hb.IsValid() && ::GetFileInformationByHandle(ha.Get(), &ia) &&
         ::GetFileInformationByHandle(hb.Get(), &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::optional<FileIdentity> IdentityOfFile(const std::string& path, bool& refused) {
  // The open is the query's counted step: a handle opened for no access
  // takes its information.
  const win32::ScopedFileHandle h(SystemCall(NativeCall::Identity, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }));
  refused = false;
  if (!h.IsValid()) {
    const DWORD e = ::GetLastError();
    refused = e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_INVALID_NAME;
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.Get(), &info)) {
    refused = true;
    return std::nullopt;
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

size_t PathRoomLeft(const std::string& path) {
  // With no buffer, the length the full path needs, its final NUL included.
  const DWORD needed = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  return needed == 0 || needed > MAX_PATH ? 0 : MAX_PATH - needed;
}

bool MoveFileTo(const std::string& from, const std::string& to, bool replace) {
  const DWORD a = Attributes(from);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  return SystemCall(NativeCall::Rename, FALSE,
                    [&] { return ::MoveFileExA(from.c_str(), to.c_str(), flags); });
}

void FlushFolder(const std::string& folder) {
  // FlushFileBuffers asks for write access; a folder opens only with
  // FILE_FLAG_BACKUP_SEMANTICS. The open is the flush's counted step: what
  // follows fails as silently.
  const win32::ScopedFileHandle h(SystemCall(NativeCall::FlushFolder, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileA(folder.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }));
  if (h.IsValid()) ::FlushFileBuffers(h.Get());
}

std::optional<bool> IsReadOnly(const std::string& path) {
  const DWORD a = Attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return (a & FILE_ATTRIBUTE_READONLY) != 0;
}

bool SetReadOnly(const std::string& path, bool readOnly) {
  const DWORD a = Attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  DWORD wanted = readOnly ? a | FILE_ATTRIBUTE_READONLY : a & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  return SystemCall(NativeCall::SetAttributes, FALSE,
                    [&] { return ::SetFileAttributesA(path.c_str(), wanted); });
}

bool LeadsInside(const std::string& path, const std::string& folder) {
  const std::string real = CanonicalPath(path), realFolder = CanonicalPath(folder);
  if (real.empty() || realFolder.empty() || real.size() < realFolder.size()) return false;
  // Names differ in case only where the file system keeps case apart, which
  // Windows' own does not.
  if (::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, real.c_str(), static_cast<int>(realFolder.size()),
                       realFolder.c_str(), static_cast<int>(realFolder.size())) != CSTR_EQUAL)
    return false;
  return real.size() == realFolder.size() || realFolder.back() == '\\' || real[realFolder.size()] == '\\';
}

char NativeSeparator() { return '\\'; }

std::string NativePath(const std::string& path) { return path; }

namespace {
std::optional<std::string> ReadRegistryValueInView(const std::string& keyPath, const std::string& valueName,
                                                   REGSAM view) {
  win32::ScopedRegistryKey key;
  // Querying values is all this needs; wider rights fail for ordinary users.
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE | view, key.Receive()) !=
      ERROR_SUCCESS)
    return std::nullopt;
  char buffer[1001];
  DWORD size = sizeof buffer;
  if (::RegQueryValueExA(key.Get(), valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                         &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::string text(buffer, size);
  return text.substr(0, text.find('\0'));
}
}  // namespace

std::optional<std::string> ReadMachineRegistryValue(const std::string& keyPath,
                                                    const std::string& valueName) {
  // The format's appliers were 32-bit programs, which read the 32-bit view, where 32-bit installers
  // write: it comes first for both builds, so the 64-bit applier finds what they found. Then the
  // 64-bit view, where 64-bit installers write. 32-bit Windows has one view and ignores both flags.
  for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
    if (std::optional<std::string> value = ReadRegistryValueInView(keyPath, valueName, view)) return value;
  return std::nullopt;
}

}  // namespace vemtra::platform
