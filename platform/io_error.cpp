#include "platform/io_error.h"

namespace vemtra::platform {
namespace {
// One per thread: tests that run on several threads never see each other's.
thread_local int lastError = 0;
// Plain bytes, so that no thread needs a destructor run at its end.
constexpr size_t MaxPathKept = 1024;
thread_local char lastPath[MaxPathKept];
thread_local size_t lastPathLength = 0;
}  // namespace

void RecordIoError(int code) {
  lastError = code;
  lastPathLength = 0;
}

void RecordIoError(int code, const std::string& path) {
  RecordIoError(code);
  lastPathLength = path.copy(lastPath, MaxPathKept);
}

IoRefusal LastIoRefusal() { return {lastError, std::string(lastPath, lastPathLength)}; }

}  // namespace vemtra::platform
