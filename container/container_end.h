// Where a container ends in its file. A container is appended to the file it
// is in, so it ends where the file does, unless the file is a Windows
// program that was signed after the container was appended: signing adds the
// certificate table (the PE security directory) at the end, after zero bytes
// that align it to 8. The signature then covers the container too, and
// nothing is written into the program to find it.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace vemtra {

// The end of the container in `file` of `size` bytes: the start of a
// certificate table that ends the file, less the zero bytes before it, where
// the file is a PE program with such a table; else `size`. Reads the last
// four bytes, and the PE headers where they are not the container's magic; a
// file that is no PE program, or whose headers cannot be read, gives `size`.
// Leaves no I/O error pending.
int64_t ContainerEndOf(platform::File& file, int64_t size);

}  // namespace vemtra
