// The only operations that write into the target: the check of a new file's
// place, new files written beside their places, backups, embedded files,
// folders along a path, file times, quiet deletes.
//
// A new file never overwrites anything: it is written beside its place under
// a name created exclusively, and waits there with the other new files of the
// pass (WaitingFiles); they are flushed to the disk together, and only then
// does each take its place by a rename, after the old file went into the
// backup folder (directory mode) or over the old file in one step
// (single-file mode). The folders of those renames are flushed once each when
// the pass ends (FlushMovedFolders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/patch_run.h"
#include "messages/errors.h"
#include "platform/file.h"

namespace vemtra {

// Cannot fail.
void DeleteFileQuietly(const std::string& path);
// Flushes every folder that a move of this pass changed, once each, and
// forgets them. Cannot fail.
void FlushMovedFolders(PatchRun& run);
// Creates every folder named along the path ("/" and "\" separate); the
// part after the last separator is not created. Cannot fail. Folders the
// pass knows (run.KnownFolders) are not created again.
void CreateFolders(PatchRun& run, const std::string& path);
// Sets the last-write time from an MS-DOS date and time (local); failures
// are ignored.
void SetFileDosTime(platform::File& file, uint32_t dosDateTime);

// Checks the place of the current entry's new file, `destination`, and in
// directory mode the path of its backup, before anything is touched: a link
// along them that leads outside the destination folder, a folder at the
// place and a file where a folder must be fail with fixed texts. Links
// that stay inside are followed. Returns the path to write: `destination`,
// or the file that a link there leads to.
Expected<std::string> CheckPlace(PatchRun& run, const std::string& destination);

// The name of a file of the applier's own beside `place`: place + `suffix`.
// Where that would pass the system's limit of a name, or of a path when the
// path may grow by only `pathRoom` bytes, the place's name is cut to its
// first plain characters and "~" + the checksum of the whole name (8 hex
// digits) goes before the suffix; a place too long for that keeps the long
// form, which the system then refuses.
std::string NameBeside(const std::string& place, const std::string& suffix, size_t pathRoom);
// The n-th new file beside `place`: NameBeside(place, ".vemtra-new-" + n).
std::string BesideName(const std::string& place, int32_t n, size_t pathRoom);

// Creates and opens a new file beside `place`, named BesideName(place, n) for
// the first n whose name nothing holds at the moment of creation (created
// exclusively, never through a link). With the run's journal (run.Journal)
// the name is recorded before the file is created, and the file's identity
// once it is. False when it cannot be made or recorded.
bool CreateBesideFile(PatchRun& run, const std::string& place, platform::File& file, std::string& path);

// Removes what runs that ended holding the target's lock left beside the
// places, as the journal in the lock file records it, then empties the
// journal. Only a file the journal proves a run's own is removed: a plain
// file (never a link or a folder), named like a beside file inside the
// journal's folder, that is the very file created (its identity), or that was
// created and not yet recorded so and is still empty. Cannot fail.
void RemoveLeftFiles(PatchRun& run);
// True while a file this run created beside a place is still there (its
// deletion failed), or one that an ended run left and RemoveLeftFiles could
// not remove or tell, or may be: the journal must then outlive the run. A
// file that took its place is not looked at again.
bool CreatedFilesLeft(const PatchRun& run);

// What a new file takes over from the file whose place it takes.
struct OldFileState {
  std::optional<uint32_t> Permissions;  // POSIX mode bits
  std::optional<bool> ReadOnly;
};
OldFileState StateOfFile(const std::string& path);

// Copies the file at `resultPath` into `file`, open and empty; message 10
// when it cannot be read, 9 when a transfer fails.
Error CopyIntoFile(PatchRun& run, const std::string& resultPath, platform::File& file);

// A complete new file beside its place, waiting to take it.
struct WaitingFile {
  OwnedTempFile Beside;  // closed, but for the first one waiting, kept open for the flush of its file system
  std::string Place;
  std::string EntryName;           // the entry it is the new file of, for the messages and its backup
  std::string KeptBackup;          // see BackupFile
  OldFileState Fallback;           // its state where its place holds no file (see PlaceNewFiles)
  std::optional<uint64_t> Volume;  // the file system that holds it, where known
  std::optional<size_t> Recorded;  // its place in run.Journal.Created
};
// The new files of an apply pass, in the order of their entries. Those still
// waiting when it goes (a pass that failed) are deleted.
using WaitingFiles = std::vector<WaitingFile>;
// Up to this many new files wait at once: the pass's memory for them stays
// small however many files it writes.
inline constexpr size_t WaitingFilesLimit = 4096;

// Finishes the complete new file `beside` (made by CreateBesideFile): dated
// with `dosTime` through the handle it was written with, then it waits in
// `waiting` to take the place of the current entry, with the state of the
// file it replaces or, where the place holds none then, `fallback`. Takes
// `beside`. Message 11 when it cannot be finished.
Error FinishNewFile(PatchRun& run, WaitingFiles& waiting, OwnedTempFile& beside, const std::string& place,
                    uint32_t dosTime, const OldFileState& fallback, const std::string& keptBackup);
// Puts the waiting files in their places: flushed to the disk first, all of
// them (one flush of the file system that holds the first of them where the
// system has one, covering those it holds, else one of each file, after all
// are written), then one after another given the state of the file at its
// place (after its flush: a read-only file could not be opened for its flush
// again) and in directory mode moved to the place once BackupFile emptied it,
// in single-file mode renamed over the old file; `waiting` is empty then.
// Message 9 when a file cannot be flushed or given its state, 11 when it
// cannot take its place.
Error PlaceNewFiles(PatchRun& run, WaitingFiles& waiting);

// Consumes the embedded file header and content from the spool; in an apply
// pass also writes the file beside `place`, to wait in `waiting`. Message 9.
// Returns the content's length.
Expected<int32_t> WriteEmbeddedFile(PatchRun& run, WaitingFiles& waiting, const std::string& place,
                                    bool testOnly);

}  // namespace vemtra
