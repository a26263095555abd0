// The part of the fault seam that every native call asks, common to both
// backends.
#include "platform/fault_injection.h"

namespace vemtra::platform::fault_detail {

State state;
bool watched = false;

bool Hit(NativeCall call, int& error) {
  state.made.push_back(call);
  const FaultPlan& plan = state.plan;
  if (plan.Only != NativeCall::Count && plan.Only != call) return false;
  ++state.counted;
  if (plan.Nth == 0 || state.counted < plan.Nth || (state.counted > plan.Nth && !plan.Sticky)) return false;
  if (plan.Action) {
    if (state.counted == plan.Nth) plan.Action(plan.Context);
    return false;
  }
  error = plan.Error != 0 ? plan.Error : DefaultFaultCode();
  if (state.failed == NativeCall::Count) {
    state.failed = call;
    state.failedCode = error;
  }
  return true;
}

}  // namespace vemtra::platform::fault_detail
