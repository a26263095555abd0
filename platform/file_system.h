// Folders, names, temp path, own module path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemtra::platform {

struct FolderEntry {
  std::string name;
  bool isFolder = false;
};

bool FolderExists(const std::string& path);
// True when `path` names an existing file that is not a folder.
bool FileExists(const std::string& path);
// Creates one folder; false when it fails (it exists, say). Records nothing.
bool CreateFolder(const std::string& path);
// The entries of a folder in the order the system lists them, "." and ".."
// included where the system lists them; nothing when the folder cannot be
// listed (it is missing or unreadable, or the listing fails part way).
std::optional<std::vector<FolderEntry>> ReadFolder(const std::string& path);
// The same for callers to whom a folder that cannot be listed holds nothing.
inline std::vector<FolderEntry> ListFolder(const std::string& path) {
  return ReadFolder(path).value_or(std::vector<FolderEntry>{});
}
// Deletes a file (not a folder); false on failure. Records nothing.
bool RemoveFile(const std::string& path);
// Deletes an empty folder; false on failure. Records nothing.
bool DeleteFolder(const std::string& path);
// Renames or moves a file; fails when `to` exists. Records nothing.
bool RenameFile(const std::string& from, const std::string& to);

// The system's temp path as it reports it (may lack a final separator);
// empty when it reports none.
std::string SystemTempPath();
// The path of the running program, at most 260 characters; empty on failure.
std::string ModulePath();

// Sets the last-write time of the file at `path` from an MS-DOS date and
// time (local time), through a handle opened for that purpose only.
bool SetDosTimeOfPath(const std::string& path, uint32_t dosDateTime);
// The last-write time of a file as an MS-DOS date and time in local time.
std::optional<uint32_t> DosTimeOfPath(const std::string& path);

// What tells that a file was written between two looks at it: its size and
// the times of its last write and (where the system keeps one, POSIX) its
// last change, at the system's own resolution.
struct FileStamp {
  int64_t Size = 0;
  int64_t Written = 0;
  int64_t Changed = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOfPath(const std::string& path);
// The stamp's times count this many ticks a second.
int64_t StampTicksPerSecond();

// Sets a file's permission bits (POSIX mode bits); false where the system
// keeps none with the file (Windows).
bool SetFilePermissions(const std::string& path, uint32_t bits);

enum class PathKind { Missing, File, Folder, Symlink, Other };

// The kind of `path` itself (a symbolic link is Symlink), or with
// `followLinks` of what it leads to (a dangling link is Missing). Other is
// anything else: a device, a pipe, a socket.
PathKind KindOfPath(const std::string& path, bool followLinks);
// The kind of `path` itself, as KindOfPath without following links, and for
// a file whether it is read-only (the Windows attribute; on POSIX, no write
// bit for its owner) and its permission bits (POSIX mode bits, so that a
// replaced file keeps them; none where the system keeps none with the file,
// Windows): one look at it.
struct PathState {
  PathKind Kind = PathKind::Missing;
  bool ReadOnly = false;
  std::optional<uint32_t> Permissions;
};
PathState LookAtPath(const std::string& path);
// What LookAtPath tells of a file: nothing for a link, a folder, anything
// else or a missing name.
inline std::optional<uint32_t> FilePermissions(const std::string& path) {
  return LookAtPath(path).Permissions;
}
inline std::optional<bool> IsReadOnly(const std::string& path) {
  const PathState look = LookAtPath(path);
  if (look.Kind != PathKind::File) return std::nullopt;
  return look.ReadOnly;
}
// The absolute path with every link and "." or ".." resolved; empty when it
// cannot be resolved.
std::string CanonicalPath(const std::string& path);
// True when both paths exist and name the same file or folder.
bool SameFileOrFolder(const std::string& a, const std::string& b);
// What tells a file from every other one of the system while it exists: its
// device and inode number (volume serial and file index on Windows).
struct FileIdentity {
  uint64_t Volume = 0;
  uint64_t Number = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the plain file at `path` itself (a link is not followed):
// nothing for a link, a folder, anything else, or a missing name; nothing
// with `refused` set where the system would not tell (the name may be a file).
// With `permissions`, the file's permission bits too where the system keeps
// them with the file (POSIX mode bits), from the same look.
std::optional<FileIdentity> IdentityOfFile(const std::string& path, bool& refused,
                                           std::optional<uint32_t>* permissions = nullptr);
inline std::optional<FileIdentity> IdentityOfFile(const std::string& path) {
  bool refused = false;
  return IdentityOfFile(path, refused);
}

// The longest name of one folder entry the system takes, in bytes.
inline constexpr size_t NameLengthLimit = 255;
// How many bytes `path` may grow by before the system refuses it: on Windows
// its full path (as GetFullPathNameW resolves it) in the long form counts
// against the wide calls' 32,767 characters, on POSIX the text itself
// against PATH_MAX.
size_t PathRoomLeft(const std::string& path);

// Placement of new files: moves, flushes of folders, read-only state, links.
//
// Moves the file (or link) `from` to `to`. With `replace` an existing file
// `to` is replaced in one step, so that the name names the old file or the
// new one at every moment (rename(2), MOVEFILE_REPLACE_EXISTING); without,
// any `to` that exists, a link included, makes it fail and stays as it is.
// Never moves or replaces a folder. The move reaches the disk with the next
// flush of the folders involved (FlushFolder). Records nothing.
// `from` is looked at first, unless the caller has just seen it to be no
// folder (its own look, or a file it created): the move then takes no look of
// its own, since a look of either is as far from the move.
enum class MoveSource { Unseen, SeenNoFolder };
bool MoveFileTo(const std::string& from, const std::string& to, bool replace,
                MoveSource source = MoveSource::Unseen);
// Returns once the names in `folder` are on the disk (fsync of the folder;
// FlushFileBuffers of a folder handle on Windows). Does its best and records
// nothing: a folder that cannot be flushed keeps its names all the same.
void FlushFolder(const std::string& folder);
// Sets whether a file is read-only (see PathState): on POSIX setting takes every write bit away and clearing
// gives the owner the write bit. Links are followed. Records nothing.
bool SetReadOnly(const std::string& path, bool readOnly);
// True when `path`, with every link along it followed, names `folder`
// (resolved the same way) or a place inside it; false when either cannot be
// resolved, a dangling link for instance.
bool LeadsInside(const std::string& path, const std::string& folder);

// What the bytes of the paths given to these functions, and of the names
// they give back, are: on Windows, text in the system's ANSI code page (the
// default, a classic container's names' own) or UTF-8, for a program whose
// text is UTF-8 throughout (vemtra-make, the console applier); POSIX takes
// the bytes as they are either way. Chosen once, before the first call.
enum class PathEncoding { SystemCodePage, Utf8 };
void UsePathEncoding(PathEncoding encoding);
// A name of a container, UTF-8 or (a classic container's) in the system's
// ANSI code page, in the paths' encoding: on POSIX as it is; on Windows
// converted where the paths' encoding is the other one, a character the
// code page lacks as '?' (never a look-alike of it), which no name holds.
std::string PathTextOfName(std::string text, bool utf8);

// The system's own separator and the path text turned into a native path.
char NativeSeparator();
std::string NativePath(const std::string& path);

}  // namespace vemtra::platform
