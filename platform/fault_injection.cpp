// The seam's plan, common to both backends; the codes are the backends' own.
#include "platform/fault_injection.h"

#include <utility>

namespace vemtra::platform {
namespace {
// Process-wide, not per thread: the calls of a run are counted wherever they are made.
struct State {
  FaultPlan plan;
  int64_t counted = 0;
  NativeCall failed = NativeCall::Count;
  int failedCode = 0;
  std::vector<NativeCall> made;
};
State state;
}  // namespace

const char* NativeCallName(NativeCall call) {
  static const char* const names[] = {"open",          "close",    "read",         "write",          "size",
                                      "sync",          "set time", "list folder",  "create folder",  "delete",
                                      "delete folder", "rename",   "flush folder", "set attributes", "lock"};
  static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(NativeCall::Count));
  const auto i = static_cast<size_t>(call);
  return i < sizeof names / sizeof names[0] ? names[i] : "none";
}

namespace fault_detail {
bool watched = false;

bool Hit(NativeCall call, int& error) {
  state.made.push_back(call);
  const FaultPlan& plan = state.plan;
  if (plan.Only != NativeCall::Count && plan.Only != call) return false;
  ++state.counted;
  if (plan.Nth == 0 || state.counted < plan.Nth || (state.counted > plan.Nth && !plan.Sticky)) return false;
  if (plan.Action) {
    if (state.counted == plan.Nth) plan.Action();
    return false;
  }
  error = plan.Error != 0 ? plan.Error : DefaultFaultCode();
  if (state.failed == NativeCall::Count) {
    state.failed = call;
    state.failedCode = error;
  }
  return true;
}
}  // namespace fault_detail

void PlanFaults(FaultPlan plan) {
  state = State{};
  state.plan = std::move(plan);
  fault_detail::watched = true;
}

void ClearFaults() {
  state = State{};
  fault_detail::watched = false;
}

void FailNativeCall(int64_t nth, int error) { PlanFaults({nth, NativeCall::Count, error, false, {}}); }

void FailNthCallOf(NativeCall kind, int64_t nth, bool sticky) { PlanFaults({nth, kind, 0, sticky, {}}); }

int64_t NativeCallsCounted() { return state.counted; }

NativeCall FailedNativeCall() { return state.failed; }

int FailedNativeCode() { return state.failedCode; }

const std::vector<NativeCall>& NativeCallsMade() { return state.made; }

}  // namespace vemtra::platform
