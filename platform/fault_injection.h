// Test hook: makes a chosen platform operation fail, so that a test can walk
// a failure over every step of a run without read-only files or full disks.
#pragma once

namespace vemtra::platform {

enum class FaultKind { Open, Read, Write, Seek, Delete, Rename, CreateFolder, Any };

// The `nth` operation of `kind` from now on fails (1 = the next one); with
// `sticky` every later one of that kind fails too. `nth` 0 switches it off.
void InjectFault(FaultKind kind, int nth, bool sticky = false);
void ClearFaults();

// Called by the platform layer before each operation of `kind`; true when it
// must fail. The failure is recorded as InjectedFaultError by the caller.
bool FaultHit(FaultKind kind);

}  // namespace vemtra::platform
