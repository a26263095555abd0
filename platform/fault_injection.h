// Test hook: makes a chosen platform operation fail, so that a test can walk
// a failure over every step of a run without read-only files or full disks.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/io_error.h"

namespace vemtra::platform {

enum class FaultKind { Open, Read, Write, Seek, Delete, Rename, CreateFolder, Any };

// The `nth` operation of `kind` from now on fails (1 = the next one); with
// `sticky` every later one of that kind fails too. `nth` 0 switches it off.
// ClearFaults switches off the native call faults below too.
void InjectFault(FaultKind kind, int nth, bool sticky = false);
void ClearFaults();

// Called by the platform layer before each operation of `kind`; true when it
// must fail. The failure is recorded as InjectedFaultError by the caller.
bool FaultHit(FaultKind kind);

// Every call a backend makes to the system that can fail on its own (a full
// disk, a lost medium, a file another program holds), by what it does.
// Queries of a name's kind, time or attributes are not among them: they
// report a missing name, never a failure.
enum class NativeCall : uint8_t {
  Open,
  Close,
  Read,
  Write,
  Size,
  Sync,
  SetTime,
  ListFolder,
  CreateFolder,
  Delete,
  DeleteFolder,
  Rename,
  FlushFolder,
  SetAttributes,
  Lock,
  FreeSpace,
  SyncFileSystem,
  Count
};

// One counter over all native calls of the process from here on: call `nth`
// (1 = the next one) fails, and with `crash` set that call runs `crash`
// instead, which must not return (a test's way to end the process at once).
// `nth` 0 counts without failing anything.
void FailNativeCall(int64_t nth, void (*crash)() = nullptr);
// The native calls counted since FailNativeCall, and the kind of the one
// that failed (Count while none did).
int64_t NativeCallsCounted();
NativeCall FailedNativeCall();
// The kinds of those calls, in the order they were made.
const std::vector<NativeCall>& NativeCallsMade();

namespace fault_detail {
extern bool nativeCallsWatched;
bool NativeCallHit(NativeCall call);
}  // namespace fault_detail

// Called by a backend before each native call; true when it must fail, with
// the call's error InjectedFaultError. Outside of tests one flag test.
inline bool NativeCallFails(NativeCall call) {
  return fault_detail::nativeCallsWatched && fault_detail::NativeCallHit(call);
}
// The same for the calls that report the system's code: `error` becomes
// InjectedFaultError when the call must fail.
inline bool NativeCallFails(NativeCall call, int& error) {
  if (!NativeCallFails(call)) return false;
  error = InjectedFaultError;
  return true;
}

}  // namespace vemtra::platform
