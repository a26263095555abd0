// POSIX only: the room left in a file system.
#include "platform/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/file_system.h"

namespace vemtra::platform {

std::optional<int64_t> AvailableBytes(const std::string& folder) {
  struct statvfs fs;
  if (::statvfs(NativePath(folder).c_str(), &fs) != 0) return std::nullopt;
  const uint64_t blockSize = fs.f_frsize != 0 ? fs.f_frsize : 1;
  if (fs.f_bavail > static_cast<uint64_t>(INT64_MAX) / blockSize) return INT64_MAX;
  return static_cast<int64_t>(fs.f_bavail * blockSize);
}

int DiskFullError() { return ENOSPC; }

}  // namespace vemtra::platform
