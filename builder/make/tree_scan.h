// One version as vemtra-make sees it: every file below a folder (or the one
// file of a single-file patch) with its relative name and size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemtra::builder {

struct ScannedFile {
  std::string Name;  // relative name with "\" separators
  std::string Path;  // the path to open
  int64_t Size = 0;
};

struct ScannedVersion {
  std::string Root;  // as given on the command line
  bool IsFolder = false;
  std::vector<ScannedFile> Files;         // sorted by Name, byte order
  std::vector<std::string> EmptyFolders;  // relative names, sorted
};

// Scans `root`: a folder with everything below it, or one file (then named
// by its last path part). Symbolic links are refused unless `followLinks`
// (a link that leads back into a folder it lies in is refused then); other
// special files always are. Raises a BuildError (bad input) naming the path: a root that
// does not exist, a file or folder that cannot be read, a name holding "\".
ScannedVersion ScanVersion(const std::string& root, bool followLinks);

}  // namespace vemtra::builder
