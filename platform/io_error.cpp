#include "platform/io_error.h"

namespace vemtra::platform {
namespace {
// One per thread: tests that run on several threads never see each other's.
thread_local int pendingError = 0;
thread_local int lastError = 0;
}  // namespace

void RecordIoError(int code) {
  if (pendingError == 0) pendingError = code;
  lastError = code;
}

int LastIoError() { return lastError; }

int TakeIoError() {
  const int code = pendingError;
  pendingError = 0;
  return code;
}

void ClearIoError() { pendingError = 0; }

}  // namespace vemtra::platform
