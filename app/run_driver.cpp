#include "app/run_driver.h"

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

[[noreturn]] void RaiseNotApplicable(PatchRun& run, MessageId id) {
  run.NotApplicable = true;
  RaiseMessage(run, id);
}

// A check that found no target lists the files of the target it was given
// that keep the patch away, one line each.
void ReportFilesInTheWay(PatchRun& run) {
  const bool exists =
      run.DirectoryMode ? platform::FolderExists(run.TargetPath) : platform::FileExists(run.TargetPath);
  if (!exists) return;
  run.DestinationPath = run.TargetPath;
  std::vector<std::string> names;
  run.FilesInTheWay = &names;
  struct Unhook {
    PatchRun& run;
    ~Unhook() { run.FilesInTheWay = nullptr; }
  } unhook{run};
  ProcessEntries(run, Pass::Test, PassOutput::Quiet);
  // A single-file patch's one file is the target itself, by the name the user gave.
  for (const std::string& name : names) {
    const std::string path = run.DirectoryMode ? JoinPath(run.TargetPath, name, run.Style) : run.TargetPath;
    const bool missing = platform::KindOfPath(path, false) == platform::PathKind::Missing;
    AppendOutput(run, "In the way: \"" + (run.DirectoryMode ? name : path) +
                          (missing ? "\" (missing)\r" : "\" (changed)\r"));
  }
}

void Search(PatchRun& run) {
  if (run.TargetPath != "." && ProcessEntries(run, Pass::Test, PassOutput::Quiet)) return;
  const std::string remembered = run.TargetPath;
  if (run.TargetPath.empty() || !IsSeparator(run.TargetPath.back(), run.Style))
    run.TargetPath += JoinSeparator(run.Style);
  if (!SearchTarget(run, run.TargetPath)) {
    run.TargetPath = remembered;
    if (run.CheckOnly) ReportFilesInTheWay(run);
    RaiseNotApplicable(run, MessageId::NotApplicable);
  }
}

}  // namespace

std::string FolderPart(const std::string& path, PathStyle style) {
  for (size_t i = path.size(); i-- > 0;)
    if (IsSeparator(path[i], style)) return path.substr(0, i + 1);
  return ".";
}

void RunPatch(PatchRun& run) {
  GetTempFolder(run);
  // The body spooled when the program started is applied as it is: decoding
  // it again would only give the same bytes. A run that failed released it.
  if (!run.SpoolFile.File.IsOpen()) OpenContainer(run);
  ApplyRegistryLocation(run);
  AdaptTargetToMode(run);
  ReportMessage(run, MessageId::CheckingTarget);
  // Held to the end of the run: on the target it starts with, then on the one
  // that a search accepted (its candidates were only tested, and the apply
  // pass checks every file again).
  // A check takes no lock: it would have to make the lock file, and a check
  // writes nothing that an applier could lose.
  TargetLock lock;
  if (!run.CheckOnly) LockTarget(run, lock);
  if (run.SearchNeeded) {
    Search(run);
    if (!run.CheckOnly) LockTarget(run, lock);
  }
  ui::SetControlText(run, ui::Control::TargetBox, run.TargetPath);
  if (!run.SearchNeeded && !ProcessEntries(run, Pass::Test, PassOutput::Lines))
    RaiseNotApplicable(run, MessageId::NotApplicableTo);
  CheckRoomForApply(run);
  if (run.CheckOnly) {
    run.ContainerFile.Close();
    run.SpoolFile.Release();
    return;
  }
  ReportMessage(run, MessageId::TestsOk);
  // Only files changed since the test pass can make the apply pass fail;
  // that is no success to report.
  if (!ProcessEntries(run, Pass::Apply, PassOutput::Lines))
    RaiseNotApplicable(run, MessageId::NotApplicableTo);
  ReportMessage(run, MessageId::Applied);
  run.ContainerFile.Close();
  run.SpoolFile.Release();
}

bool StartPatchRun(PatchRun& run) {
  ui::SetBusyState(run, BusyState::Working);
  if (run.Screen) run.Screen->ClearLines();
  run.OutputLineCount = 0;
  run.DestinationPath = run.TargetPath;
  run.Refusal = {};
  run.NotApplicable = false;
  bool applied = false;
  try {
    RunPatch(run);
    applied = true;
  } catch (const PatchError& e) {
    run.Refusal = e.Refusal();
    ShowError(run, e.Text());
  } catch (const std::exception& e) {
    ShowError(run, e.what());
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
