// Names that the target's system can create, as that system tells them
// apart: the one table of the rules that the builder refuses names by and
// the applier's test pass checks every place with, before anything changes.
// Pure functions that take the style, so the Windows rules are tested on
// every host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/hash_map.h"
#include "core/path_rules.h"

namespace vemtra {

// The numbers of the applier's numbered names (beside a place, beside a
// backup) have at most this many digits.
inline constexpr size_t NumberedNameDigits = 5;
// A new folder's path leaves room for an 8.3 name on Windows
// (CreateDirectoryA refuses one within 12 characters of MAX_PATH).
inline constexpr size_t FolderPathRoom = 12;

// What the system of a style refuses in one part of a name.
enum class NameRule {
  None,
  Character,         // < > : " | ? * (Windows), "/" or "\" inside a part
  ControlCharacter,  // a byte below 0x20 (Windows), NUL (both)
  EndsInDotOrSpace,  // Windows drops them, so the part names another file ("...", "a.txt ")
  DeviceName,        // CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, CLOCK$
  ShortName,         // the form of an 8.3 alias ("LONGFI~1.TXT"), which may name another file
  ApplierName,       // a name the applier gives its own files (lock, beside files, run folders)
  TooLong,           // more than the 255 UTF-16 units of a Windows name (a UTF-8 name's)
};

// The longest name of one folder entry on Windows, in UTF-16 units.
inline constexpr size_t MaxWindowsNameUnits = 255;

// True for a name Windows takes as a device in every folder: the names of
// NameRule::DeviceName in any case (as Windows compares), with any extension, with spaces before
// the extension or dots and spaces after the name ("nul.txt", "con .txt",
// "PRN.", "Com1.log.1").
bool IsWindowsDeviceName(std::string_view part);

// True for a name the applier makes in a target, in a run folder or in the
// temp folder, in any case: the lock file (".vemtra-lock", and NAME +
// ".vemtra-lock" beside a single file), new files beside a place (NAME +
// ".vemtra-new-" + n, or any name that carries ".vemtra-new"), run folders
// ("vemtra-run-" + n) and temporary files ("QVX" + n + ".tmp").
bool IsApplierName(std::string_view part);

// What the system of `style` refuses in `part`, one part of a name
// (IsContainedName rules out "", "." and ".." where they matter).
NameRule PartFault(std::string_view part, PathStyle style);

// The first part of `name` (parts separated by "/" and "\", empty and "."
// parts left out) that the system of `style` refuses, and why.
struct NameProblem {
  NameRule Fault = NameRule::None;
  std::string_view Part;
};
NameProblem FirstNameFault(std::string_view name, PathStyle style);

// The text under which the system of `style` compares `name`: its parts
// joined by "/", empty and "." parts left out; on Windows each part without
// its final dots and spaces and folded as Windows compares (FoldedForWindows
// in core/unicode_text.h: the names are UTF-8 text there).
std::string PlaceKey(std::string_view name, PathStyle style);

// The places of one container's entries, checked one by one as the system
// of `style` compares names: no two may name one place, no file may be the
// folder of another's place, and none may be or lie in the backup folder.
class PlaceSet {
 public:
  enum class Clash { None, SamePlace, FileAndFolder, BackupFolder };

  PlaceSet(PathStyle style, std::string_view backupFolder);
  // Adds the place of a file named `name` (relative to the target), unless it
  // clashes with one added before or with the backup folder. Where another
  // place clashes, its key (PlaceKey) goes to `other`.
  Clash Add(std::string_view name, std::string* other = nullptr);

 private:
  PathStyle style_;
  std::string backupKey_;
  // By key: true for a file's place, false for a folder that holds one.
  HashMap<std::string, bool> places_;
};

}  // namespace vemtra
