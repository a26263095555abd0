#include "builder/make/tree_scan.h"

#include <algorithm>

#include "builder/build_error.h"
#include "messages/errors.h"
#include "platform/file_system.h"

namespace vemtra::builder {
using platform::CanonicalPath;
using platform::KindOfPath;
using platform::PathKind;

namespace {

// From the file's stamp: one look at it, where opening it took three (a
// file that cannot be read is refused when it is read).
int64_t SizeOf(const std::string& path) {
  const std::optional<platform::FileStamp> stamp = platform::StampOfPath(path);
  if (!stamp || stamp->Size < 0) RaiseBadInput("cannot read \"" + path + "\"");
  return stamp->Size;
}

class Scanner {
 public:
  Scanner(ScannedVersion& version, bool followLinks) : version(version), followLinks(followLinks) {}

  void Folder(const std::string& path, const std::string& prefix) {
    if (followLinks) {
      const std::string canonical = CanonicalPath(path);
      if (std::find(ancestors.begin(), ancestors.end(), canonical) != ancestors.end())
        RaiseBadInput("\"" + path + "\" leads back into a folder it lies in (a symbolic link loop)");
      ancestors.push_back(canonical);
    }
    // A folder that cannot be listed would go into the patch as an empty one.
    const std::optional<std::vector<platform::FolderEntry>> entries = platform::ReadFolder(path);
    if (!entries) RaiseBadInput("cannot read the folder \"" + path + "\"");
    std::vector<std::string> names;
    for (const auto& entry : *entries)
      if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    if (names.empty() && !prefix.empty()) version.EmptyFolders.push_back(prefix);
    // A root given with a final separator ("v2/", "C:\\") or as a drive ("C:") takes none.
    const bool windows = platform::NativeSeparator() == '\\';
    const bool separated = path.back() == '/' || path.back() == '\\' || (windows && path.back() == ':');
    const std::string folder = separated ? path : path + platform::NativeSeparator();
    for (const std::string& name : names) Entry(folder + name, prefix, name);
    if (followLinks) ancestors.pop_back();
  }

 private:
  void Entry(const std::string& path, const std::string& prefix, const std::string& part) {
    if (part.find('\\') != std::string::npos)
      RaiseBadInput("\"" + path +
                    "\": a name holding \"\\\" cannot go into a patch (it separates folders there)");
    const std::string name = prefix.empty() ? part : prefix + "\\" + part;
    PathKind kind = KindOfPath(path, false);
    if (kind == PathKind::Symlink) {
      if (!followLinks)
        RaiseBadInput("\"" + path + "\" is a symbolic link (--follow-symlinks follows links)");
      kind = KindOfPath(path, true);
      if (kind == PathKind::Missing) RaiseBadInput("\"" + path + "\" is a symbolic link that leads nowhere");
    }
    switch (kind) {
      case PathKind::Folder: Folder(path, name); break;
      case PathKind::File: version.Files.push_back({name, path, SizeOf(path)}); break;
      case PathKind::Missing: RaiseBadInput("cannot read \"" + path + "\"");
      default: RaiseBadInput("\"" + path + "\" is a special file, neither a file nor a folder");
    }
  }

  ScannedVersion& version;
  const bool followLinks;
  std::vector<std::string> ancestors;
};

std::string LastPart(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ScannedVersion ScanVersion(const std::string& root, bool followLinks) {
  ScannedVersion version;
  version.Root = root;
  PathKind kind = KindOfPath(root, false);
  if (kind == PathKind::Symlink) kind = KindOfPath(root, true);  // a link given by name is meant
  switch (kind) {
    case PathKind::Missing: RaiseBadInput("\"" + root + "\" does not exist");
    case PathKind::Folder: {
      version.IsFolder = true;
      Scanner(version, followLinks).Folder(root, "");
      break;
    }
    case PathKind::File: version.Files.push_back({LastPart(root), root, SizeOf(root)}); break;
    default: RaiseBadInput("\"" + root + "\" is a special file, neither a file nor a folder");
  }
  std::sort(version.Files.begin(), version.Files.end(),
            [](const ScannedFile& a, const ScannedFile& b) { return a.Name < b.Name; });
  return version;
}

}  // namespace vemtra::builder
