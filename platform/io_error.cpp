#include "platform/io_error.h"

// One per thread where a program has threads (vemtra-make's checks of its
// deltas, the tests): they never see each other's. The appliers have one
// thread, and a build of them alone (VEMTRA_ONE_THREAD) keeps it once:
// thread-local storage is emulated by the Windows compilers' runtime, 3 KiB of
// each applier.
#ifdef VEMTRA_ONE_THREAD
#define VEMTRA_PER_THREAD
#else
#define VEMTRA_PER_THREAD thread_local
#endif

namespace vemtra::platform {
namespace {
VEMTRA_PER_THREAD int lastError = 0;
// Plain bytes, so that no thread needs a destructor run at its end.
constexpr size_t MaxPathKept = 1024;
VEMTRA_PER_THREAD char lastPath[MaxPathKept];
VEMTRA_PER_THREAD size_t lastPathLength = 0;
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
