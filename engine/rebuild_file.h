// Delta reconstruction: rebuilding one newer version of a file from an older
// one and one SourceVariant's five delta streams, into a new file or memory.
//
// The delta's operations copy byte ranges from the combined source address
// space (addresses below the old file's size are old-file bytes, the rest are
// bytes of the output written so far), add difference bytes to such bytes,
// and insert literal bytes. Stream layout and decoding rules: see
// stream_readers.h and the comments in rebuild_file.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/format.h"
#include "core/patch_run.h"
#include "messages/errors.h"
#include "platform/file.h"

namespace vemtra {

// Files up to this size are held in memory whole while a delta is applied:
// the old file, read once, and the output, also kept for the copies the
// delta takes from it. Larger ones are read through the file. Less in a
// 32-bit process, whose address space is small.
inline constexpr int64_t RebuildMemoryLimit = (sizeof(void*) >= 8 ? 128 : 64) * 1024 * 1024;

// What the engine adds to a rebuild beyond the streams and the old file.
struct RebuildOptions {
  std::string BesideOf;  // the output is a new file beside this place, not a temporary one
  // No output file at all, only Kept (when the target size is within MemoryLimit).
  bool MemoryOnly = false;
  platform::File* OpenedOld = nullptr;  // the file at oldPath, already open; stays the caller's
  // Receives the whole output when it was held in memory, else nothing.
  std::optional<std::vector<uint8_t>>* Kept = nullptr;
  platform::File* OutputFile = nullptr;  // receives the output file open, instead of closing it
  // The output that an earlier pass made from an old file of the variant's
  // size and checksum: once the old file is verified, it is taken (moved
  // into Kept) instead of being rebuilt.
  std::vector<uint8_t>* Made = nullptr;
  // An old file verified by its checksum is noted (NoteMatch) for the passes after this one.
  bool NoteOld = false;
  // The largest old file and output held in memory; tests lower it to run
  // the reads through the files.
  int64_t MemoryLimit = RebuildMemoryLimit;
};

// What to rebuild: the file that `Variant`'s streams (in the spool from
// `StreamStart`) make of the file at `OldPath`.
struct RebuildRequest {
  const format::SourceVariant& Variant;
  int32_t StreamStart = 0;
  std::string OldPath;
  int32_t TargetSize = 0;  // only serves for the ValueLimit
  // An old file whose size or checksum (the range left out) differs from the
  // variant's gives false.
  bool VerifyOld = false;
  format::ExcludeRange Exclude;
  // A missing old file gives false, not message 6.
  bool TolerateMissingOld = false;
};

// Rebuilds the file that `request` names. The output is a new temporary file,
// or with BesideOf a new file beside that place (CreateBesideFile; message 11
// when it cannot be made), whose path goes into `newPath` as soon as it is
// created; the caller owns it from then on, also when an error is returned
// (it then stays on disk, with every byte written before the error).
// The spool ends up just past the variant's streams.
Expected<bool> RebuildFile(PatchRun& run, const RebuildRequest& request, std::string& newPath,
                           const RebuildOptions& options = {});

// Copies the next `count` bytes of the SpoolFile into `file`, open for
// writing, in pieces of 501 (internal error 98 when the spool runs short).
// False when a write fails.
Expected<bool> CopySpoolBytes(PatchRun& run, int32_t count, platform::File& file);

// A file that was found to have `size` and `crc` (with `range` left out)
// once is taken to have them while its stamp stays the one it had before it
// was read: each file of a run is read for its checksum once, not once per
// pass. NoteMatch records a finding with that stamp; KnownMatch tells whether
// the file still has it (one look at the file's stamp, only for a path with a
// finding; asked of `opened`, the file at `path` open, when given).
void NoteMatch(PatchRun& run, const std::string& path, uint32_t size, uint32_t crc,
               const format::ExcludeRange& range, const std::optional<platform::FileStamp>& before);
bool KnownMatch(const PatchRun& run, const std::string& path, uint32_t size, uint32_t crc,
                const format::ExcludeRange& range, platform::File* opened = nullptr);

// Opens the file at `path` for reading; false when that fails. A file that
// exists but is refused (another program holds it, access is denied) fails
// with message 32 instead: it is there, and its new version could not take its
// place either. A folder at `path` is no file and gives false.
Expected<bool> OpenOldFile(const PatchRun& run, platform::File& file, const std::string& path);

// Messages 1 to 4 of the reconstruction.
Error WriteFailed(const PatchRun& run);
Error SourceReadFailed(const PatchRun& run);
Error PatchReadFailed(const PatchRun& run);
Error WrittenReadFailed(const PatchRun& run);

}  // namespace vemtra
