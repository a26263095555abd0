// Win32 implementation of the file-system functions and the registry's,
// with the wide functions: each path is converted once, where it is handed
// to the system (wide_text.h). Off the data path: built for size.
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "platform/file_system.h"
#include "platform/native.h"
#include "platform/registry.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/wide_text.h"

namespace vemtra::platform {

using win32::NarrowCodePage;
using win32::Narrowed;
using win32::WidePath;
using win32::WideText;

void UsePathEncoding(PathEncoding encoding) {
  win32::SetNarrowCodePage(encoding == PathEncoding::Utf8 ? CP_UTF8 : CP_ACP);
}

std::string PathTextOfName(std::string text, bool utf8) {
  const UINT from = utf8 ? CP_UTF8 : CP_ACP;
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii || (NarrowCodePage() == CP_UTF8) == utf8) return text;
  const WideText wide(text, from);
  return Narrowed({wide.c_str(), wide.size()}, NarrowCodePage());
}

namespace {
using native::SystemCall;

DWORD Attributes(const std::string& path) {
  // (The one query of attributes: the standard information holds them.)
  WIN32_FILE_ATTRIBUTE_DATA data;
  return ::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)
             ? data.dwFileAttributes
             : INVALID_FILE_ATTRIBUTES;
}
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
                    [&] { return ::CreateDirectoryW(WidePath(path).c_str(), nullptr); });
}

std::optional<std::vector<FolderEntry>> ReadFolder(const std::string& path) {
  std::vector<FolderEntry> entries;
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':')
    pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW data;
  const win32::ScopedFindHandle find(SystemCall(NativeCall::ListFolder, INVALID_HANDLE_VALUE, [&] {
    return ::FindFirstFileW(WidePath(pattern).c_str(), &data);
  }));
  if (!find.IsValid()) {
    // A drive's root lists no "." or "..": empty, it matches nothing.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND && FolderExists(path)) return entries;
    return std::nullopt;
  }
  do {
    entries.push_back({Narrowed(data.cFileName, NarrowCodePage()),
                       (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(find.Get(), &data));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return entries;
}

bool RemoveFile(const std::string& path) {
  return SystemCall(NativeCall::Delete, FALSE, [&] { return ::DeleteFileW(WidePath(path).c_str()); });
}

bool DeleteFolder(const std::string& path) {
  return SystemCall(NativeCall::DeleteFolder, FALSE,
                    [&] { return ::RemoveDirectoryW(WidePath(path).c_str()); });
}

bool RenameFile(const std::string& from, const std::string& to) {
  // What MoveFileW is made of: a file moves to another volume too.
  return SystemCall(NativeCall::Rename, FALSE, [&] {
    return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_COPY_ALLOWED);
  });
}

std::string SystemTempPath() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return {};
  return win32::NarrowedPath(buffer);
}

std::string ModulePath() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return win32::NarrowedPath(buffer);
}

bool SetDosTimeOfPath(const std::string& path, uint32_t dosDateTime) {
  // Setting a time needs a handle with that right; a read-only one refuses it.
  win32::ScopedFileHandle h(SystemCall(NativeCall::Open, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }));
  if (!h.IsValid()) return false;
  int error = 0;
  const bool ok = native::SetDosTime(reinterpret_cast<native::Handle>(h.Get()), dosDateTime, error);
  // Closed as a counted call: a close that fails fails the setting.
  return native::Close(reinterpret_cast<native::Handle>(h.Release()), error) && ok;
}

std::optional<uint32_t> DosTimeOfPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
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
  if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const auto wide = [](DWORD high, DWORD low) { return static_cast<int64_t>(uint64_t{high} << 32 | low); };
  return FileStamp{wide(data.nFileSizeHigh, data.nFileSizeLow),
                   wide(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime), 0};
}

int64_t StampTicksPerSecond() { return 10'000'000; }

namespace {
// A handle for looking at a file or folder itself (what a link leads to),
// opened without any right.
win32::ScopedFileHandle OpenForQuery(const std::string& path) {
  return win32::ScopedFileHandle(::CreateFileW(WidePath(path).c_str(), 0,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}
}  // namespace

bool SetFilePermissions(const std::string&, uint32_t) { return false; }

PathState LookAtPath(const std::string& path) {
  const DWORD a = Attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return {};
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return {PathKind::Symlink, false, std::nullopt};
  if (a & FILE_ATTRIBUTE_DIRECTORY) return {PathKind::Folder, false, std::nullopt};
  return {PathKind::File, (a & FILE_ATTRIBUTE_READONLY) != 0, std::nullopt};
}

PathKind KindOfPath(const std::string& path, bool followLinks) {
  const PathKind kind = LookAtPath(path).Kind;
  if (kind != PathKind::Symlink || !followLinks) return kind;
  // Whether the link leads anywhere: open what it names. A link to a folder
  // has the folder attribute itself.
  if (!OpenForQuery(path).IsValid()) return PathKind::Missing;
  return FolderExists(path) ? PathKind::Folder : PathKind::File;
}

namespace {
// The path with every link resolved, in the "\\?\" form; none when it
// cannot be resolved.
struct ResolvedPath {
  struct Free {
    void operator()(wchar_t* text) const { std::free(text); }
  };
  std::unique_ptr<wchar_t, Free> Text;
  int Size = 0;
};
ResolvedPath WideCanonicalPath(const std::string& path) {
  const win32::ScopedFileHandle h = OpenForQuery(path);
  const DWORD needed =
      h.IsValid() ? ::GetFinalPathNameByHandleW(h.Get(), nullptr, 0, FILE_NAME_NORMALIZED) : 0;
  if (needed == 0) return {};
  ResolvedPath resolved{std::unique_ptr<wchar_t, ResolvedPath::Free>(
      static_cast<wchar_t*>(std::malloc(needed * sizeof(wchar_t))))};
  if (!resolved.Text) return {};
  const DWORD n = ::GetFinalPathNameByHandleW(h.Get(), resolved.Text.get(), needed, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= needed) return {};
  resolved.Size = static_cast<int>(n);
  return resolved;
}
}  // namespace

std::string CanonicalPath(const std::string& path) {
  const ResolvedPath wide = WideCanonicalPath(path);
  return Narrowed({wide.Text.get(), static_cast<size_t>(wide.Size)}, NarrowCodePage());
}

bool SameFileOrFolder(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  const win32::ScopedFileHandle ha = OpenForQuery(a), hb = OpenForQuery(b);
  return ha.IsValid() && hb.IsValid() && ::GetFileInformationByHandle(ha.Get(), &ia) &&
         ::GetFileInformationByHandle(hb.Get(), &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::optional<FileIdentity> IdentityOfFile(const std::string& path, bool& refused, std::optional<uint32_t>*) {
  // The open is the query's counted step: a handle opened for no access
  // takes its information.
  const win32::ScopedFileHandle h(SystemCall(NativeCall::Identity, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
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
  // What the path takes of the wide calls' limit in the long form, its final
  // NUL included. A byte added to the narrow text adds at most one UTF-16
  // unit, so the room in units is room in bytes.
  const WidePath full(path, WidePath::Long);
  const size_t needed = full.size() + 1;
  return needed == 1 || needed > win32::WidePathLimit ? 0 : win32::WidePathLimit - needed;
}

bool MoveFileTo(const std::string& from, const std::string& to, bool replace, MoveSource source) {
  // MOVEFILE_REPLACE_EXISTING refuses to replace a folder.
  const DWORD a = source == MoveSource::Unseen ? Attributes(from) : 0;
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  return SystemCall(NativeCall::Rename, FALSE,
                    [&] { return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), flags); });
}

void FlushFolder(const std::string& folder) {
  // FlushFileBuffers asks for write access; a folder opens only with
  // FILE_FLAG_BACKUP_SEMANTICS. The open is the flush's counted step: what
  // follows fails as silently.
  const win32::ScopedFileHandle h(SystemCall(NativeCall::FlushFolder, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(WidePath(folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }));
  if (h.IsValid()) ::FlushFileBuffers(h.Get());
}

bool SetReadOnly(const std::string& path, bool readOnly) {
  const DWORD a = Attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  DWORD wanted = readOnly ? a | FILE_ATTRIBUTE_READONLY : a & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  return SystemCall(NativeCall::SetAttributes, FALSE,
                    [&] { return ::SetFileAttributesW(WidePath(path).c_str(), wanted); });
}

bool LeadsInside(const std::string& path, const std::string& folder) {
  const ResolvedPath real = WideCanonicalPath(path), folderPath = WideCanonicalPath(folder);
  const int size = folderPath.Size;
  if (real.Size == 0 || size == 0 || real.Size < size) return false;
  // Names differ in case only where the file system keeps case apart, which
  // Windows' own does not.
  const wchar_t *text = real.Text.get(), *folderText = folderPath.Text.get();
  if (::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text, size, folderText, size) != CSTR_EQUAL)
    return false;
  return real.Size == size || folderText[size - 1] == L'\\' || text[size] == L'\\';
}

char NativeSeparator() { return '\\'; }

std::string NativePath(const std::string& path) { return path; }

namespace {
std::optional<std::string> ReadRegistryValueInView(const std::string& keyPath, const std::string& valueName,
                                                   REGSAM view) {
  // The key's and value's names are narrow text as paths are, and so is
  // what comes back (a path, as a rule).
  const UINT codePage = NarrowCodePage();
  win32::ScopedRegistryKey key;
  // Querying values is all this needs; wider rights fail for ordinary users.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideText(keyPath, codePage).c_str(), 0, KEY_QUERY_VALUE | view,
                      key.Receive()) != ERROR_SUCCESS)
    return std::nullopt;
  // At most 1001 bytes of narrow text (the ANSI call's limit, its final NUL
  // included), which no more UTF-16 units than that carry.
  constexpr size_t Limit = 1001;
  wchar_t buffer[Limit];
  DWORD type = REG_NONE, size = sizeof buffer;
  if (::RegQueryValueExW(key.Get(), WideText(valueName, codePage).c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // Strings in the narrow code page, other data as it is (as the ANSI call
  // gave them).
  const std::string text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ
                               ? Narrowed({buffer, size / sizeof(wchar_t)}, codePage)
                               : std::string(reinterpret_cast<const char*>(buffer), size);
  if (text.size() > Limit) return std::nullopt;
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
