// The room on a disk as the backend reports it, under the tests' limit.
#include <algorithm>

#include "platform/file_system.h"
#include "platform/native.h"

namespace vemtra::platform {
namespace {
int64_t roomLimit = -1;
}  // namespace

std::optional<DiskRoom> RoomOnDisk(const std::string& path) {
  std::optional<DiskRoom> room = native::QueryDiskRoom(NativePath(path));
  if (room && roomLimit >= 0) room->FreeBytes = std::min(room->FreeBytes, roomLimit);
  return room;
}

void LimitRoomOnDisk(int64_t bytes) { roomLimit = bytes; }

}  // namespace vemtra::platform
