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
