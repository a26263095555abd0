#include "app/start_up.h"

#include "container/container_end.h"
#include "container/format.h"
#include "platform/file_system.h"

namespace vemtra {

void DetectEmbeddedContainer(PatchRun& run) {
  run.ContainerEmbedded = false;
  const std::string self = platform::ModulePath();
  platform::File file;
  if (self.empty() || !file.Open(self, platform::OpenMode::Read)) return;
  uint8_t magic[4] = {};
  file.Seek(ContainerEndOf(file, file.Size()) - 4);
  const bool read = file.Read(magic, 4) == 4;
  if (file.TakeError() == 0 && read && format::LoadLE32(magic) == format::ContainerMagic) {
    run.ContainerPath = self;
    run.ContainerEmbedded = true;
  }
}

}  // namespace vemtra
