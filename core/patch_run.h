// The run state of the applier: one PatchRun per process, passed by
// reference (tests make their own). Field names follow the system's own.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/format.h"
#include "core/hash_map.h"
#include "core/path_rules.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra {

namespace ui {
class Screen;
}

enum class BusyState { Idle, Working };

// A temporary file that the run owns: closed and deleted when released, at
// the latest when its owner goes away.
struct OwnedTempFile {
  platform::File File;
  std::string Path;

  OwnedTempFile() = default;
  OwnedTempFile(OwnedTempFile&& other) noexcept { *this = std::move(other); }
  OwnedTempFile& operator=(OwnedTempFile&& other) noexcept;
  ~OwnedTempFile() { Release(); }
  void Release();
};

// The run's own folder in the temp folder, locked while the run lives;
// deleted (once empty) with the lock when its owner goes away.
struct RunFolder {
  platform::FileLock Lock;
  std::string Path;

  RunFolder() = default;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();
};

// The journal of the files a run creates in its target (the new files beside
// their places), kept in the target's lock file while the run holds it: a run
// that ended before it could delete them leaves their names to the next run.
struct TargetJournal {
  platform::FileLock* Lock = nullptr;  // the target's lock, held; null: no journal is kept
  std::string Folder;                  // the names it records are relative to it
  // A file this run recorded and created, with what it was when created.
  struct CreatedFile {
    std::string Path;  // empty once it took its place
    platform::FileIdentity Identity;
    std::optional<uint32_t> Permissions;  // its permission bits as created, where the system keeps them
  };
  std::vector<CreatedFile> Created;
  // Files of an ended run that are still there, or may be: the journal stays.
  bool EndedRunsLeft = false;
};

struct VariantSlot {
  format::SourceVariant Record;
  std::string VariantName;
  format::ExcludeRange Range;
  int32_t VariantStreamStart = 0;
};

// The entry that ReadNextEntry read last.
struct CurrentEntry {
  uint32_t NewCrc = 0;
  uint32_t NewSize = 0;
  uint32_t NewFileTime = 0;
  uint16_t VariantCount = 0;
  bool OptionalFile = false;
  format::ExcludeRange Range;
  std::string EntryName;  // the %m of messages
  std::string EntryOutputPath;
  std::string EmbeddedOutputPath;
  std::array<VariantSlot, format::MaxSourceVariants> Variants;
};

struct PatchRun {
  // The window's controls; null before a window exists (every control
  // operation then does nothing).
  ui::Screen* Screen = nullptr;
  PathStyle Style = HostPathStyle;

  // Start-up and command line.
  bool ContainerEmbedded = false;
  std::string ContainerPath;          // the %p of messages
  std::string TargetPath = ".";       // the %s of messages; where old files are read
  std::string DestinationPath = ".";  // where new files are written
  bool SearchNeeded = false;
  // A check: the run ends after its test pass and writes nothing into the
  // target (no lock file) nor leaves anything in the temp folder.
  bool CheckOnly = false;

  // Container.
  platform::File ContainerFile;
  int64_t ContainerEnd = 0;  // where the container ends in its file
  bool DirectoryMode = false;
  uint8_t HeaderFlags = 0;
  std::string CreatorText;  // converted for display, at most 1000 bytes
  std::string BackupFolderName;
  std::string RegistryKeyPath;
  std::string RegistryValueName;
  int32_t EntryStreamStart = 0;
  int32_t LastContainerSize = 0;

  // Spool. The run folder outlives every temporary file in it.
  RunFolder TempRunFolder;
  std::string TempFolder;
  OwnedTempFile SpoolFile;

  CurrentEntry Entry;
  TargetJournal Journal;
  // Folders of the target as this pass saw them, by their path text with "/"
  // for every separator: true for a folder (not a link) it looked at or
  // created, false for one that was missing until it creates it; the run
  // never removes one. Emptied at the start of every pass.
  HashMap<std::string, bool> KnownFolders;
  // New versions that a test pass rebuilt and checked, by the stream start
  // of their entry's only variant, for the passes after it: the bytes are
  // taken instead of being rebuilt once the old file is verified again.
  HashMap<int32_t, std::vector<uint8_t>> MadeFiles;
  int64_t MadeFilesBytes = 0;
  // Files found to be what an entry expects (its new version or a variant's
  // source), each a text of its path, the expectation and its stamp from
  // before it was read (see NoteMatch): a later pass that finds the same
  // stamp takes the finding instead of reading the file again. MatchedPaths
  // holds the texts without the stamps: only a file noted there has its
  // stamp looked at. Both emptied with MadeFiles; the values serve nothing.
  // Only files whose times
  // are before StampsSettledBefore are noted: a file written so shortly
  // before the run that a change could keep its stamp (a coarse clock, a file
  // system that keeps times in 2 seconds) is read in every pass.
  HashMap<std::string, bool> MatchedFiles;
  HashMap<std::string, bool> MatchedPaths;
  int64_t StampsSettledBefore = 0;
  // The memory a rebuild reads its old file into, kept from one rebuild to
  // the next: the largest one so far is had once, not once per file. Had
  // from the system itself (engine/rebuild_file.cpp), so that where there is
  // no room for it the rebuild reads through the file instead of ending.
  struct FreeRoom {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<uint8_t[], FreeRoom> OldFileRoom;
  size_t OldFileRoomSize = 0;
  // The folders that gained or lost a name by a move in this pass (the
  // keys), flushed once each when the pass ends.
  HashMap<std::string, bool> MovedFolders;
  // What the last test pass found that the apply pass will write: the new
  // files into the destination, and the most it holds at once in the temp
  // folder (the steps of a chain before the last), in bytes.
  int64_t WritesToDestination = 0;
  int64_t WritesToTemp = 0;

  // The system's reason for the error that ended the last run, where it was
  // a refused file operation.
  platform::IoRefusal Refusal;
  // The last run ended because the patch fits no target it was given or found.
  bool NotApplicable = false;
  // Set, a test pass goes on past a required file that matches none of its
  // versions and adds the entry's name here (a check's list of the files in
  // the way).
  std::vector<std::string>* FilesInTheWay = nullptr;

  // Busy state and output.
  BusyState Busy = BusyState::Idle;
  bool CancelRequested = false;
  int32_t OutputLineCount = 0;
  std::string LastOutputLine;
};

}  // namespace vemtra
