// The room left in a file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vemtra::platform {

// The bytes that this process may still write in the file system that holds
// `folder` (quotas and reserved blocks counted); nothing when the system
// cannot tell. At most the tests' limit (LimitAvailableBytes).
std::optional<int64_t> AvailableBytes(const std::string& folder);
// A text that names the file system holding `folder`: the same for two
// folders on one; empty when the system cannot tell.
std::string FileSystemOf(const std::string& folder);

// Test hook: from now on AvailableBytes reports at most `bytes` (a negative
// value: what the system reports).
inline int64_t availableBytesLimit = -1;
inline void LimitAvailableBytes(int64_t bytes) { availableBytesLimit = bytes; }
inline int64_t WithinLimit(int64_t bytes) {
  return availableBytesLimit >= 0 && availableBytesLimit < bytes ? availableBytesLimit : bytes;
}
// The system's code for a disk that is full, for a refusal that says so.
int DiskFullError();

}  // namespace vemtra::platform
