#include "core/patch_run.h"

#include "platform/file_system.h"

namespace vemtra {

OwnedTempFile& OwnedTempFile::operator=(OwnedTempFile&& other) noexcept {
  if (this != &other) {
    Release();
    File = std::move(other.File);
    Path = std::move(other.Path);
    other.Path.clear();
  }
  return *this;
}

void OwnedTempFile::Release() {
  File.Close();
  if (!Path.empty()) platform::RemoveFile(Path);
  Path.clear();
}

RunFolder::~RunFolder() {
  if (!Lock.IsHeld()) return;
  Lock.Release();
  platform::DeleteFolder(Path);
}

}  // namespace vemtra
