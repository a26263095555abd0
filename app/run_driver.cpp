#include "app/run_driver.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/target_lock.h"
#include "container/container_reader.h"
#include "container/spool_file.h"
#include "engine/entry_processing.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "search/target_search.h"
#include "ui/controls.h"

namespace vemtra {
namespace {

// The registry value names the installed software's folder: files are then
// read from it and written to it alike.
void ApplyRegistryLocation(PatchRun& run) {
  if (run.RegistryKeyPath.empty()) return;
  const auto value = platform::ReadMachineRegistryValue(run.RegistryKeyPath, run.RegistryValueName);
  if (!value) return;
  run.TargetPath = *value;
  run.DestinationPath = *value;
}

void AdaptTargetToMode(PatchRun& run) {
  if (!run.DirectoryMode) {
    if (!platform::FileExists(run.TargetPath)) run.SearchNeeded = true;
  } else if (platform::FileExists(run.TargetPath) && run.TargetPath == run.DestinationPath) {
    run.TargetPath = FolderPart(run.TargetPath, run.Style);
    run.DestinationPath = run.TargetPath;
  }
}

Error NotApplicable(PatchRun& run, MessageId id) {
  run.NotApplicable = true;
  return MessageError(run, id);
}

// A check that found no target lists the files of the target it was given
// that keep the patch away, one line each.
Error ReportFilesInTheWay(PatchRun& run) {
  const bool exists =
      run.DirectoryMode ? platform::FolderExists(run.TargetPath) : platform::FileExists(run.TargetPath);
  if (!exists) return Error::Success();
  run.DestinationPath = run.TargetPath;
  std::vector<std::string> names;
  run.FilesInTheWay = &names;
  struct Unhook {
    PatchRun& run;
    ~Unhook() { run.FilesInTheWay = nullptr; }
  } unhook{run};
  // Whether it passed is known: the names are what it found.
  VEMTRA_TRY(ProcessEntries(run, Pass::Test, PassOutput::Quiet).TakeError());
  // A single-file patch's one file is the target itself, by the name the user gave.
  for (const std::string& name : names) {
    const std::string path = run.DirectoryMode ? JoinPath(run.TargetPath, name, run.Style) : run.TargetPath;
    const bool missing = platform::KindOfPath(path, false) == platform::PathKind::Missing;
    AppendOutput(run, "In the way: \"" + (run.DirectoryMode ? name : path) +
                          (missing ? "\" (missing)\r" : "\" (changed)\r"));
  }
  return Error::Success();
}

Error Search(PatchRun& run) {
  if (run.TargetPath != ".") {
    VEMTRA_TRY_ASSIGN(const bool passed, ProcessEntries(run, Pass::Test, PassOutput::Quiet));
    if (passed) return Error::Success();
  }
  const std::string remembered = run.TargetPath;
  if (run.TargetPath.empty() || !IsSeparator(run.TargetPath.back(), run.Style))
    run.TargetPath += JoinSeparator(run.Style);
  VEMTRA_TRY_ASSIGN(const bool found, SearchTarget(run, run.TargetPath));
  if (!found) {
    run.TargetPath = remembered;
    if (run.CheckOnly) VEMTRA_TRY(ReportFilesInTheWay(run));
    return NotApplicable(run, MessageId::NotApplicable);
  }
  return Error::Success();
}

// The innermost AllocationFailureEnd in force, and the room it frees for
// showing its text.
AllocationFailureEnd* allocationFailureEnd = nullptr;
void* allocationReserve = nullptr;
constexpr size_t AllocationReserveSize = 64 * 1024;

}  // namespace

void ShowContainerError(PatchRun& run, const std::string& text) {
  if (run.Screen) run.Screen->ShowBox(text + " ", "Patch Error", ui::BoxIcon::None);
}

AllocationFailureEnd::AllocationFailureEnd(PatchRun& run, Show show, int exitCode)
    : run_(run),
      show_(show),
      exitCode_(exitCode),
      outer_(allocationFailureEnd),
      outerHandler_(std::set_new_handler(End)) {
  allocationFailureEnd = this;
  if (!allocationReserve) allocationReserve = std::malloc(AllocationReserveSize);
}

AllocationFailureEnd::~AllocationFailureEnd() {
  allocationFailureEnd = outer_;
  std::set_new_handler(outerHandler_);
  if (outer_) return;
  std::free(allocationReserve);
  allocationReserve = nullptr;
}

void AllocationFailureEnd::End() {
  // An allocation that fails while the text is shown ends the process at once.
  std::set_new_handler(nullptr);
  std::free(allocationReserve);
  allocationReserve = nullptr;
  const AllocationFailureEnd& end = *allocationFailureEnd;
  end.show_(end.run_, AllocationFailedText);
  end.run_.SpoolFile.Release();
  std::exit(end.exitCode_);
}

std::string FolderPart(const std::string& path, PathStyle style) {
  for (size_t i = path.size(); i-- > 0;)
    if (IsSeparator(path[i], style)) return path.substr(0, i + 1);
  return ".";
}

Error RunPatch(PatchRun& run) {
  GetTempFolder(run);
  // The body spooled when the program started is applied as it is: decoding
  // it again would only give the same bytes. A run that failed released it.
  if (!run.SpoolFile.File.IsOpen()) VEMTRA_TRY(OpenContainer(run));
  ApplyRegistryLocation(run);
  AdaptTargetToMode(run);
  ReportMessage(run, MessageId::CheckingTarget);
  // Held to the end of the run: on the target it starts with, then on the one
  // that a search accepted (its candidates were only tested, and the apply
  // pass checks every file again).
  // A check takes no lock: it would have to make the lock file, and a check
  // writes nothing that an applier could lose.
  TargetLock lock;
  if (!run.CheckOnly) VEMTRA_TRY(LockTarget(run, lock));
  if (run.SearchNeeded) {
    VEMTRA_TRY(Search(run));
    if (!run.CheckOnly) VEMTRA_TRY(LockTarget(run, lock));
  }
  ui::SetControlText(run, ui::Control::TargetBox, run.TargetPath);
  if (!run.SearchNeeded) {
    VEMTRA_TRY_ASSIGN(const bool passed, ProcessEntries(run, Pass::Test, PassOutput::Lines));
    if (!passed) return NotApplicable(run, MessageId::NotApplicableTo);
  }
  VEMTRA_TRY(CheckRoomForApply(run));
  if (run.CheckOnly) {
    run.ContainerFile.Close();
    run.SpoolFile.Release();
    return Error::Success();
  }
  ReportMessage(run, MessageId::TestsOk);
  // Only files changed since the test pass can make the apply pass fail;
  // that is no success to report.
  VEMTRA_TRY_ASSIGN(const bool applied, ProcessEntries(run, Pass::Apply, PassOutput::Lines));
  if (!applied) return NotApplicable(run, MessageId::NotApplicableTo);
  ReportMessage(run, MessageId::Applied);
  run.ContainerFile.Close();
  run.SpoolFile.Release();
  return Error::Success();
}

bool StartPatchRun(PatchRun& run) {
  ui::SetBusyState(run, BusyState::Working);
  if (run.Screen) run.Screen->ClearLines();
  run.OutputLineCount = 0;
  run.DestinationPath = run.TargetPath;
  run.Refusal = {};
  run.NotApplicable = false;
  bool applied = false;
  if (Error error = RunPatch(run)) {
    run.Refusal = error.Refusal();
    ShowError(run, error.Text());
  } else {
    applied = true;
  }
  if (!applied) run.SpoolFile.Release();
  if (applied && !run.CheckOnly && run.Screen) {
    run.Screen->SetVisible(ui::Control::ApplyButton, false);
    run.Screen->SetEnabled(ui::Control::BrowseButton, false);
    run.Screen->SetEnabled(ui::Control::TargetBox, false);
  }
  ui::SetBusyState(run, BusyState::Idle);
  return applied;
}

}  // namespace vemtra
