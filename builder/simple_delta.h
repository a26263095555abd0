// The simplest delta that rebuilds a file: the start and the end that old and
// new have in common are copied from the old file, the rest comes as literal
// bytes. For the demo patch and for test fixtures; it checks its own result.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "builder/container_writer.h"
#include "builder/delta_writer.h"

namespace vemtra::builder {

EncodedDelta SimpleDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData);

// A patched entry for `name` whose variants are the versions before the last,
// oldest first, each with the simple delta to the version after it; the last
// version is the new file. Identical versions are not collapsed.
PatchedEntrySpec SimplePatchedEntry(const std::string& name,
                                    const std::vector<std::vector<uint8_t>>& versions, uint32_t newFileTime);

}  // namespace vemtra::builder
