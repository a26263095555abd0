// Reading one registry value under HKEY_LOCAL_MACHINE.
#pragma once

#include <optional>
#include <string>

namespace vemtra::platform {

// The value's data up to its first zero byte, whatever its type, or nothing
// when the key or value is missing, access is refused, or the data is longer
// than 1001 bytes. The key is opened for querying values only. An empty
// `valueName` names the key's default value. On 64-bit Windows the value is
// looked up in the 32-bit view of the registry first, then in the 64-bit
// view, by 32- and 64-bit programs alike. POSIX has no registry: nothing.
std::optional<std::string> ReadMachineRegistryValue(const std::string& keyPath, const std::string& valueName);

}  // namespace vemtra::platform
