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

// Empty when `part` is a file or folder name Windows can hold: no
// < > : " / \ | ? * and no control character, not "." or "..", not ending in
// a dot or space, no device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9, in any case, with any extension); else what is wrong.
std::string NamePartFault(std::string_view part);

// Empty when `name`, parts joined by "\", passes StringFault and NamePartFault
// in every part and is not the applier's lock file at the top of the target
// (in any case); else what is wrong.
std::string NameFault(std::string_view name);

// `name` with "/" turned into "\".
std::string BackslashName(std::string_view name);

}  // namespace vemtra::builder
