// Windows only: the room left in a file system.
#include "platform/free_space.h"

#include <windows.h>

#include "platform/native.h"

namespace vemtra::platform {

std::optional<int64_t> AvailableBytes(const std::string& folder) {
  ULARGE_INTEGER available;
  if (!native::SystemCall(NativeCall::FreeSpace, FALSE, [&] {
        return ::GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr);
      }))
    return std::nullopt;
  return WithinLimit(available.QuadPart > INT64_MAX ? INT64_MAX : static_cast<int64_t>(available.QuadPart));
}

std::string FileSystemOf(const std::string& folder) {
  char volume[MAX_PATH + 1];
  if (!::GetVolumePathNameA(folder.c_str(), volume, sizeof volume)) return {};
  std::string name = volume;
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

int DiskFullError() { return ERROR_DISK_FULL; }

}  // namespace vemtra::platform
