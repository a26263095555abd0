#include "container/temp_files.h"

#include <string_view>

#include "messages/format.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra {
namespace {

constexpr int RunFolderTries = 1000;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsTempFileName(std::string_view name) {
  constexpr std::string_view prefix = TempFilePrefix, suffix = TempFileSuffix;
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix) &&
         AllDigits(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::string WithSeparator(std::string path, PathStyle style) {
  if (!path.empty() && !IsSeparator(path.back(), style)) path += JoinSeparator(style);
  return path;
}

// Removes the temporary files of a run folder whose lock this process holds,
// then the lock, then the folder. Only names of temporary files are deleted:
// a folder holding anything else stays.
void EmptyAndRemove(const std::string& folder, platform::FileLock& lock, PathStyle style) {
  for (const platform::FolderEntry& e : platform::ListFolder(folder))
    if (!e.isFolder && IsTempFileName(e.name)) platform::RemoveFile(folder + JoinSeparator(style) + e.name);
  lock.Release();
  platform::DeleteFolder(folder);
}

}  // namespace

void RemoveEndedRunFolders(const std::string& tempFolder, PathStyle style) {
  const std::string base = WithSeparator(tempFolder, style);
  for (const platform::FolderEntry& e : platform::ListFolder(base)) {
    const std::string_view name = e.name;
    if (!e.isFolder || !name.starts_with(RunFolderPrefix) ||
        !AllDigits(name.substr(sizeof RunFolderPrefix - 1)))
      continue;
    const std::string folder = base + e.name;
    // A link of that name (planted in a shared temp folder) leads elsewhere: never followed.
    if (platform::KindOfPath(folder, false) != platform::PathKind::Folder) continue;
    platform::FileLock lock;
    if (lock.Take(folder + JoinSeparator(style) + LockFileName) == platform::LockOutcome::Taken)
      EmptyAndRemove(folder, lock, style);
  }
}

void GetTempFolder(PatchRun& run) {
  RunFolder& own = run.TempRunFolder;
  if (own.Lock.IsHeld()) return;
  const std::string base = WithSeparator(platform::SystemTempPath(), run.Style);
  run.TempFolder = base;
  // A check leaves the temp folder as it found it, other runs' folders included.
  if (!run.CheckOnly) RemoveEndedRunFolders(base, run.Style);
  for (int n = 0; n < RunFolderTries; ++n) {
    const std::string folder = base + RunFolderPrefix + IntToDecimal(n);
    if (!platform::CreateFolder(folder)) {
      if (platform::KindOfPath(folder, false) != platform::PathKind::Missing) continue;  // taken
      break;  // the temp folder refuses new folders
    }
    const platform::LockOutcome taken = own.Lock.Take(folder + JoinSeparator(run.Style) + LockFileName);
    if (taken == platform::LockOutcome::Taken) {
      own.Path = folder;
      run.TempFolder = folder + JoinSeparator(run.Style);
      break;
    }
    // Held: an applier that starts removes it as a folder of an ended run.
    if (taken != platform::LockOutcome::Held) {
      platform::DeleteFolder(folder);
      break;
    }
  }
}

bool CreateTempFile(const PatchRun& run, platform::File& file, std::string& path) {
  // Each name is created exclusively, so nothing else that works in the
  // folder can lose a file to this run: a taken name moves on to the next
  // counter. Any other refusal moves on too (a name being deleted on Windows)
  // but counts as a try, since a folder that refuses new files never yields.
  int refusals = 0;
  for (int32_t counter = 0; counter >= 0 && refusals < TempCreateTries; ++counter) {
    path = run.TempFolder + TempFilePrefix + IntToDecimal(counter) + TempFileSuffix;
    if (file.Open(path, platform::OpenMode::CreateNew)) return true;
    if (!platform::IsNameTakenError(file.TakeError())) ++refusals;
  }
  path.clear();
  return false;
}

}  // namespace vemtra
