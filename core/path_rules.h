// Path texts as the applier sees them: the Windows rules (only the backslash
// separates) and the POSIX host rules (both "/" and "\" separate; the platform
// turns "\" into "/"). Pure functions that take the style, so the Windows
// rules are tested on every host.
#pragma once

#include <string>
#include <string_view>

namespace vemtra {

enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle HostPathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle HostPathStyle = PathStyle::Posix;
#endif

// The names the applier gives its own files (IsApplierName in
// core/place_names.h refuses them as entries' names). The lock file: inside a
// target folder or a run folder, or after a single file's name.
inline constexpr char LockFileName[] = ".vemtra-lock";
// A new file beside its place: the place's name, this, a number.
inline constexpr char BesideInfix[] = ".vemtra-new-";
// A run's own folder in the temp folder: this and a number.
inline constexpr char RunFolderPrefix[] = "vemtra-run-";
// A temporary file: the prefix, a number, the suffix.
inline constexpr char TempFilePrefix[] = "QVX";
inline constexpr char TempFileSuffix[] = ".tmp";

inline bool IsSeparator(char c, PathStyle style) {
  return c == '\\' || (style == PathStyle::Posix && c == '/');
}

// The separator the applier writes when it joins two path texts.
inline char JoinSeparator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

inline std::string JoinPath(std::string_view folder, std::string_view name, PathStyle style) {
  std::string path(folder);
  path += JoinSeparator(style);
  path += name;
  return path;
}

}  // namespace vemtra

namespace vemtra {

// True when a relative name read from a container names something inside
// the folder it is joined to: not empty, no leading separator (absolute or
// UNC), no ":" (drive prefix or alternate stream), no NUL byte (the system
// would end the name there: "a.dll\0x" is a.dll, "..\0\x" the folder above), no "..", and not that
// folder itself (only "." parts). Both "/" and "\" separate, whatever the
// host. A doubled separator inside the name counts as one, as Windows and
// POSIX resolve it; a final one ends only a folder's name (`folderName`).
inline bool IsContainedName(std::string_view name, bool folderName = false) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  bool namesSomething = false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && (name[i] == ':' || name[i] == '\0')) return false;
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      const std::string_view component = name.substr(start, i - start);
      if (component == "..") return false;
      namesSomething = namesSomething || (!component.empty() && component != ".");
      start = i + 1;
    }
  }
  const bool endsInSeparator = name.back() == '/' || name.back() == '\\';
  return namesSomething && (folderName || !endsInSeparator);
}

}  // namespace vemtra
