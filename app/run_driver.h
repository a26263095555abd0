// One patch run: from the target to the applied patch or one error.
#pragma once

#include <string>

#include "core/patch_run.h"
#include "messages/errors.h"

namespace vemtra {

// Opens the container again, lets the registry location replace the target,
// adapts the target to the patch's mode, tests (searching when needed) and
// applies. Returns every failure. A check (run.CheckOnly) ends after the
// test pass; where the search finds no target it first names the files of
// the given target that are in the way, one output line each.
Error RunPatch(PatchRun& run);

// RunPatch inside the busy state, and the place its error is shown:
// in the output list and an "Error" box. True when the patch was applied (a
// check: when it would apply); run.NotApplicable tells a patch that fits no
// target from the other errors.
bool StartPatchRun(PatchRun& run);

// A container that cannot be used: its error in a "Patch Error" box.
void ShowContainerError(PatchRun& run, const std::string& text);

// An allocation that fails outside the big buffers (which fail as values)
// ends the run, as there is no unwinding back to where errors are shown: the
// runtime's text for it is shown at once by `show`, the spool released and
// the process ended with `exitCode`. In force while the object lives (the
// runtime keeps one such handler for the whole process).
inline constexpr char AllocationFailedText[] = "std::bad_alloc";
class AllocationFailureEnd {
 public:
  using Show = void (*)(PatchRun& run, const std::string& text);
  AllocationFailureEnd(PatchRun& run, Show show, int exitCode);
  ~AllocationFailureEnd();
  AllocationFailureEnd(const AllocationFailureEnd&) = delete;
  AllocationFailureEnd& operator=(const AllocationFailureEnd&) = delete;

 private:
  static void End();
  PatchRun& run_;
  const Show show_;
  const int exitCode_;
  AllocationFailureEnd* const outer_;
  void (*const outerHandler_)();
};

// The folder part of a file path: up to and including the last separator,
// or "." when there is none.
std::string FolderPart(const std::string& path, PathStyle style);

}  // namespace vemtra
