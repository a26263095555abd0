// POSIX only: the room left in a file system.
#include "platform/free_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/native.h"

namespace vemtra::platform {

std::optional<int64_t> AvailableBytes(const std::string& folder) {
  struct statvfs fs;
  if (native::SystemCall(NativeCall::FreeSpace, -1,
                         [&] { return ::statvfs(NativePath(folder).c_str(), &fs); }) != 0)
    return std::nullopt;
  const uint64_t blockSize = fs.f_frsize != 0 ? fs.f_frsize : 1;
  if (fs.f_bavail > static_cast<uint64_t>(INT64_MAX) / blockSize) return WithinLimit(INT64_MAX);
  return WithinLimit(static_cast<int64_t>(fs.f_bavail * blockSize));
}

std::string FileSystemOf(const std::string& folder) {
  struct stat st;
  return ::stat(NativePath(folder).c_str(), &st) == 0 ? std::to_string(st.st_dev) : std::string();
}

int DiskFullError() { return ENOSPC; }

}  // namespace vemtra::platform
