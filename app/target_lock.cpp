#include "app/target_lock.h"

#include "engine/file_placement.h"
#include "messages/format.h"
#include "platform/file_system.h"

namespace vemtra {
namespace {

constexpr char HeldText[] =
    "Error, another patch is being applied to \"%s\" right now!%n"
    "Please wait until it has finished, then apply the patch again.";

bool DestinationExists(const PatchRun& run) {
  return run.DirectoryMode ? platform::FolderExists(run.DestinationPath)
                           : platform::FileExists(run.DestinationPath);
}

// The folder part of a lock file's path, without its final separator
// (a root keeps it).
std::string FolderOfLock(const std::string& path, PathStyle style) {
  size_t at = path.size();
  while (at > 0 && !IsSeparator(path[at - 1], style)) --at;
  if (at == 0) return ".";
  const bool root = at == 1 || (at >= 2 && path[at - 2] == ':');
  return path.substr(0, root ? at : at - 1);
}

}  // namespace

std::string LockPathOf(const PatchRun& run) {
  if (!run.DirectoryMode) {
    // Two spellings of one file (a link, a short name) must meet at one lock.
    const std::string real = platform::CanonicalPath(run.DestinationPath);
    const std::string& file = real.empty() ? run.DestinationPath : real;
    return NameBeside(file, LockFileName, platform::PathRoomLeft(file));
  }
  const std::string& folder = run.DestinationPath;
  if (!folder.empty() && IsSeparator(folder.back(), run.Style)) return folder + LockFileName;
  return JoinPath(folder, LockFileName, run.Style);
}

void TargetLock::Release() {
  const bool keep = Run && CreatedFilesLeft(*Run);
  if (Run) Run->Journal = {};
  Run = nullptr;
  Lock.Release(keep);
}

Error LockTarget(PatchRun& run, TargetLock& held) {
  if (!DestinationExists(run)) return Error::Success();
  if (held.Lock.IsHeld() && platform::SameFileOrFolder(held.Target, run.DestinationPath))
    return Error::Success();
  held.Release();
  held.Target = run.DestinationPath;
  const std::string path = LockPathOf(run);
  switch (held.Lock.Take(path)) {
    case platform::LockOutcome::Taken:
      held.Run = &run;
      // In single-file mode the lock file and the new files are beside the
      // file itself, in its real folder.
      run.Journal = {&held.Lock, run.DirectoryMode ? run.DestinationPath : FolderOfLock(path, run.Style), {}};
      RemoveLeftFiles(run);
      return Error::Success();
    case platform::LockOutcome::Unwritable: return Error::Success();
    case platform::LockOutcome::Held: return TextError(FormatTemplate(run, HeldText));
    case platform::LockOutcome::Failed:
      return TextError("Error, cannot create the lock file \"" + path + "\" that keeps a second patch away!");
  }
  return Error::Success();
}

}  // namespace vemtra
