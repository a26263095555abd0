#include "platform/fault_injection.h"

namespace vemtra::platform {
namespace {
struct Plan {
  FaultKind kind = FaultKind::Any;
  int countdown = 0;  // 0: off
  bool sticky = false;
  bool fired = false;
};
thread_local Plan plan;

// Process-wide, not per thread: the calls of a run are counted wherever they are made.
struct NativePlan {
  int64_t failAt = 0;  // 0: count only
  int64_t counted = 0;
  void (*crash)() = nullptr;
  NativeCall failed = NativeCall::Count;
  std::vector<NativeCall> made;
};
NativePlan nativePlan;
}  // namespace

namespace fault_detail {
bool nativeCallsWatched = false;

bool NativeCallHit(NativeCall call) {
  nativePlan.made.push_back(call);
  if (++nativePlan.counted != nativePlan.failAt) return false;
  if (nativePlan.crash) nativePlan.crash();
  nativePlan.failed = call;
  return true;
}
}  // namespace fault_detail

void InjectFault(FaultKind kind, int nth, bool sticky) { plan = Plan{kind, nth, sticky, false}; }

void ClearFaults() {
  plan = Plan{};
  nativePlan = NativePlan{};
  fault_detail::nativeCallsWatched = false;
}

bool FaultHit(FaultKind kind) {
  if (plan.countdown == 0 && !plan.fired) return false;
  if (plan.kind != FaultKind::Any && plan.kind != kind) return false;
  if (plan.fired) return plan.sticky;
  if (--plan.countdown > 0) return false;
  plan.fired = true;
  return true;
}

void FailNativeCall(int64_t nth, void (*crash)()) {
  nativePlan = NativePlan{nth, 0, crash, NativeCall::Count, {}};
  fault_detail::nativeCallsWatched = true;
}

int64_t NativeCallsCounted() { return nativePlan.counted; }

NativeCall FailedNativeCall() { return nativePlan.failed; }

const std::vector<NativeCall>& NativeCallsMade() { return nativePlan.made; }

}  // namespace vemtra::platform
