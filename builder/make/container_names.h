// What the container's strings and names may hold. The applier uses names
// as Windows file names: in UTF-8 (a compressed container's names' form,
// container/format.h) or, in the classic form, as printable ASCII, which
// every host's code page reads alike.
#pragma once

#include <string>
#include <string_view>

namespace vemtra::builder {

// The forms a container can carry its names in: Classic only (a
// --no-compress container, the format other readers know) or UTF-8 where
// a name needs it.
enum class NameForms { Classic, Utf8 };

// Empty when `text` can be a name of the container (not empty unless
// `allowEmpty`): well-formed UTF-8 without a control character, and in the
// classic form printable ASCII of at most 255 bytes, else at most
// format::MaxNameLength bytes; else what is wrong.
std::string StringFault(std::string_view text, NameForms forms, bool allowEmpty = false);

// True when `text` has no classic form: a character beyond printable ASCII,
// or more than 255 bytes.
bool NeedsUtf8Form(std::string_view text);

// Empty when `part` is a file or folder name the applier takes on Windows
// (PartFault in core/place_names.h, the applier's own table): no
// < > : " / \ | ? * and no control character, not "." or "..", not ending in
// a dot or space, no device name, no 8.3 alias form, none of the applier's
// own names, at most the 255 UTF-16 units of a Windows name; else what is
// wrong.
std::string NamePartFault(std::string_view part);

// Empty when `name`, parts joined by "\", passes StringFault and NamePartFault
// in every part; else what is wrong.
std::string NameFault(std::string_view name, NameForms forms);

// Empty unless the longest path the applier makes for the entry `name`
// (its backup, numbered, in the backup folder) passes the 32,767 UTF-16
// units of the Windows calls under a typical install folder of 64
// characters; else the warning that says so.
std::string PathLengthWarning(std::string_view name, std::string_view backupFolder);

// `name` with "/" turned into "\".
std::string BackslashName(std::string_view name);

}  // namespace vemtra::builder
