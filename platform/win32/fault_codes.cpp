// The Windows codes of the fault seam. Generic Win32 code only.
#include <windows.h>

#include "platform/fault_injection.h"

namespace vemtra::platform {

namespace {
constexpr FaultCode Codes[] = {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
                               {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
                               {"ERROR_DISK_FULL", ERROR_DISK_FULL},
                               {"ERROR_ALREADY_EXISTS", ERROR_ALREADY_EXISTS},
                               {"ERROR_LOCK_VIOLATION", ERROR_LOCK_VIOLATION}};
}  // namespace

std::span<const FaultCode> FaultCodes() { return Codes; }

bool FaultApplies(int code, NativeCall call) {
  // Only calls that create a name find it taken; the others can meet each code.
  return code != ERROR_ALREADY_EXISTS || call == NativeCall::Open || call == NativeCall::CreateFolder ||
         call == NativeCall::Rename || call == NativeCall::Lock;
}

}  // namespace vemtra::platform
