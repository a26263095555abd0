// What the container's strings and names may hold. Names are read by the
// applier in the Windows ANSI code page and used as Windows file names; the
// builder keeps to printable ASCII so that every host reads them alike.
#pragma once

#include <string>
#include <string_view>

namespace vemtra::builder {

// Empty when `text` fits a length-prefixed string: at most 255 bytes of
// printable ASCII (and not empty unless `allowEmpty`); else what is wrong.
std::string StringFault(std::string_view text, bool allowEmpty = false);

// Empty when `part` is a file or folder name the applier takes on Windows
// (PartFault in core/place_names.h, the applier's own table): no
// < > : " / \ | ? * and no control character, not "." or "..", not ending in
// a dot or space, no device name, no 8.3 alias form, none of the applier's
// own names; else what is wrong.
std::string NamePartFault(std::string_view part);

// Empty when `name`, parts joined by "\", passes StringFault and NamePartFault
// in every part; else what is wrong.
std::string NameFault(std::string_view name);

// `name` with "/" turned into "\".
std::string BackslashName(std::string_view name);

}  // namespace vemtra::builder
