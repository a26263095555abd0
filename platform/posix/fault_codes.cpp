// The POSIX codes of the fault seam. Generic POSIX code only.
#include <cerrno>

#include "platform/fault_injection.h"

namespace vemtra::platform {

namespace {
constexpr FaultCode Codes[] = {
    {"EACCES", EACCES}, {"ENOSPC", ENOSPC}, {"EEXIST", EEXIST}, {"EIO", EIO}, {"EINTR", EINTR}};
}  // namespace

std::span<const FaultCode> FaultCodes() { return Codes; }

bool FaultApplies(int code, NativeCall call) {
  // A lock is flock, which finds a lock held (EWOULDBLOCK) and little else.
  if (call == NativeCall::Lock) return code == EIO;
  switch (code) {
    // Only calls that create a name find it taken.
    case EEXIST:
      return call == NativeCall::Open || call == NativeCall::CreateFolder || call == NativeCall::Rename;
    // Only opens, reads and writes are made again when interrupted: the other
    // calls on files are not interrupted (Linux restarts them, and a close
    // must never be repeated).
    case EINTR: return call == NativeCall::Open || call == NativeCall::Read || call == NativeCall::Write;
    default: return true;
  }
}

}  // namespace vemtra::platform
