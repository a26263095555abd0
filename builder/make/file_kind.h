// What the platform layer does not tell yet: what kind of thing a path names
// without following a final symbolic link, whether two paths name the same
// thing, and whether standard error is a terminal. A stand-in over
// std::filesystem (portable C++, no system header), to move into
// platform/file_system.h.
#pragma once

#include <string>

namespace vemtra::builder {

enum class PathKind { Missing, File, Folder, Symlink, Other };

// The kind of `path` itself (a symbolic link is Symlink), or with
// `followLinks` of what it leads to (a dangling link is Missing).
PathKind KindOfPath(const std::string& path, bool followLinks);

// The path with every link and "." or ".." resolved; empty when it cannot be.
std::string CanonicalPath(const std::string& path);

// True when both paths exist and name the same file or folder.
bool SameFileOrFolder(const std::string& a, const std::string& b);

}  // namespace vemtra::builder
