#include "search/target_search.h"

#include "engine/entry_processing.h"
#include "platform/file_system.h"
#include "ui/controls.h"

namespace vemtra {
namespace {

// The test pass reads old files under TargetPath and looks for new ones under
// DestinationPath, so both name the candidate.
void SetCandidate(PatchRun& run, std::string path) {
  run.TargetPath = std::move(path);
  run.DestinationPath = run.TargetPath;
}

Expected<bool> CandidateAccepted(PatchRun& run) {
  VEMTRA_TRY_ASSIGN(const bool passed, ProcessEntries(run, Pass::Test, PassOutput::Quiet));
  return passed && AskYesNo(run, MessageId::ApplyQuestion, "Patch target found");
}

}  // namespace

Expected<bool> SearchTarget(PatchRun& run, std::string startFolder) {
  ui::ShowSearchCandidate(run, startFolder);
  SetCandidate(run, startFolder);
  VEMTRA_TRY_ASSIGN(const bool startAccepted, CandidateAccepted(run));
  if (startAccepted) return true;
  for (const platform::FolderEntry& entry : platform::ListFolder(startFolder)) {
    if (run.CancelRequested) return false;
    if (entry.name == "." || entry.name == "..") continue;
    SetCandidate(run, startFolder + entry.name);
    if (entry.isFolder != run.DirectoryMode) continue;
    VEMTRA_TRY_ASSIGN(const bool accepted, CandidateAccepted(run));
    if (accepted) return true;
  }
  return false;
}

}  // namespace vemtra
