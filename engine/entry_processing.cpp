#include "engine/entry_processing.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "container/entry_stream.h"
#include "core/place_names.h"
#include "engine/crc32.h"
#include "engine/file_placement.h"
#include "engine/rebuild_file.h"
#include "messages/format.h"
#include "platform/file_system.h"
#include "platform/free_space.h"

namespace vemtra {
namespace {

enum class Outcome { AlreadyUpdated, SourceAlreadyNew, Rebuilt, NoMatchingSource };

// A file matches when it can be opened, has the size, and has the checksum
// with the range left out. The checksum is computed only for the right size,
// and once for a file that stays as it was (a match is noted for the passes
// after this one with `note`). The file stays open in `file` for a rebuild
// from it.
Expected<bool> Matches(PatchRun& run, platform::File& file, const std::string& path, uint32_t size,
                       uint32_t crc, const format::ExcludeRange& range, bool note) {
  if (KnownMatch(run, path, size, crc, range)) return true;
  VEMTRA_TRY_ASSIGN(const bool opened, OpenOldFile(run, file, path));
  if (!opened) return false;
  // A size that cannot be had is no match, and no failure of a rebuild that reads the file next.
  const int64_t fileSize = file.Size();
  if (file.TakeError() != 0 || fileSize != static_cast<int64_t>(size)) return false;
  // The stamp the open found: before the file is read, without a look of its own.
  const std::optional<platform::FileStamp> before = note ? file.Stamp() : std::nullopt;
  const std::optional<uint32_t> value = FileCrc(file, range);
  const bool match = value && *value == crc;
  if (match) NoteMatch(run, path, size, crc, range, before);
  return match;
}

// Every name that will be joined to the target must stay inside it, be one
// that the target's system can create and that the applier does not give
// its own files, and name a place no other entry names, outside the backup
// folder. A container that breaks this is damaged, whatever the target.
Error CheckNames(PatchRun& run, uint8_t kind, PlaceSet& places) {
  if (!run.DirectoryMode) return Error::Success();
  const std::string& name = run.Entry.EntryName;
  bool sound = IsContainedName(name) && FirstNameFault(name, run.Style).Fault == NameRule::None &&
               places.Add(name) == PlaceSet::Clash::None;
  if (kind == format::PatchedFile) {
    // Old versions are only read, but a device name would read a device (CON waits for the keyboard).
    for (int k = 0; k < run.Entry.VariantCount; ++k) {
      const std::string& variant = run.Entry.Variants[k].VariantName;
      sound = sound && IsContainedName(variant) && FirstNameFault(variant, run.Style).Fault == NameRule::None;
    }
  }
  if (!sound) return MessageError(run, MessageId::PatchCorrupted);
  return Error::Success();
}

Error CheckBackupFolderName(PatchRun& run) {
  // An empty name or "." would make the backup path the file itself, and
  // the backup step would delete the file it is meant to keep.
  const std::string& name = run.BackupFolderName;
  if (run.DirectoryMode &&
      (!IsContainedName(name, true) || FirstNameFault(name, run.Style).Fault != NameRule::None))
    return MessageError(run, MessageId::PatchCorrupted);
  return Error::Success();
}

// True when the system takes `path`: the path without its last character
// leaves room for it. (The character is cut whole: a part of one is no text
// in UTF-8, and a character beyond U+FFFF takes two UTF-16 units.)
bool PathFits(const std::string& path) {
  size_t last = path.size();
  while (last > 0 && (static_cast<unsigned char>(path[last - 1]) & 0xC0) == 0x80) --last;
  if (last == 0) return false;
  const size_t units = path.size() - last + 1 == 4 ? 2 : 1;
  return platform::PathRoomLeft(path.substr(0, last - 1)) >= units;
}

// True when no part of `path` is longer than a POSIX system's names
// (platform::NameLengthLimit bytes): a UTF-8 name's part of 255 characters,
// which Windows takes, may have 765. (On Windows the name rules hold parts
// to 255 UTF-16 units.)
bool PartsFit(const std::string& path, PathStyle style) {
  if (style == PathStyle::Windows) return true;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i], style)) continue;
    if (i - start > platform::NameLengthLimit) return false;
    start = i + 1;
  }
  return true;
}

// The system must take every path that the placement of the current entry
// creates: its place, the place's folder with room for an 8.3 name, its
// beside name as CreateBesideFile forms it (for the longest number), and in
// directory mode its backup with room for a number. Else a fixed text, in
// quiet passes too: a search that passed over the software's folder for its
// long paths would only say that the patch does not apply.
Error CheckPathLengths(PatchRun& run, const std::string& place) {
  const int32_t largestNumber = 99999;
  static_assert(NumberedNameDigits == 5);
  const std::string backup = run.DirectoryMode
                                 ? JoinPath(JoinPath(run.DestinationPath, run.BackupFolderName, run.Style),
                                            run.Entry.EntryName, run.Style)
                                 : std::string();
  for (const std::string* path : {&place, &backup}) {
    if (path->empty()) continue;
    const bool isBackup = path == &backup;
    const size_t cut = path->find_last_of("/\\");
    const std::string longest = isBackup ? *path + "." + IntToDecimal(largestNumber)
                                         : BesideName(*path, largestNumber, platform::PathRoomLeft(*path));
    if (PathFits(*path) && PathFits(longest) && PartsFit(*path, run.Style) &&
        (cut == std::string::npos || platform::PathRoomLeft(path->substr(0, cut)) >= FolderPathRoom))
      continue;
    return TextError("Error, cannot create " + std::string(isBackup ? "the backup of \"" : "file \"") +
                     run.Entry.EntryName + "\": its path would be longer than the system allows!");
  }
  return Error::Success();
}

// The room a file of `size` bytes takes on a disk: whole clusters of the usual 4 KiB.
int64_t OnDisk(int64_t size) {
  constexpr int64_t Cluster = 4096;
  return (size + Cluster - 1) / Cluster * Cluster;
}

struct PatchedFileStep {
  PatchedFileStep(PatchRun& r, bool test, bool silent) : run(r), testOnly(test), quiet(silent) {}
  PatchRun& run;
  const bool testOnly, quiet;
  Outcome outcome = Outcome::NoMatchingSource;
  std::string place;             // where the new file goes: the destination, or where a link there leads
  std::string resultFile;        // a temporary file, the old file itself, or the new file beside the place
  std::string firstOldFile;      // the installed file the chain started from
  bool startedInBackup = false;  // that file is a backup: it stays where it is
  OwnedTempFile beside;          // the new file beside the place (apply pass); gone if it fails
  OwnedTempFile temporary;  // the chain's latest result in the temp folder, if any; gone if the step fails
  std::optional<std::vector<uint8_t>> resultBytes;  // the result's bytes, when the rebuild held it in memory
  bool singleStep = false;  // the result was made from an old file by the last variant alone
  platform::File tested;    // the file that Decide looked at, open, so that a rebuild reads it once
  std::string testedPath;
  int64_t tempPeak = 0;  // the most that the chain's steps before the last hold in the temp folder at once

  std::string OldFileOfEntry() const {
    return run.DirectoryMode ? JoinPath(run.TargetPath, run.Entry.EntryName, run.Style) : run.TargetPath;
  }
  std::string OldFileOfVariant(int k) const {
    return run.DirectoryMode ? JoinPath(run.TargetPath, run.Entry.Variants[k].VariantName, run.Style)
                             : run.TargetPath;
  }
  std::string OldFileInBackup(int k) const {
    return JoinPath(JoinPath(run.TargetPath, run.BackupFolderName, run.Style),
                    run.Entry.Variants[k].VariantName, run.Style);
  }
  // Outcome lines: every apply pass, and test passes in directory mode.
  bool ReportsOutcome() const { return !quiet && (!testOnly || run.DirectoryMode); }

  Expected<bool> Test(const std::string& path) {
    testedPath = path;
    // The apply pass is a run's last: what it finds serves no pass after it.
    return Matches(run, tested, path, run.Entry.NewSize, run.Entry.NewCrc, run.Entry.Range, testOnly);
  }

  Error Decide() {
    const CurrentEntry& e = run.Entry;
    VEMTRA_TRY_ASSIGN(place, CheckPlace(run, e.EntryOutputPath));
    // Where the old file and the destination are one path, the second test
    // would only read the file again.
    const std::string oldFile = OldFileOfEntry();
    VEMTRA_TRY_ASSIGN(const bool updated, Test(e.EntryOutputPath));
    bool sourceNew = false;
    if (!updated && oldFile != e.EntryOutputPath) {
      VEMTRA_TRY_ASSIGN(sourceNew, Test(oldFile));
    }
    if (updated) {
      outcome = Outcome::AlreadyUpdated;
    } else if (sourceNew) {
      outcome = Outcome::SourceAlreadyNew;
      resultFile = oldFile;
    } else {
      VEMTRA_TRY(RunChain());
    }
    tested.Close();
    return Error::Success();
  }

  // The variants are a chain of versions, oldest first: it starts at the
  // first one found on disk (at its name, then in the backup folder) and
  // runs on to the last, each step rebuilding from the one before. In an
  // apply pass the last step writes the new file beside its place; in a
  // test pass it makes no file where the new file fits in memory.
  Error RunChain() {
    const CurrentEntry& e = run.Entry;
    bool chainStarted = false;
    std::string current;
    for (int k = 0; k < e.VariantCount; ++k) {
      const VariantSlot& slot = e.Variants[k];
      const bool last = k + 1 == e.VariantCount;
      const int32_t expected = static_cast<int32_t>(last ? e.NewSize : e.Variants[k + 1].Record.SourceSize);
      RebuildOptions options;
      if (last && !testOnly) {
        options.BesideOf = place;
        options.OutputFile = &beside.File;
      }
      options.MemoryOnly = last && testOnly;
      options.NoteOld = testOnly;
      if (last) options.Kept = &resultBytes;
      if (last && !chainStarted) options.Made = run.MadeFiles.Find(slot.VariantStreamStart);
      // Owned from its creation on, so that a step that fails leaves no temp file.
      OwnedTempFile next;
      std::string& newPath = options.BesideOf.empty() ? next.Path : beside.Path;
      const auto rebuild = [&](const std::string& oldPath) {
        options.OpenedOld = !chainStarted && oldPath == testedPath && tested.IsOpen() ? &tested : nullptr;
        // The chain's first step checks the old file and may find none; later ones start from its result.
        const RebuildRequest request{.Variant = slot.Record,
                                     .StreamStart = slot.VariantStreamStart,
                                     .OldPath = oldPath,
                                     .TargetSize = expected,
                                     .VerifyOld = !chainStarted,
                                     .Exclude = slot.Range,
                                     .TolerateMissingOld = !chainStarted};
        return RebuildFile(run, request, newPath, options);
      };
      std::string oldPath = chainStarted ? current : OldFileOfVariant(k);
      VEMTRA_TRY_ASSIGN(bool built, rebuild(oldPath));
      bool inBackup = false;
      if (!built && !chainStarted) {
        oldPath = OldFileInBackup(k);
        VEMTRA_TRY_ASSIGN(built, rebuild(oldPath));
        inBackup = built;
      }
      if (!built) continue;
      if (options.Made) {  // taken: the bytes are in resultBytes now
        run.MadeFilesBytes -= static_cast<int64_t>(resultBytes ? resultBytes->size() : 0);
        run.MadeFiles.Erase(slot.VariantStreamStart);
      }
      singleStep = last && !chainStarted;
      // A step's result is a temporary file while the one before it is still there.
      if (!last)
        tempPeak = std::max(tempPeak,
                            (chainStarted ? OnDisk(e.Variants[k].Record.SourceSize) : 0) + OnDisk(expected));
      if (!chainStarted) {
        firstOldFile = oldPath;
        startedInBackup = inBackup;
      }
      current = newPath;
      temporary = std::move(next);  // the result of the step before, a temporary file, goes
      chainStarted = true;
    }
    if (chainStarted) {
      outcome = Outcome::Rebuilt;
      resultFile = current;
    }
    return Error::Success();
  }

  // False when a quiet pass must end because the result is not the new file.
  Expected<bool> VerifyResult() {
    std::optional<uint32_t> value;
    if (resultBytes) {
      value = BufferCrc(resultBytes->data(), static_cast<int64_t>(resultBytes->size()), run.Entry.Range);
    } else {
      platform::File file;
      if (file.Open(resultFile, platform::OpenMode::Read)) value = FileCrc(file, run.Entry.Range);
      file.Close();
    }
    const bool ok = value && *value == run.Entry.NewCrc;
    if (!ok && !quiet) return MessageError(run, MessageId::ChecksumMismatch);
    return ok;
  }

  Error PutInPlace(WaitingFiles& waiting) {
    if (beside.Path.empty()) {  // the old file already is the new version: a copy of it
      if (!CreateBesideFile(run, place, beside.File, beside.Path))
        return MessageError(run, MessageId::ReplaceAccessDenied);
      VEMTRA_TRY(CopyIntoFile(run, resultFile, beside.File));
    }
    // A file made from an old file of another name takes that one's state
    // where its own place holds none.
    const OldFileState fallback =
        !firstOldFile.empty() && firstOldFile != place ? StateOfFile(firstOldFile) : OldFileState{};
    return FinishNewFile(run, waiting, beside, place, run.Entry.NewFileTime, fallback,
                         startedInBackup ? firstOldFile : std::string());
  }

  // A checked result of a test pass is kept for the passes after it, while
  // the results kept stay within the memory limit of a rebuild.
  void KeepResult() {
    if (!testOnly || !singleStep || !resultBytes) return;
    const auto size = static_cast<int64_t>(resultBytes->size());
    const int32_t key = run.Entry.Variants[run.Entry.VariantCount - 1].VariantStreamStart;
    if (run.MadeFiles.Contains(key) || run.MadeFilesBytes + size > RebuildMemoryLimit) return;
    run.MadeFilesBytes += size;
    run.MadeFiles.Insert(key, std::move(*resultBytes));
  }

  // A test pass leaves no temporary result behind; an apply pass has moved
  // its result into place.
  void DeleteResult() {
    if (outcome == Outcome::Rebuilt && testOnly) temporary.Release();
  }
};

// False when the pass must end here.
Expected<bool> ProcessPatchedFile(PatchRun& run, WaitingFiles& waiting, bool testOnly, bool quiet,
                                  bool& result) {
  if (!quiet && !testOnly) ReportMessage(run, MessageId::PatchingFile);
  if (!quiet && testOnly && run.DirectoryMode) ReportMessage(run, MessageId::CheckingEntry);
  PatchedFileStep step{run, testOnly, quiet};
  VEMTRA_TRY(step.Decide());
  if (testOnly && (step.outcome == Outcome::Rebuilt || step.outcome == Outcome::SourceAlreadyNew)) {
    run.WritesToDestination += OnDisk(run.Entry.NewSize);
    run.WritesToTemp = std::max(run.WritesToTemp, step.tempPeak);
  }
  switch (step.outcome) {
    case Outcome::Rebuilt:
    case Outcome::SourceAlreadyNew: {
      VEMTRA_TRY_ASSIGN(const bool verified, step.VerifyResult());
      if (!verified) {
        result = false;
        return false;
      }
      if (!testOnly) VEMTRA_TRY(step.PutInPlace(waiting));
      if (step.outcome == Outcome::Rebuilt) step.KeepResult();
      step.DeleteResult();
      if (step.ReportsOutcome()) ReportMessage(run, MessageId::PatchedOk);
      return true;
    }
    case Outcome::AlreadyUpdated:
      if (step.ReportsOutcome()) ReportMessage(run, MessageId::AlreadyUpdated);
      return true;
    case Outcome::NoMatchingSource:
      if (run.Entry.OptionalFile) {
        if (!quiet) ReportMessage(run, MessageId::NoSourceOptional);
        return true;
      }
      result = false;
      // A check's list names every file in the way, not the first alone.
      if (run.FilesInTheWay) {
        run.FilesInTheWay->push_back(run.Entry.EntryName);
        return true;
      }
      if (!quiet && run.DirectoryMode) ReportMessage(run, MessageId::NoSourceRequired);
      return false;
  }
  return true;
}

// The folder itself, or the nearest one above it that exists: a single
// file's folder, or the one whose disk new folders along a destination are
// made on.
std::string ExistingFolder(std::string path, PathStyle style) {
  while (!platform::FolderExists(path)) {
    size_t cut = path.size();
    while (cut > 0 && IsSeparator(path[cut - 1], style)) --cut;  // a final separator names the same folder
    while (cut > 0 && !IsSeparator(path[cut - 1], style)) --cut;
    if (cut == 0) return ".";
    path.resize(cut);
  }
  return path;
}

// Rounded up (what is needed) or down (what is free).
std::string Kilobytes(int64_t bytes, bool up) {
  constexpr int64_t Most = 0x7FFFFFFF;
  return IntToDecimal(static_cast<int32_t>(std::min((bytes + (up ? 1023 : 0)) / 1024, Most))) + " KB";
}

Error NoRoom(const std::string& folder, int64_t needed, int64_t free) {
  return TextError("Error, not enough free disk space for \"" + folder + "\": the patch writes " +
                   Kilobytes(needed, true) + " there, but only " + Kilobytes(free, false) +
                   " are free! Please make room, then apply the patch again.");
}

}  // namespace

Error CheckRoomForApply(const PatchRun& run) {
  // A single file is no folder: its own folder is taken.
  const std::string destination = ExistingFolder(run.DestinationPath, run.Style);
  const std::optional<int64_t> target = platform::AvailableBytes(destination);
  std::optional<int64_t> temp;
  if (run.WritesToTemp > 0) temp = platform::AvailableBytes(run.TempFolder);
  const std::string disk = target && temp ? platform::FileSystemOf(destination) : std::string();
  const bool oneDisk = !disk.empty() && disk == platform::FileSystemOf(run.TempFolder);
  const int64_t onTarget = run.WritesToDestination + (oneDisk ? run.WritesToTemp : 0);
  if (target && *target < onTarget) return NoRoom(run.DestinationPath, onTarget, *target);
  if (temp && !oneDisk && *temp < run.WritesToTemp) return NoRoom(run.TempFolder, run.WritesToTemp, *temp);
  return Error::Success();
}

Expected<bool> ProcessEntries(PatchRun& run, Pass pass, PassOutput output) {
  const bool testOnly = pass == Pass::Test, quiet = output == PassOutput::Quiet;
  VEMTRA_TRY(CheckBackupFolderName(run));
  PlaceSet places(run.Style, run.BackupFolderName);
  if (testOnly) run.WritesToDestination = run.WritesToTemp = 0;
  run.KnownFolders.clear();
  // The pass's moves reach the disk as it ends, whichever way it ends.
  struct FlushAtEnd {
    PatchRun& run;
    ~FlushAtEnd() { FlushMovedFolders(run); }
  } flushAtEnd{run};
  // The new files written and not yet in their places; deleted if the pass fails first.
  WaitingFiles waiting;
  run.SpoolFile.File.Seek(run.EntryStreamStart);
  bool result = true;
  for (;;) {
    VEMTRA_TRY_ASSIGN(const uint8_t kind, ReadNextEntry(run));
    if (kind == format::EndOfEntries) break;
    VEMTRA_TRY(CheckNames(run, kind, places));
    const bool patched = kind == format::PatchedFile;
    VEMTRA_TRY(CheckPathLengths(run, patched ? run.Entry.EntryOutputPath : run.Entry.EmbeddedOutputPath));
    if (patched) {
      VEMTRA_TRY_ASSIGN(const bool goOn, ProcessPatchedFile(run, waiting, testOnly, quiet, result));
      if (!goOn) break;
    } else {
      if (!quiet) ReportMessage(run, testOnly ? MessageId::SkippingEmbedded : MessageId::WritingEmbedded);
      VEMTRA_TRY_ASSIGN(const std::string place, CheckPlace(run, run.Entry.EmbeddedOutputPath));
      VEMTRA_TRY_ASSIGN(const int32_t length, WriteEmbeddedFile(run, waiting, place, testOnly));
      if (testOnly) run.WritesToDestination += OnDisk(length);
    }
    if (waiting.size() >= WaitingFilesLimit) VEMTRA_TRY(PlaceNewFiles(run, waiting));
    if (!run.DirectoryMode) break;
  }
  // The files of the entries before one that ends the pass take their places,
  // as ever; a failure returned deletes those still waiting.
  VEMTRA_TRY(PlaceNewFiles(run, waiting));
  return result;
}

}  // namespace vemtra
