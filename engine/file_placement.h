// The only operations that write into the target: backups, copies into
// place, embedded files, folders along a path, file times, quiet deletes.
#pragma once

#include <cstdint>
#include <string>

#include "core/patch_run.h"
#include "platform/file.h"

namespace vemtra {

// Never raises; leaves no pending I/O error.
void DeleteFileQuietly(const std::string& path);
// Moves an existing file at `path` to DestinationPath\BackupFolderName\EntryName,
// replacing an earlier backup of that name; message 32 when the move fails.
void BackupFile(PatchRun& run, const std::string& path);
// Copies the result over the destination in 1024-byte pieces and dates it
// with NewFileTime while it is open; messages 10, 11, 9.
void CopyIntoPlace(PatchRun& run, const std::string& resultPath, const std::string& destinationPath);
// Consumes the embedded file header and content from the spool; in an apply
// pass also backs up and writes the file and gives it its time. Message 9.
void WriteEmbeddedFile(PatchRun& run, bool testOnly);
// Creates every folder named along the path ("/" and "\" separate); the
// part after the last separator is not created. Never raises.
void CreateFolders(const PatchRun& run, const std::string& path);
// Sets the last-write time from an MS-DOS date and time (local); failures
// are ignored.
void SetFileDosTime(platform::File& file, uint32_t dosDateTime);

}  // namespace vemtra
