// The run's own temp folder and the temporary files in it.
//
// Each applier works in a folder of its own inside the system's temp folder,
// "vemtra-run-N", locked while the process lives: the system lets the lock go
// when the process ends or dies. So a run that was ended at any moment
// leaves at most that folder, and the next applier to start removes it.
#pragma once

#include <string>

#include "core/patch_run.h"
#include "platform/file.h"

namespace vemtra {

// Refused creations of temporary files (other than taken names) before the
// run gives up.
inline constexpr int TempCreateTries = 100;

// Sets TempFolder to the run's own folder (with a final separator), made and
// locked on the first call; later calls keep it. First removes the folders
// of appliers that are gone (not in a check). Where no folder of its own can be made, the
// system's temp folder itself is used.
void GetTempFolder(PatchRun& run);
// Deletes the temporary files of the run folders in `tempFolder` whose lock
// no process holds, and those folders.
void RemoveEndedRunFolders(const std::string& tempFolder, PathStyle style);

// Creates a new temporary file TempFolder + TempFilePrefix + n +
// TempFileSuffix ("QVX" n ".tmp"), open for
// reading and writing, for the lowest n whose name is free at the moment of
// creation (created exclusively: a name that anything holds is skipped).
// False, with `path` empty, once TempCreateTries creations failed for
// another reason than a taken name.
bool CreateTempFile(const PatchRun& run, platform::File& file, std::string& path);

}  // namespace vemtra
