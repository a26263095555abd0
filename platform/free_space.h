// The room left in a file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vemtra::platform {

// The bytes that this process may still write in the file system that holds
// `folder` (quotas and reserved blocks counted); nothing when the system
// cannot tell.
std::optional<int64_t> AvailableBytes(const std::string& folder);
// The system's code for a disk that is full, for a refusal that says so.
int DiskFullError();

}  // namespace vemtra::platform
