#include "search/target_search.h"

#include "engine/entry_processing.h"
#include "messages/errors.h"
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

bool CandidateAccepted(PatchRun& run) {
  return ProcessEntries(run, Pass::Test, PassOutput::Quiet) &&
         AskYesNo(run, MessageId::ApplyQuestion, "Patch target found");
}

}  // namespace

bool SearchTarget(PatchRun& run, std::string startFolder) {
  ui::ShowSearchCandidate(run, startFolder);
  SetCandidate(run, startFolder);
  if (CandidateAccepted(run)) return true;
  for (const platform::FolderEntry& entry : platform::ListFolder(startFolder)) {
    if (run.CancelRequested) return false;
    if (entry.name == "." || entry.name == "..") continue;
    SetCandidate(run, startFolder + entry.name);
    if (entry.isFolder == run.DirectoryMode && CandidateAccepted(run)) return true;
  }
  return false;
}

}  // namespace vemtra
