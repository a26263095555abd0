// Windows only: the room left in a file system.
#include "platform/free_space.h"

#include <windows.h>

namespace vemtra::platform {

std::optional<int64_t> AvailableBytes(const std::string& folder) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart > INT64_MAX ? INT64_MAX : static_cast<int64_t>(available.QuadPart);
}

int DiskFullError() { return ERROR_DISK_FULL; }

}  // namespace vemtra::platform
