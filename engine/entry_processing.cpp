#include "engine/entry_processing.h"

#include <optional>

#include "container/entry_stream.h"
#include "engine/crc32.h"
#include "engine/file_placement.h"
#include "engine/rebuild_file.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra {
namespace {

enum class Outcome { AlreadyUpdated, SourceAlreadyNew, Rebuilt, NoMatchingSource };

// A file matches when it can be opened, has the size, and has the checksum
// with the range left out. The checksum is computed only for the right size.
bool Matches(const std::string& path, uint32_t size, uint32_t crc, const format::ExcludeRange& range) {
  platform::File file;
  bool match = false;
  if (file.Open(path, platform::OpenMode::Read) && file.Size() == static_cast<int64_t>(size)) {
    const std::optional<uint32_t> value = FileCrc(file, range);
    match = value && *value == crc;
  }
  file.Close();
  platform::ClearIoError();
  return match;
}

// Every name that will be joined to the target must stay inside it.
void CheckNames(PatchRun& run, uint8_t kind) {
  if (!run.DirectoryMode) return;
  bool contained = IsContainedName(run.Entry.EntryName);
  if (kind == format::PatchedFile) {
    for (int k = 0; k < run.Entry.VariantCount; ++k)
      contained = contained && IsContainedName(run.Entry.Variants[k].VariantName);
  }
  if (!contained) RaiseMessage(run, 0);
}

void CheckBackupFolderName(PatchRun& run) {
  // An empty name or "." would make the backup path the file itself, and
  // the backup step would delete the file it is meant to keep.
  const std::string& name = run.BackupFolderName;
  if (run.DirectoryMode && (name == "." || !IsContainedName(name))) RaiseMessage(run, 0);
}

struct PatchedFileStep {
  PatchedFileStep(PatchRun& r, bool test, bool silent) : run(r), testOnly(test), quiet(silent) {}
  PatchRun& run;
  const bool testOnly, quiet;
  Outcome outcome = Outcome::NoMatchingSource;
  std::string resultFile;
  std::string firstOldFile;  // the installed file the chain started from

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

  void Decide() {
    const CurrentEntry& e = run.Entry;
    // Where the old file and the destination are one path, the second test
    // would only read the file again.
    const std::string oldFile = OldFileOfEntry();
    if (Matches(e.EntryOutputPath, e.NewSize, e.NewCrc, e.Range)) {
      outcome = Outcome::AlreadyUpdated;
    } else if (oldFile != e.EntryOutputPath && Matches(oldFile, e.NewSize, e.NewCrc, e.Range)) {
      outcome = Outcome::SourceAlreadyNew;
      resultFile = oldFile;
    } else {
      RunChain();
    }
  }

  // The variants are a chain of versions, oldest first: it starts at the
  // first one found on disk (at its name, then in the backup folder) and
  // runs on to the last, each step rebuilding from the one before.
  void RunChain() {
    const CurrentEntry& e = run.Entry;
    bool chainStarted = false;
    std::string current;
    for (int k = 0; k < e.VariantCount; ++k) {
      const VariantSlot& slot = e.Variants[k];
      const int32_t expected = static_cast<int32_t>(
          k + 1 < e.VariantCount ? e.Variants[k + 1].Record.SourceSize : e.NewSize);
      const auto rebuild = [&](const std::string& oldPath, std::string& newPath) {
        return RebuildFile(run, slot.Record, slot.VariantStreamStart, oldPath, newPath, !chainStarted,
                           !chainStarted, expected, slot.Range.ExcludeStart, slot.Range.ExcludeLength);
      };
      std::string newPath;
      std::string oldPath = chainStarted ? current : OldFileOfVariant(k);
      bool built = rebuild(oldPath, newPath);
      if (!built && !chainStarted) {
        oldPath = OldFileInBackup(k);
        built = rebuild(oldPath, newPath);
      }
      if (!built) continue;
      if (chainStarted) {
        DeleteFileQuietly(current);
      } else {
        firstOldFile = oldPath;
      }
      current = newPath;
      chainStarted = true;
    }
    if (chainStarted) {
      outcome = Outcome::Rebuilt;
      resultFile = current;
    }
  }

  // False when a quiet pass must end because the result is not the new file.
  bool VerifyResult() {
    platform::File file;
    bool ok = file.Open(resultFile, platform::OpenMode::Read);
    if (ok) {
      const std::optional<uint32_t> value = FileCrc(file, run.Entry.Range);
      ok = value && *value == run.Entry.NewCrc;
    }
    file.Close();
    platform::ClearIoError();
    if (!ok && !quiet) RaiseMessage(run, 12);
    return ok;
  }

  void PutInPlace() {
    const std::string& destination = run.Entry.EntryOutputPath;
    std::optional<uint32_t> permissions = platform::FilePermissions(destination);
    if (!permissions && !firstOldFile.empty()) permissions = platform::FilePermissions(firstOldFile);
    if (!run.DirectoryMode) {
      ReplaceSingleFile(destination);
    } else {
      if (outcome != Outcome::SourceAlreadyNew) BackupFile(run, destination);
      if (resultFile != destination) CopyIntoPlace(run, resultFile, destination);
    }
    if (permissions) platform::SetFilePermissions(destination, *permissions);
  }

  // Single-file mode keeps no backup, so the old file goes only once the new
  // content is complete beside it; a failed copy leaves it untouched.
  void ReplaceSingleFile(const std::string& destination) {
    if (resultFile == destination) return;
    const std::string beside = destination + ".vemtra-new";
    try {
      CopyIntoPlace(run, resultFile, beside);
    } catch (...) {
      DeleteFileQuietly(beside);
      throw;
    }
    DeleteFileQuietly(destination);
    if (!platform::RenameFile(beside, destination)) RaiseMessage(run, 11);
  }
};

// False when the pass must end here.
bool ProcessPatchedFile(PatchRun& run, bool testOnly, bool quiet, bool& result) {
  if (!quiet && !testOnly) ReportMessage(run, 22);
  if (!quiet && testOnly && run.DirectoryMode) ReportMessage(run, 19);
  PatchedFileStep step{run, testOnly, quiet};
  step.Decide();
  switch (step.outcome) {
    case Outcome::Rebuilt:
    case Outcome::SourceAlreadyNew:
      if (!step.VerifyResult()) {
        result = false;
        return false;
      }
      if (!testOnly) step.PutInPlace();
      if (step.outcome != Outcome::SourceAlreadyNew) DeleteFileQuietly(step.resultFile);
      if (step.ReportsOutcome()) ReportMessage(run, 38);
      return true;
    case Outcome::AlreadyUpdated:
      if (step.ReportsOutcome()) ReportMessage(run, 37);
      return true;
    case Outcome::NoMatchingSource:
      if (run.Entry.OptionalFile) {
        if (!quiet) ReportMessage(run, 35);
        return true;
      }
      if (!quiet && run.DirectoryMode) ReportMessage(run, 36);
      result = false;
      return false;
  }
  return true;
}

}  // namespace

bool ProcessEntries(PatchRun& run, bool testOnly, bool quiet) {
  CheckBackupFolderName(run);
  run.SpoolFile.File.Seek(run.EntryStreamStart);
  bool result = true;
  for (;;) {
    const uint8_t kind = ReadNextEntry(run);
    if (kind == format::EndOfEntries) break;
    CheckNames(run, kind);
    if (kind == format::PatchedFile) {
      if (!ProcessPatchedFile(run, testOnly, quiet, result)) break;
    } else {
      if (!quiet) ReportMessage(run, testOnly ? 20 : 21);
      WriteEmbeddedFile(run, testOnly);
    }
    if (!run.DirectoryMode) break;
  }
  return result;
}

}  // namespace vemtra
