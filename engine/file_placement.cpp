#include "engine/file_placement.h"

#include <algorithm>
#include <array>

#include "container/spool_file.h"
#include "engine/crc32.h"
#include "engine/rebuild_file.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra {
namespace {
constexpr int32_t CopyPieceSize = 1024;
// Names tried beside a place or a backup before the run gives up.
constexpr int32_t FreeNameTries = 10000;

// What cannot be created, for the messages: the entry's file or its backup.
std::string Subject(const PatchRun& run, bool isBackup) {
  return (isBackup ? "the backup of \"" : "file \"") + run.Entry.EntryName + "\"";
}

// The new file could not be made or written: with the system's reason.
Error WriteFileFailed(const PatchRun& run) {
  return MessageError(run, MessageId::WriteFileFailed, platform::LastIoRefusal());
}
Error LinkOutside(const std::string& path) {
  return TextError("Error, \"" + path +
                   "\" is a link that leads outside the folder of the patched software!");
}
Error NoFolder(const PatchRun& run, bool isBackup, const std::string& path) {
  return TextError("Error, cannot create " + Subject(run, isBackup) + ": \"" + path +
                   "\" is in the way and is no folder!");
}
Error NoFile(const PatchRun& run, bool isBackup) {
  return TextError("Error, cannot create " + Subject(run, isBackup) +
                   ": a folder or other non-file has its name!");
}

std::string FolderKey(const std::string& path) {
  std::string key = path;
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

// Walks `fullPath` from the destination folder on. Folders along it may be
// links that stay inside; what it names itself may be missing, a file, or a
// link inside to a file, whose real path is returned instead. A folder seen
// once in the pass is not looked at again.
Expected<std::string> CheckPath(PatchRun& run, const std::string& fullPath, bool isBackup) {
  for (size_t i = run.DestinationPath.size() + 1; i <= fullPath.size(); ++i) {
    if (i < fullPath.size() && fullPath[i] != '/' && fullPath[i] != '\\') continue;
    const std::string path = fullPath.substr(0, i);
    const bool folderPart = i < fullPath.size();
    const bool* const known = folderPart ? run.KnownFolders.Find(FolderKey(path)) : nullptr;
    if (known) {
      if (*known) continue;
      break;  // missing: created from here on, by this run
    }
    const platform::PathKind kind = platform::KindOfPath(path, false);
    if (kind == platform::PathKind::Missing) {
      if (folderPart) run.KnownFolders.Insert(FolderKey(path), false);
      break;
    }
    if (kind == platform::PathKind::Symlink && !platform::LeadsInside(path, run.DestinationPath))
      return LinkOutside(path);
    if (i < fullPath.size()) {
      // Only a link needs a second look to tell what it leads to.
      const bool folder = kind == platform::PathKind::Folder ||
                          (kind == platform::PathKind::Symlink && platform::FolderExists(path));
      if (!folder) return NoFolder(run, isBackup, path);
      if (kind == platform::PathKind::Folder) run.KnownFolders.Insert(FolderKey(path), true);
      continue;
    }
    // A backup name that is a link is moved as the link itself.
    if (isBackup && kind == platform::PathKind::Symlink) break;
    const bool linkToFile = kind == platform::PathKind::Symlink && !platform::FolderExists(path);
    if (kind != platform::PathKind::File && !linkToFile) return NoFile(run, isBackup);
    if (kind == platform::PathKind::Symlink) return platform::CanonicalPath(path);
  }
  return fullPath;
}

std::string BackupPath(const PatchRun& run) {
  return JoinPath(JoinPath(run.DestinationPath, run.BackupFolderName, run.Style), run.Entry.EntryName,
                  run.Style);
}

std::string NumberedName(const std::string& base, const char* infix, int32_t n) {
  return base + infix + IntToDecimal(n);
}

// The folder part of a path: up to its last separator ("/" and "C:\" keep
// theirs), "." for none.
std::string FolderOfPath(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  if (at == std::string::npos) return ".";
  const bool root = at == 0 || path[at - 1] == ':';
  return path.substr(0, root ? at + 1 : at);
}

// A move whose folders are flushed when the pass ends (see FlushMovedFolders).
bool MoveInPass(PatchRun& run, const std::string& from, const std::string& to, bool replace,
                platform::MoveSource source = platform::MoveSource::Unseen) {
  if (!platform::MoveFileTo(from, to, replace, source)) return false;
  run.MovedFolders.Insert(FolderOfPath(from), true);
  run.MovedFolders.Insert(FolderOfPath(to), true);
  return true;
}

bool Exists(const std::string& path) {
  return platform::KindOfPath(path, false) != platform::PathKind::Missing;
}

// Only a file itself, never what a link leads to.
void MakeWritable(const std::string& path) {
  if (platform::LookAtPath(path).ReadOnly) platform::SetReadOnly(path, false);
}

// Moves `from` to base + "." + n for the first free n.
Error MoveAside(PatchRun& run, const std::string& from, const std::string& base,
                platform::MoveSource source) {
  for (int32_t n = 1; n <= FreeNameTries; ++n) {
    const std::string name = NumberedName(base, ".", n);
    if (MoveInPass(run, from, name, false, source)) return Error::Success();
    if (!Exists(name)) break;
  }
  return MessageError(run, MessageId::BackupAccessDenied);
}

// The journal's records, each ended by a NUL byte (no name holds one):
// "+NAME" before NAME is created, "=VOLUME NUMBER NAME" (hex) once it was,
// "-NAME" when the name turned out to be taken. Names are relative to the
// journal's folder.
constexpr size_t JournalSizeLimit = size_t{64} << 20;

std::string IdentityText(const platform::FileIdentity& identity) {
  const auto hex = [](uint64_t value) {
    std::string text;
    do {
      text.insert(text.begin(), "0123456789abcdef"[value & 0xF]);
      value >>= 4;
    } while (value != 0);
    return text;
  };
  return hex(identity.Volume) + " " + hex(identity.Number) + " ";
}

bool Record(PatchRun& run, char kind, const std::string& name) {
  std::string record(1, kind);
  record += name;
  record += '\0';
  return run.Journal.Lock->Append(record);
}

std::string JoinToFolder(const PatchRun& run, const std::string& name) {
  const std::string& folder = run.Journal.Folder;
  if (!folder.empty() && IsSeparator(folder.back(), run.Style)) return folder + name;
  return JoinPath(folder, name, run.Style);
}

// A name the journal may hold: inside its folder (in single-file mode in the
// folder itself), of the form of a beside file. A record naming anything else
// is no record of ours, whoever wrote it into the lock file.
bool IsRecordableName(const PatchRun& run, const std::string& name) {
  if (!IsContainedName(name) || (!run.DirectoryMode && name.find_first_of("/\\") != std::string::npos))
    return false;
  const std::string last = name.substr(name.find_last_of("/\\") + 1);
  const size_t infix = last.rfind(BesideInfix);
  if (infix == std::string::npos || infix == 0) return false;
  const std::string digits = last.substr(infix + sizeof BesideInfix - 1);
  return !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
}

// The name `path` is recorded under: relative to the journal's folder;
// nothing when no journal is kept or the path is not spelled inside it (a
// link's real path), and the file is then made unrecorded.
std::optional<std::string> JournalName(const PatchRun& run, const std::string& path) {
  if (!run.Journal.Lock || !run.Journal.Lock->IsWritable()) return std::nullopt;
  std::string name;
  if (!run.DirectoryMode) {
    name = path.substr(path.find_last_of("/\\") + 1);
  } else {
    const std::string& folder = run.Journal.Folder;
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
      return std::nullopt;
    size_t start = folder.size();
    if (!IsSeparator(folder.back(), run.Style) && !IsSeparator(path[start], run.Style)) return std::nullopt;
    while (start < path.size() && IsSeparator(path[start], run.Style)) ++start;
    name = path.substr(start);
  }
  if (!IsRecordableName(run, name)) return std::nullopt;
  return name;
}

// What the flushes of an apply pass buy against a power loss. (A process
// that is killed needs none: the system's cache outlives it, and every step
// below leaves an old version at its place or in the backup folder.)
// - A new file's data, flushed before it takes any name: without it the
//   rename could reach the disk before the data, and the place would name a
//   file with no version in it after a power loss. It need not be flushed
//   before the next file is written, only before its own rename: the new
//   files wait beside their places (up to WaitingFilesLimit of them) and are
//   flushed together, where the system has it with one flush of the file
//   system that holds the first of them (syncfs on Linux: every file of the
//   file system on the disk, its write-back errors since that first file was
//   created reported, the same as one fsync of each file it holds; a file on
//   another one, below a mount point, is flushed by itself), else one flush
//   of each file after all are written (Windows, whose
//   flush of a whole volume only an administrator may ask for: the writes of
//   all files are then in the system's hands before the first flush waits).
//   A single file is flushed by itself: the whole file system's other dirty
//   data would cost more than it saves.
// - The old file's move into the backup folder: no flush. The old file's
//   data has long been on the disk, and a move is one step of the file
//   system's journal (ext4, XFS, btrfs, NTFS), committed in the order made:
//   after a power loss the old version is at its place or in the backup
//   folder, never nowhere, and the new file's move, made after it, cannot be
//   on the disk without it. A flush between them buys no order the journal
//   does not keep already.
// - The new file's move into its place: no flush of its own either, for the
//   same reason. A move lost to a power loss leaves the old version at its
//   place or in the backup folder, and the next run does the rest.
// - One flush per folder that gained or lost a name, when the pass ends (on
//   an error too): it makes the pass's outcome durable before the run reports
//   it, and covers file systems that commit folders one by one.
// - The journal's records in the lock file: no flush. A process that is
//   killed loses nothing it handed to the system; a power loss may lose a
//   record, and so leave a new file beside its place that no run removes:
//   litter, never a lost version.
// So a pass flushes its new files once (their file system once, or each file
// once) and each folder it moved names in once.
//
// The file's time and content are final before it is flushed: dated through
// the handle it was written with (opened again when it was closed), then
// closed, but for the first one waiting, whose handle serves the flush of its
// file system. Its state (permission bits, read-only) follows the flush, and
// comes before its move: a read-only file could not be opened for writing
// again, which a flush of its own takes where its file system is not flushed
// whole (Windows: FlushFileBuffers asks for write access), and the file
// system's journal keeps the state's change before the move as it keeps the
// two moves in their order.
bool OpenForFinish(OwnedTempFile& beside) {
  return beside.File.IsOpen() || beside.File.Open(beside.Path, platform::OpenMode::ReadWrite);
}

// Where the journal recorded the file just created.
std::optional<size_t> RecordOf(const PatchRun& run, const std::string& path) {
  const auto& created = run.Journal.Created;
  if (!created.empty() && created.back().Path == path) return created.size() - 1;
  return std::nullopt;
}

// The file system of a file just created: the journal looked already.
std::optional<uint64_t> VolumeOf(const PatchRun& run, const std::string& path,
                                 std::optional<size_t> recorded) {
  if (recorded) return run.Journal.Created[*recorded].Identity.Volume;
  if (const std::optional<platform::FileIdentity> identity = platform::IdentityOfFile(path))
    return identity->Volume;
  return std::nullopt;
}

OldFileState StateOfLook(const platform::PathState& look) {
  if (look.Kind != platform::PathKind::File) return {};
  if (look.Permissions) return {look.Permissions, std::nullopt};
  return {std::nullopt, look.ReadOnly};
}

}  // namespace

// The file itself, not what a link leads to: one look at it.
OldFileState StateOfFile(const std::string& path) { return StateOfLook(platform::LookAtPath(path)); }

namespace {

// Gives the flushed `file` the state of the file whose place it takes. A new
// file is never read-only, and its permission bits as created are known
// where the journal recorded it: only a change is asked of the system.
Error GiveState(PatchRun& run, const WaitingFile& file, const OldFileState& state) {
  const std::string& path = file.Beside.Path;
  const TargetJournal::CreatedFile* created = file.Recorded ? &run.Journal.Created[*file.Recorded] : nullptr;
  // A state holds permission bits or a read-only state, never both.
  const bool given = state.Permissions ? (created && created->Permissions == *state.Permissions) ||
                                             platform::SetFilePermissions(path, *state.Permissions)
                                       : state.ReadOnly != true || platform::SetReadOnly(path, true);
  // These record no reason.
  if (!given) return MessageError(run, MessageId::WriteFileFailed);
  return Error::Success();
}

// Flushes every waiting file to the disk; message 9 naming the file that
// cannot be.
Error SyncWaitingFiles(PatchRun& run, WaitingFiles& waiting) {
  // The first file's file system, flushed through its handle: that covers
  // every file it holds.
  std::optional<uint64_t> synced;
  platform::File& first = waiting.front().Beside.File;
  if (waiting.size() > 1 && first.IsOpen() && first.SyncFileSystem()) synced = waiting.front().Volume;
  first.TakeError();  // the files of a file system that could not be flushed are flushed one by one
  for (WaitingFile& file : waiting) {
    const bool covered = synced && file.Volume == synced;
    const bool ok = covered || (OpenForFinish(file.Beside) && file.Beside.File.SyncToDisk());
    file.Beside.File.Close();
    run.Entry.EntryName = file.EntryName;
    if (!ok || file.Beside.File.TakeError() != 0) return WriteFileFailed(run);
  }
  return Error::Success();
}

// Moves whatever file or link is at `path`, as a look at it found it just
// before, into the backup folder, to DestinationPath\BackupFolderName\EntryName;
// a read-only file is made writable first. Nothing there is ever deleted: when
// that name is taken by `keptBackup` (the old version a new file was just
// rebuilt from), it stays and the file from `path` goes to the first free name
// + "." + n beside it; an earlier backup under the name moves there instead.
// Message 32.
Error BackupFile(PatchRun& run, const std::string& path, const platform::PathState& look,
                 const std::string& keptBackup) {
  if (look.Kind == platform::PathKind::Missing || look.Kind == platform::PathKind::Folder)
    return Error::Success();
  constexpr platform::MoveSource seen = platform::MoveSource::SeenNoFolder;
  const std::string backupPath = BackupPath(run);
  CreateFolders(run, backupPath);
  if (look.ReadOnly) platform::SetReadOnly(path, false);
  // The move fails when the backup name is taken; only then is it looked at.
  if (MoveInPass(run, path, backupPath, false, seen)) return Error::Success();
  if (!Exists(backupPath)) return MessageError(run, MessageId::BackupAccessDenied);
  if (backupPath == keptBackup || (!keptBackup.empty() && platform::SameFileOrFolder(backupPath, keptBackup)))
    return MoveAside(run, path, backupPath, seen);
  MakeWritable(backupPath);
  VEMTRA_TRY(MoveAside(run, backupPath, backupPath, platform::MoveSource::Unseen));
  if (!MoveInPass(run, path, backupPath, false, seen))
    return MessageError(run, MessageId::BackupAccessDenied);
  return Error::Success();
}

// The new file takes the state of the file at its place, or where none is
// there, its fallback.
Error PlaceWaitingFile(PatchRun& run, WaitingFile& file) {
  run.Entry.EntryName = file.EntryName;
  OwnedTempFile& beside = file.Beside;
  const std::string& place = file.Place;
  // One look at the place serves the new file's state and the old file's move.
  const platform::PathState look = platform::LookAtPath(place);
  const OldFileState state = look.Kind == platform::PathKind::File ? StateOfLook(look) : file.Fallback;
  VEMTRA_TRY(GiveState(run, file, state));
  constexpr platform::MoveSource ours = platform::MoveSource::SeenNoFolder;  // created by this run
  if (run.DirectoryMode) {
    VEMTRA_TRY(BackupFile(run, place, look, file.KeptBackup));
    if (!MoveInPass(run, beside.Path, place, false, ours))
      return MessageError(run, MessageId::ReplaceAccessDenied);
  } else {
    // Windows refuses to replace a read-only file.
    const bool readOnly = look.ReadOnly;
    if (readOnly) platform::SetReadOnly(place, false);
    if (!MoveInPass(run, beside.Path, place, true, ours)) {
      if (readOnly) platform::SetReadOnly(place, true);
      return MessageError(run, MessageId::ReplaceAccessDenied);
    }
  }
  beside.Path.clear();
  if (file.Recorded) run.Journal.Created[*file.Recorded].Path.clear();
  return Error::Success();
}

}  // namespace

void DeleteFileQuietly(const std::string& path) { platform::RemoveFile(path); }

void FlushMovedFolders(PatchRun& run) {
  for (const std::string* folder : run.MovedFolders.SortedKeys()) platform::FlushFolder(*folder);
  run.MovedFolders.clear();
}

void CreateFolders(PatchRun& run, const std::string& path) {
  // The folders that hold a destination folder known to exist exist too.
  const std::string destination = FolderKey(run.DestinationPath);
  const bool* const known = run.KnownFolders.Find(destination);
  const bool destinationKnown = known && *known;
  std::string prefix;
  for (const char c : path) {
    if (c == '/' || c == '\\') {
      const std::string key = FolderKey(prefix);
      const bool holdsDestination = destinationKnown && key.size() < destination.size() &&
                                    destination.compare(0, key.size(), key) == 0 &&
                                    destination[key.size()] == '/';
      // One that exists, or the drive part, is refused and ignored.
      if (!prefix.empty() && !holdsDestination) {
        bool& made = *run.KnownFolders.Insert(key, false).first;
        if (!made && !(made = platform::CreateFolder(prefix))) run.KnownFolders.Erase(key);
      }
      prefix += JoinSeparator(run.Style);
    } else {
      prefix += c;
    }
  }
}

void SetFileDosTime(platform::File& file, uint32_t dosDateTime) { file.SetDosTime(dosDateTime); }

Expected<std::string> CheckPlace(PatchRun& run, const std::string& destination) {
  if (!run.DirectoryMode) {
    // The file the user named, wherever a link of that name leads.
    if (platform::KindOfPath(destination, false) != platform::PathKind::Symlink) return destination;
    const std::string real = platform::CanonicalPath(destination);
    return real.empty() ? destination : real;
  }
  // Nothing below a destination folder that does not exist yet can be a link.
  const std::string destinationKey = FolderKey(run.DestinationPath);
  if (!run.KnownFolders[destinationKey]) {
    if (!platform::FolderExists(run.DestinationPath)) {
      run.KnownFolders.Erase(destinationKey);
      return destination;
    }
    run.KnownFolders[destinationKey] = true;
  }
  VEMTRA_TRY_ASSIGN(std::string place, CheckPath(run, destination, false));
  VEMTRA_TRY(CheckPath(run, BackupPath(run), true).TakeError());
  return place;
}

std::string BesideName(const std::string& place, int32_t n, size_t pathRoom) {
  return NameBeside(place, BesideInfix + IntToDecimal(n), pathRoom);
}

std::string NameBeside(const std::string& place, const std::string& suffix, size_t pathRoom) {
  const size_t nameStart = place.find_last_of("/\\") + 1;  // 0 without a separator
  const size_t nameLength = place.size() - nameStart;
  if (nameLength + suffix.size() <= platform::NameLengthLimit && suffix.size() <= pathRoom)
    return place + suffix;
  // The name's first plain characters (a cut never splits a character of any
  // encoding), "~", the checksum of the whole name, the suffix.
  const uint32_t crc = CrcUpdate(place.data() + nameStart, static_cast<int32_t>(nameLength), CrcStartValue);
  std::string tag = "~";
  for (int shift = 28; shift >= 0; shift -= 4) tag += "0123456789abcdef"[(crc >> shift) & 0xF];
  const size_t fixed = tag.size() + suffix.size();
  if (fixed > platform::NameLengthLimit || pathRoom + nameLength < fixed) return place + suffix;
  size_t keep = std::min({nameLength, platform::NameLengthLimit - fixed, pathRoom + nameLength - fixed});
  for (size_t i = 0; i < keep; ++i) {
    const auto c = static_cast<unsigned char>(place[nameStart + i]);
    if (c < 0x20 || c >= 0x7F) keep = i;
  }
  return place.substr(0, nameStart + keep) + tag + suffix;
}

bool CreateBesideFile(PatchRun& run, const std::string& place, platform::File& file, std::string& path) {
  CreateFolders(run, place);
  const size_t room = platform::PathRoomLeft(place);
  for (int32_t n = 1; n <= FreeNameTries; ++n) {
    path = BesideName(place, n, room);
    // A taken name is found by the exclusive creation: no look before it.
    // Its name is recorded before the file exists, so a run ended at any
    // moment after leaves a file that the next run can tell as its own.
    const std::optional<std::string> recorded = JournalName(run, path);
    if (recorded && !Record(run, '+', *recorded)) break;
    if (file.Open(path, platform::OpenMode::CreateNew)) {
      if (!recorded) return true;
      std::optional<uint32_t> permissions;
      bool refused = false;
      const std::optional<platform::FileIdentity> identity =
          platform::IdentityOfFile(path, refused, &permissions);
      if (identity && Record(run, '=', IdentityText(*identity) + *recorded)) {
        run.Journal.Created.push_back({path, *identity, permissions});
        return true;
      }
      file.Close();
      platform::RemoveFile(path);
      break;
    }
    if (!platform::IsNameTakenError(file.TakeError())) break;
    // Someone else's after all.
    if (recorded && !Record(run, '-', *recorded)) break;
  }
  path.clear();
  return false;
}

namespace {
// Removes the file at `path` when `record`, the last one of its name, proves
// it the ended run's own; false when such a file is still there (or may be:
// the system would not tell).
bool RemoveIfOwn(const std::string& record, const std::string& path) {
  bool refused = false;
  const std::optional<platform::FileIdentity> now = platform::IdentityOfFile(path, refused);
  if (!now) return !refused;
  bool own = false;
  if (record[0] == '=') {
    const std::string identity = IdentityText(*now);
    own = record.compare(1, identity.size(), identity) == 0;
  } else if (record[0] == '+') {
    // Created, and the run ended before it could record what it created:
    // nothing was written into it yet.
    const std::optional<platform::FileStamp> stamp = platform::StampOfPath(path);
    own = stamp && stamp->Size == 0;
  }
  if (!own) return true;
  if (platform::LookAtPath(path).ReadOnly) platform::SetReadOnly(path, false);
  return platform::RemoveFile(path);
}
}  // namespace

void RemoveLeftFiles(PatchRun& run) {
  platform::FileLock* lock = run.Journal.Lock;
  const std::optional<std::string> journal = lock ? lock->ReadContent(JournalSizeLimit) : std::nullopt;
  if (!journal || journal->empty()) return;
  // The last record of a name tells what became of it: the records are read
  // from the end, and a name decided is passed over. A "-" record tells only
  // that an attempt found the name taken: it and the "+" of that attempt
  // before it decide nothing (the name may be an ended run's file that this
  // run could not remove). `seen`: true decided, false such a "+" to pass.
  HashMap<std::string, bool> seen;
  bool allGone = true;
  for (size_t end = journal->size();;) {
    const size_t nul = end == 0 ? std::string::npos : journal->rfind('\0', end - 1);
    const size_t start = nul == std::string::npos ? 0 : nul + 1;
    // The last record may be cut short by a full disk.
    const std::string record = journal->substr(start, end - start);
    end = nul == std::string::npos ? 0 : nul;
    std::string name;
    if (record.size() > 1 && record[0] != '=') name = record.substr(1);
    if (record.size() > 1 && record[0] == '=') {
      const size_t second = record.find(' ', record.find(' ') + 1);
      if (second != std::string::npos) name = record.substr(second + 1);
    }
    const bool* const known = seen.Find(name);
    const bool decided = known && *known;
    if (!name.empty() && !decided) {
      if (record[0] == '-') {
        seen[name] = false;
      } else if (record[0] == '+' && known) {
        seen.Erase(name);
      } else {
        seen[name] = true;
        if (IsRecordableName(run, name)) allGone = RemoveIfOwn(record, JoinToFolder(run, name)) && allGone;
      }
    }
    if (nul == std::string::npos) break;
  }
  if (allGone) {
    lock->Clear();
  } else {
    run.Journal.EndedRunsLeft = true;
  }
}

bool CreatedFilesLeft(const PatchRun& run) {
  if (run.Journal.EndedRunsLeft) return true;
  // One the system would not tell of may be there still.
  for (const TargetJournal::CreatedFile& file : run.Journal.Created) {
    if (file.Path.empty()) continue;  // it took its place
    bool refused = false;
    const std::optional<platform::FileIdentity> now = platform::IdentityOfFile(file.Path, refused);
    if (refused || now == file.Identity) return true;
  }
  return false;
}

Error CopyIntoFile(PatchRun& run, const std::string& resultPath, platform::File& file) {
  platform::File result;
  if (!result.Open(resultPath, platform::OpenMode::Read)) return MessageError(run, MessageId::OpenTempFailed);
  const int64_t length = result.Size();
  std::array<uint8_t, CopyPieceSize> buffer;
  for (int64_t done = 0; done < length;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(length - done, CopyPieceSize));
    if (!ReadBlock(result, buffer.data(), piece) || !WriteBlock(file, buffer.data(), piece))
      return WriteFileFailed(run);
    done += piece;
  }
  // A size that could not be had copies nothing: that is a failure too.
  if (!file.Flush() || file.TakeError() != 0 || result.TakeError() != 0) return WriteFileFailed(run);
  return Error::Success();
}

Error FinishNewFile(PatchRun& run, WaitingFiles& waiting, OwnedTempFile& beside, const std::string& place,
                    uint32_t dosTime, const OldFileState& fallback, const std::string& keptBackup) {
  platform::File& file = beside.File;
  // The last bytes go to the system here, before anything else is asked of the file.
  const bool ok = OpenForFinish(beside) && file.Flush();
  SetFileDosTime(file, dosTime);
  const std::optional<size_t> recorded = RecordOf(run, beside.Path);
  const std::optional<uint64_t> volume = VolumeOf(run, beside.Path, recorded);
  // The first file waiting keeps its handle for the flush of its file system.
  if (!volume || !waiting.empty()) file.Close();
  // A time the system refused shows up here too: the file is not final.
  if (!ok || file.TakeError() != 0) return WriteFileFailed(run);
  waiting.push_back({std::move(beside), place, run.Entry.EntryName, keptBackup, fallback, volume, recorded});
  return Error::Success();
}

Error PlaceNewFiles(PatchRun& run, WaitingFiles& waiting) {
  if (waiting.empty()) return Error::Success();
  VEMTRA_TRY(SyncWaitingFiles(run, waiting));
  // A file that took its place owns no name any more; on an error the rest
  // are deleted with `waiting`.
  for (WaitingFile& file : waiting) VEMTRA_TRY(PlaceWaitingFile(run, file));
  waiting.clear();
  return Error::Success();
}

Expected<int32_t> WriteEmbeddedFile(PatchRun& run, WaitingFiles& waiting, const std::string& place,
                                    bool testOnly) {
  uint8_t header[format::EmbeddedFileHeaderSize];
  VEMTRA_TRY(ReadSpool(run, header, sizeof header));
  const int32_t length = static_cast<int32_t>(format::LoadLE32(header));
  const uint32_t fileTime = format::LoadLE32(header + 4);
  // A negative length would move the spool back onto entries already read
  // and make the pass read them again without end.
  if (length < 0) return MessageError(run, MessageId::PatchCorrupted);
  if (testOnly) {
    run.SpoolFile.File.Seek(run.SpoolFile.File.Tell() + length);
    return length;
  }
  OwnedTempFile beside;
  if (!CreateBesideFile(run, place, beside.File, beside.Path)) return WriteFileFailed(run);
  VEMTRA_TRY_ASSIGN(const bool copied, CopySpoolBytes(run, length, beside.File));
  if (!copied) return WriteFileFailed(run);
  VEMTRA_TRY(FinishNewFile(run, waiting, beside, place, fileTime, {}, ""));
  return length;
}

}  // namespace vemtra
