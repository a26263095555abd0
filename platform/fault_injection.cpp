// The fault seam's functions for tests, common to both backends (the codes
// are the backends' own, the counting is in fault_seam.cpp).
#include "platform/fault_injection.h"

namespace vemtra::platform {

using fault_detail::state;

const char* NativeCallName(NativeCall call) {
  static const char* const names[] = {"open",
                                      "close",
                                      "read",
                                      "write",
                                      "size",
                                      "sync",
                                      "set time",
                                      "list folder",
                                      "create folder",
                                      "delete",
                                      "delete folder",
                                      "rename",
                                      "flush folder",
                                      "set attributes",
                                      "lock",
                                      "free space",
                                      "sync file system",
                                      "identity"};
  static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(NativeCall::Count));
  const auto i = static_cast<size_t>(call);
  return i < sizeof names / sizeof names[0] ? names[i] : "none";
}

void PlanFaults(FaultPlan plan) {
  state = fault_detail::State{};
  state.plan = plan;
  fault_detail::watched = true;
}

void ClearFaults() {
  state = fault_detail::State{};
  fault_detail::watched = false;
}

void FailNativeCall(int64_t nth, int error) { PlanFaults({nth, NativeCall::Count, error, false}); }

void FailNthCallOf(NativeCall kind, int64_t nth, bool sticky) { PlanFaults({nth, kind, 0, sticky}); }

int64_t NativeCallsCounted() { return state.counted; }

NativeCall FailedNativeCall() { return state.failed; }

int FailedNativeCode() { return state.failedCode; }

const std::vector<NativeCall>& NativeCallsMade() { return state.made; }

}  // namespace vemtra::platform
