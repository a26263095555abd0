// POSIX implementation of the backend interface and the file-system
// functions. Generic POSIX code only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos_time.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "platform/native.h"
#include "platform/registry.h"

namespace vemtra::platform {
namespace native {

bool FailsInjected(NativeCall kind) {
  int code = 0;
  if (!fault_detail::Hit(kind, code)) return false;
  errno = code;
  return true;
}

namespace {
// A system call's result that is 0 on success: false, with errno in `error`, otherwise.
bool Succeeded(int result, int& error) {
  if (result == 0) return true;
  error = errno;
  return false;
}
}  // namespace

namespace {
FileStamp StampOfStat(const struct stat& st) {
  const auto nanoseconds = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}
}  // namespace

Handle Open(const std::string& nativePath, OpenMode mode, int& error, std::optional<FileStamp>& stamp) {
  stamp.reset();
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::CreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    // O_EXCL fails on any name that exists, a link included, wherever it leads.
    case OpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  int fd;
  do {
    fd = SystemCall(NativeCall::Open, -1, [&] { return ::open(nativePath.c_str(), flags, 0666); });
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return InvalidHandle;
  }
  // Only a read opens a folder; the other modes are refused one by the system.
  struct stat st;
  if (mode != OpenMode::Read || ::fstat(fd, &st) != 0) return fd;
  if (S_ISDIR(st.st_mode)) {  // a folder is no file here
    ::close(fd);
    error = EISDIR;
    return InvalidHandle;
  }
  stamp = StampOfStat(st);
  return fd;
}

bool Close(Handle handle, int& error) {
  // The handle goes even when the close fails, so it is never made again (an
  // interrupted one too: the number may be another file's by then).
  int injected = 0;
  const bool fails = Injected(NativeCall::Close, injected);
  const int result = ::close(static_cast<int>(handle));
  if (!fails) return Succeeded(result, error);
  error = injected;
  return false;
}

int64_t ReadOnce(Handle handle, int64_t offset, void* buffer, int64_t count, int& error) {
  ssize_t n;
  do {
    n = SystemCall(NativeCall::Read, ssize_t{-1}, [&] {
      return ::pread(static_cast<int>(handle), buffer, static_cast<size_t>(count), offset);
    });
  } while (n < 0 && errno == EINTR);
  if (n < 0) error = errno;
  return n;
}

int64_t WriteOnce(Handle handle, int64_t offset, const void* buffer, int64_t count, int& error) {
  ssize_t n;
  do {
    n = SystemCall(NativeCall::Write, ssize_t{-1}, [&] {
      return ::pwrite(static_cast<int>(handle), buffer, static_cast<size_t>(count), offset);
    });
  } while (n < 0 && errno == EINTR);
  if (n > 0) return n;
  error = n < 0 ? errno : EIO;  // a write that moves nothing would never end
  return -1;
}

int64_t Size(Handle handle, int& error) {
  struct stat st;
  if (!Succeeded(SystemCall(NativeCall::Size, -1, [&] { return ::fstat(static_cast<int>(handle), &st); }),
                 error))
    return -1;
  return st.st_size;
}

bool SyncToDisk(Handle handle, int& error) {
  return Succeeded(SystemCall(NativeCall::Sync, -1, [&] { return ::fsync(static_cast<int>(handle)); }),
                   error);
}

bool SyncFileSystem(Handle handle, int& error) {
#ifdef __linux__
  // Since Linux 5.8 syncfs reports the file system's write-back errors since
  // the descriptor was opened, as fsync does a file's.
  return Succeeded(
      SystemCall(NativeCall::SyncFileSystem, -1, [&] { return ::syncfs(static_cast<int>(handle)); }), error);
#else
  (void)handle;
  error = ENOSYS;
  return false;
#endif
}

namespace {
bool DosToTimespec(uint32_t value, timespec& out) {
  // The files of a patch share a few times: the last value's conversion is
  // kept, since mktime looks at the system's time zone file on every call.
  thread_local uint32_t lastValue = 0;
  thread_local time_t lastTime = -1;
  if (lastTime != -1 && value == lastValue) {
    out.tv_sec = lastTime;
    out.tv_nsec = 0;
    return true;
  }
  const auto f = DecodeDosDateTime(value);
  if (!f) return false;
  std::tm tm{};
  tm.tm_year = f->year - 1900;
  tm.tm_mon = f->month - 1;
  tm.tm_mday = f->day;
  tm.tm_hour = f->hour;
  tm.tm_min = f->minute;
  tm.tm_sec = f->second;
  tm.tm_isdst = -1;  // local time, daylight saving as it was on that day
  const time_t t = std::mktime(&tm);
  if (t == static_cast<time_t>(-1)) return false;
  lastValue = value;
  lastTime = t;
  out.tv_sec = t;
  out.tv_nsec = 0;
  return true;
}
}  // namespace

bool SetDosTime(Handle handle, uint32_t dosDateTime, int& error) {
  timespec times[2] = {{0, UTIME_OMIT}, {}};
  if (!DosToTimespec(dosDateTime, times[1])) return false;
  return Succeeded(
      SystemCall(NativeCall::SetTime, -1, [&] { return ::futimens(static_cast<int>(handle), times); }),
      error);
}

}  // namespace native

bool IsNameTakenError(int code) { return code == EEXIST; }

bool IsAccessRefusedError(int code) { return code == EACCES || code == EPERM; }

std::string SystemErrorText(int code) { return code > 0 ? std::strerror(code) : std::string(); }

int DefaultFaultCode() { return EIO; }

namespace {
using native::SystemCall;
}  // namespace

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::string& path) {
  return SystemCall(NativeCall::CreateFolder, -1, [&] { return ::mkdir(NativePath(path).c_str(), 0777); }) ==
         0;
}

std::optional<std::vector<FolderEntry>> ReadFolder(const std::string& path) {
  std::vector<FolderEntry> entries;
  const std::string native = NativePath(path);
  DIR* dir = SystemCall(NativeCall::ListFolder, static_cast<DIR*>(nullptr),
                        [&] { return ::opendir(native.empty() ? "." : native.c_str()); });
  if (!dir) return std::nullopt;
  // readdir ends the listing and a failure of it alike; only errno tells them apart.
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    FolderEntry entry{e->d_name, false};
    if (e->d_type == DT_DIR) {
      entry.isFolder = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      std::string full = native;
      if (!full.empty() && full.back() != '/') full += '/';
      struct stat st;
      entry.isFolder = ::stat((full + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  const bool complete = errno == 0;
  ::closedir(dir);
  if (!complete) return std::nullopt;
  return entries;
}

bool RemoveFile(const std::string& path) {
  const std::string native = NativePath(path);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return SystemCall(NativeCall::Delete, -1, [&] { return ::unlink(native.c_str()); }) == 0;
}

bool DeleteFolder(const std::string& path) {
  return SystemCall(NativeCall::DeleteFolder, -1, [&] { return ::rmdir(NativePath(path).c_str()); }) == 0;
}

namespace {
// Like the Windows move: never replaces an existing name, never moves a folder.
bool RenameWithoutReplacing(const std::string& nativeFrom, const std::string& nativeTo, MoveSource source) {
#ifdef RENAME_NOREPLACE
  // One step where the file system has it; a folder is looked for first.
  struct stat from;
  if (source == MoveSource::Unseen && (::lstat(nativeFrom.c_str(), &from) != 0 || S_ISDIR(from.st_mode)))
    return false;
  if (SystemCall(NativeCall::Rename, -1, [&] {
        return ::renameat2(AT_FDCWD, nativeFrom.c_str(), AT_FDCWD, nativeTo.c_str(), RENAME_NOREPLACE);
      }) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  if (SystemCall(NativeCall::Rename, -1, [&] { return ::link(nativeFrom.c_str(), nativeTo.c_str()); }) == 0)
    return SystemCall(NativeCall::Delete, -1, [&] { return ::unlink(nativeFrom.c_str()); }) == 0;
  // Only a folder (link refuses one) or a file system without hard links
  // leaves the rename to try, with the checks and the rename as separate
  // steps; any other refusal (a name taken, access denied, a full disk) is the
  // move's own.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP && errno != EMLINK && errno != ENOSYS)
    return false;
  struct stat st;
  if (::lstat(nativeFrom.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::lstat(nativeTo.c_str(), &st) == 0) return false;
  return SystemCall(NativeCall::Rename, -1, [&] { return ::rename(nativeFrom.c_str(), nativeTo.c_str()); }) ==
         0;
}
}  // namespace

bool RenameFile(const std::string& from, const std::string& to) {
  return RenameWithoutReplacing(NativePath(from), NativePath(to), MoveSource::Unseen);
}

std::string SystemTempPath() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

std::string ModulePath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return {};
  return std::string(buffer, n);
}

bool SetDosTimeOfPath(const std::string& path, uint32_t dosDateTime) {
  timespec times[2] = {{0, UTIME_OMIT}, {}};
  if (!native::DosToTimespec(dosDateTime, times[1])) return false;
  return SystemCall(NativeCall::SetTime, -1,
                    [&] { return ::utimensat(AT_FDCWD, NativePath(path).c_str(), times, 0); }) == 0;
}

std::optional<uint32_t> DosTimeOfPath(const std::string& path) {
  struct stat st;
  if (::stat(NativePath(path).c_str(), &st) != 0) return std::nullopt;
  std::tm tm{};
  const time_t t = st.st_mtime;
  if (!::localtime_r(&t, &tm) || tm.tm_year < 80) return std::nullopt;
  return EncodeDosDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

std::optional<FileStamp> StampOfPath(const std::string& path) {
  struct stat st;
  if (::stat(NativePath(path).c_str(), &st) != 0) return std::nullopt;
  return native::StampOfStat(st);
}

int64_t StampTicksPerSecond() { return 1'000'000'000; }

bool SetFilePermissions(const std::string& path, uint32_t bits) {
  return SystemCall(NativeCall::SetAttributes, -1,
                    [&] { return ::chmod(NativePath(path).c_str(), bits & 07777); }) == 0;
}

PathKind KindOfPath(const std::string& path, bool followLinks) {
  struct stat st;
  const std::string native = NativePath(path);
  if ((followLinks ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st)) != 0)
    return PathKind::Missing;
  if (S_ISLNK(st.st_mode)) return PathKind::Symlink;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Other;
}

PathState LookAtPath(const std::string& path) {
  struct stat st;
  if (::lstat(NativePath(path).c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return {PathKind::Symlink, false, std::nullopt};
  if (S_ISDIR(st.st_mode)) return {PathKind::Folder, false, std::nullopt};
  if (S_ISREG(st.st_mode)) return {PathKind::File, (st.st_mode & S_IWUSR) == 0, st.st_mode & 07777};
  return {PathKind::Other, false, std::nullopt};
}

std::string CanonicalPath(const std::string& path) {
  char* resolved = ::realpath(NativePath(path).c_str(), nullptr);
  if (!resolved) return {};
  std::string canonical = resolved;
  std::free(resolved);
  return canonical;
}

bool SameFileOrFolder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(NativePath(a).c_str(), &sa) == 0 && ::stat(NativePath(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<FileIdentity> IdentityOfFile(const std::string& path, bool& refused,
                                           std::optional<uint32_t>* permissions) {
  struct stat st;
  refused = false;
  if (SystemCall(NativeCall::Identity, -1, [&] { return ::lstat(NativePath(path).c_str(), &st); }) != 0) {
    refused = errno != ENOENT && errno != ENOTDIR;
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (permissions) *permissions = st.st_mode & 07777;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

size_t PathRoomLeft(const std::string& path) {
  return path.size() < PATH_MAX ? PATH_MAX - 1 - path.size() : 0;
}

bool MoveFileTo(const std::string& from, const std::string& to, bool replace, MoveSource source) {
  const std::string nativeFrom = NativePath(from), nativeTo = NativePath(to);
  if (!replace) return RenameWithoutReplacing(nativeFrom, nativeTo, source);
  // rename(2) refuses to put what is no folder over a folder.
  struct stat st;
  if (source == MoveSource::Unseen && (::lstat(nativeFrom.c_str(), &st) != 0 || S_ISDIR(st.st_mode)))
    return false;
  if (source == MoveSource::Unseen && ::lstat(nativeTo.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return false;
  return SystemCall(NativeCall::Rename, -1, [&] { return ::rename(nativeFrom.c_str(), nativeTo.c_str()); }) ==
         0;
}

void FlushFolder(const std::string& folder) {
  // The open is the flush's counted step: what follows fails as silently.
  const int fd = SystemCall(NativeCall::FlushFolder, -1, [&] {
    return ::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool SetReadOnly(const std::string& path, bool readOnly) {
  const std::string native = NativePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return false;
  const mode_t bits = st.st_mode & 07777;
  return SystemCall(NativeCall::SetAttributes, -1, [&] {
           return ::chmod(native.c_str(), readOnly ? bits & ~mode_t{0222} : bits | S_IWUSR);
         }) == 0;
}

bool LeadsInside(const std::string& path, const std::string& folder) {
  const std::string real = CanonicalPath(path), realFolder = CanonicalPath(folder);
  if (real.empty() || realFolder.empty()) return false;
  if (real == realFolder) return true;
  const std::string prefix = realFolder.back() == '/' ? realFolder : realFolder + '/';
  return real.compare(0, prefix.size(), prefix) == 0;
}

// Names are bytes here: nothing to convert.
void UsePathEncoding(PathEncoding) {}

std::string PathTextOfName(std::string text, bool) { return text; }

char NativeSeparator() { return '/'; }

std::string NativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

std::optional<std::string> ReadMachineRegistryValue(const std::string&, const std::string&) {
  return std::nullopt;
}

}  // namespace vemtra::platform
