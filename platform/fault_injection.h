// The fault seam: every call the platform layer makes to the system that can
// fail on its own (a full disk, a lost medium, a file another program holds)
// goes through it, by the kind of call below. A test can make a chosen call
// fail with a chosen system code, which then takes the path a real refusal
// takes (the backend translates it once, as it does the system's own), or run
// an action at that call; and it can walk such a failure over every call of a
// run. Queries of a name's kind, time or attributes are not among the calls:
// they report a missing name, never a failure. The query of a file's identity
// is: a run that cannot tell whether a file is its own must not take it as
// gone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vemtra::platform {

// The table of native calls.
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
  Identity,
  Count  // none, or any
};

// "open", "sync", "flush folder", ...; "none" for Count.
const char* NativeCallName(NativeCall call);

// The system codes a test fails calls with (POSIX: EACCES, ENOSPC, EEXIST,
// EIO, EINTR; Windows: ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
// ERROR_DISK_FULL, ERROR_ALREADY_EXISTS, ERROR_LOCK_VIOLATION), by name.
struct FaultCode {
  const char* Name;
  int Code;
};
std::span<const FaultCode> FaultCodes();
// What a failed call reports where a test chose no code: the system's code
// of an input/output error.
int DefaultFaultCode();
// False where `code` cannot come from `call`: an interrupted call (EINTR)
// from a call that the backend does not make again when interrupted.
bool FaultApplies(int code, NativeCall call);

struct FaultPlan {
  // The `Nth` call from now on fails (1 = the next one); 0 counts without
  // failing anything.
  int64_t Nth = 0;
  // Counts calls of this kind only; Count: every call.
  NativeCall Only = NativeCall::Count;
  // The system code it fails with; 0: DefaultFaultCode().
  int Error = 0;
  // Every later call (of that kind) fails too.
  bool Sticky = false;
  // Run with `Context` at call `Nth` instead of failing it: the call is then
  // made as usual (unless the action ends the process, the crash walk's way).
  // It must not change the plan.
  void (*Action)(void* context) = nullptr;
  void* Context = nullptr;
};

// Replaces the plan; ClearFaults stops counting altogether.
void PlanFaults(FaultPlan plan);
void ClearFaults();
// Shorthands: call `nth` of all fails, or the `nth` of `kind` (and with
// `sticky` every later one of that kind).
void FailNativeCall(int64_t nth, int error = 0);
void FailNthCallOf(NativeCall kind, int64_t nth, bool sticky = false);

// The calls counted since the plan was made (of its kind), the kind and
// code of the first that failed (Count and 0 while none did), and the kinds
// of all calls in the order made.
int64_t NativeCallsCounted();
NativeCall FailedNativeCall();
int FailedNativeCode();
const std::vector<NativeCall>& NativeCallsMade();

namespace fault_detail {
// Process-wide, not per thread: the calls of a run are counted wherever they
// are made. (In fault_seam.cpp, apart from the tests' functions above, which
// the programs do not link.)
struct State {
  FaultPlan plan;
  int64_t counted = 0;
  NativeCall failed = NativeCall::Count;
  int failedCode = 0;
  std::vector<NativeCall> made;
};
extern State state;
extern bool watched;
bool Hit(NativeCall call, int& error);
}  // namespace fault_detail

// Asked by a backend just before it makes a call of `call`'s kind: true when
// the call must fail, with the code it fails with in `error` (which the
// backend sets where the system sets its own, errno or the last error).
// Outside of tests one flag test.
inline bool Injected([[maybe_unused]] NativeCall call, [[maybe_unused]] int& error) {
#ifdef VEMTRA_NO_FAULT_SEAM
  return false;
#else
  return fault_detail::watched && fault_detail::Hit(call, error);
#endif
}

}  // namespace vemtra::platform
