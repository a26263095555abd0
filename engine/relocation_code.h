// The relocation code of the executables' reference transform (its format:
// container/format.h): a PE file's base relocation table held as the
// distances between the fields it names, which stay the same where code
// and data only moved, and the table rebuilt from them.
#pragma once

#include <cstdint>
#include <span>

#include "engine/reference_transform.h"

namespace vemtra::references {

// Where the base relocation table of `file` (as `layout` reads it) lies in
// the file: false where it is empty or does not lie within one section.
bool RelocationTable(const ImageLayout& layout, uint32_t& offset, uint32_t& size);

// The base relocation table of `file` replaced, in place, by its code (cut at
// the table's end, zeros after it); a file without a table is left as it is.
void CodeRelocations(std::span<uint8_t> file);

// The base relocation table of `file` rebuilt, in place, from its code. The
// code is read as hostile input: Damaged where it does not end within the
// table, an rva passes 2^32 or the blocks would not fill the table exactly,
// the table then left part rewritten. Work and memory are bounded by the
// table's size.
TransformError RestoreRelocations(std::span<uint8_t> file);

}  // namespace vemtra::references
