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
}  // namespace

void InjectFault(FaultKind kind, int nth, bool sticky) { plan = Plan{kind, nth, sticky, false}; }

void ClearFaults() { plan = Plan{}; }

bool FaultHit(FaultKind kind) {
  if (plan.countdown == 0 && !plan.fired) return false;
  if (plan.kind != FaultKind::Any && plan.kind != kind) return false;
  if (plan.fired) return plan.sticky;
  if (--plan.countdown > 0) return false;
  plan.fired = true;
  return true;
}

}  // namespace vemtra::platform
