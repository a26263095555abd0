// vemtra-make inspect: what a container holds, read with the applier's own
// container reader and entry stream.
#pragma once

#include <ostream>
#include <string>

namespace vemtra::builder {

// Lists the container at the end of the file `path`: where it lies, its
// mode, creator text (as UTF-8, line by line), backup folder and registry
// location, and every entry with its sizes, checksums and file time, a
// patched file's variants with their stream lengths and decoding
// parameters, an embedded file's content checksum. Raises bad input with
// the applier's own text for a container the applier would refuse. With
// `asJson`, the same as one JSON document (one line).
void InspectContainer(const std::string& path, std::ostream& out, bool asJson = false);

}  // namespace vemtra::builder
