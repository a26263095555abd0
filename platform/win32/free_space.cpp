// Windows only: the room left in a file system.
#include "platform/free_space.h"

#include <windows.h>

#include "platform/native.h"
#include "platform/win32/wide_text.h"

namespace vemtra::platform {

std::optional<int64_t> AvailableBytes(const std::string& folder) {
  ULARGE_INTEGER available;
  if (!native::SystemCall(NativeCall::FreeSpace, FALSE, [&] {
        return ::GetDiskFreeSpaceExW(win32::WidePath(folder).c_str(), &available, nullptr, nullptr);
      }))
    return std::nullopt;
  return WithinLimit(available.QuadPart > INT64_MAX ? INT64_MAX : static_cast<int64_t>(available.QuadPart));
}

std::string FileSystemOf(const std::string& folder) {
  wchar_t volume[MAX_PATH + 1];
  if (!::GetVolumePathNameW(win32::WidePath(folder).c_str(), volume, MAX_PATH + 1)) return {};
  // A long path's volume comes in the long form: the same text as a short
  // one's ("\\?\UNC\server\share\" as "\\server\share\").
  const wchar_t* name = volume;
  if (win32::StartsWith(volume, L"\\\\?\\UNC\\")) {
    volume[6] = L'\\';
    name = volume + 6;
  } else if (win32::StartsWith(volume, L"\\\\?\\")) {
    name = volume + 4;
  }
  std::string text = win32::Narrowed(name, win32::NarrowCodePage());
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

int DiskFullError() { return ERROR_DISK_FULL; }

}  // namespace vemtra::platform
