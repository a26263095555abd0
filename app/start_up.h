// What both applier programs do before the first run.
#pragma once

#include "core/patch_run.h"

namespace vemtra {

// Sets ContainerEmbedded (and ContainerPath) when the program's own file
// ends with the container magic.
void DetectEmbeddedContainer(PatchRun& run);

}  // namespace vemtra
