// The interface each backend (posix/, win32/) implements: unbuffered,
// positioned file I/O and the conversions the generic code needs. Errors come
// back as the system's code in `error`; nothing here records them.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace vemtra::platform::native {

using Handle = intptr_t;
inline constexpr Handle InvalidHandle = -1;

// `stamp` receives the file's stamp (its size among it) where the backend
// learns it in passing, else nothing.
Handle Open(const std::string& nativePath, OpenMode mode, int& error, std::optional<FileStamp>& stamp);
bool Close(Handle handle, int& error);
// One transfer of up to `count` bytes at `offset` (an interrupted call is
// made again): the bytes moved, 0 at the end of the file (reads only), -1 on
// error. The caller loops until all moved (file.cpp).
int64_t ReadOnce(Handle handle, int64_t offset, void* buffer, int64_t count, int& error);
int64_t WriteOnce(Handle handle, int64_t offset, const void* buffer, int64_t count, int& error);
int64_t Size(Handle handle, int& error);
bool SyncToDisk(Handle handle, int& error);
// False, without a call, where the system has no flush of a whole file system.
bool SyncFileSystem(Handle handle, int& error);
// False with `error` 0 for a time the system cannot represent, with the
// system's code when it refused.
bool SetDosTime(Handle handle, uint32_t dosDateTime, int& error);

// True when the seam fails the call of kind `kind` about to be made; the
// thread's last system error (errno, the last error) is then its code, as
// after a failing system call.
bool FailsInjected(NativeCall kind);

// Makes the system call `make` of kind `kind` through the fault seam: where a
// test fails it, `failure` comes back with the test's code as the system
// error, so that the code after it cannot tell it from the system's own.
template <typename Make>
std::invoke_result_t<Make> SystemCall([[maybe_unused]] NativeCall kind,
                                      [[maybe_unused]] std::invoke_result_t<Make> failure, Make make) {
#ifndef VEMTRA_NO_FAULT_SEAM
  if (fault_detail::watched && FailsInjected(kind)) return failure;
#endif
  return make();
}

}  // namespace vemtra::platform::native
