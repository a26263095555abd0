// Old files of other names that may rebuild a new file more cheaply than
// its own old file, or at all where it has none: a file renamed, moved to
// another folder, or carrying a version number in its name or folder.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "builder/make/tree_scan.h"

namespace vemtra::builder {

// The name of a file reduced for comparison: ASCII letters in lower case and
// every run of digits as one '#', so that "lib\foo-1.2.so" and
// "lib\foo-1.10.so" are alike.
std::string NameSkeleton(const std::string& name);
// The kind of file a name tells, in lower case: the last part of the file
// name after a dot that is not a number ("so" of "lib\libz.so.1"), or "".
std::string NameExtension(const std::string& name);

// The files of one old version, found by how much their names resemble a new
// name. Candidates rank by the closest likeness: the same name apart from
// its numbers (a version number in the name or a folder), the same file name
// in another folder, the same file name apart from its numbers in another
// folder, then the same extension (the longest common start of the file
// name first, then the closest size). Within a rank, files that no entry of
// NEW names come first (the old name of a renamed file), then byte order.
class SourceCandidates {
 public:
  // `taken` holds the names (in `version`) that a file of NEW pairs with
  // by its own name; `skipPrefix` (lower case, may be empty) a folder whose
  // files are never offered (the backup folder).
  SourceCandidates(const ScannedVersion& version, const std::vector<bool>& taken, std::string skipPrefix);

  // At most `limit` files of the version for the new file `name` of `size`
  // bytes, the best first; never the old file of `name` itself (in any case).
  std::vector<const ScannedFile*> For(const std::string& name, int64_t size, size_t limit) const;

 private:
  struct Keys {
    std::string Skeleton, Base, BaseSkeleton, Extension;
  };
  static Keys KeysOf(const std::string& name);

  const ScannedVersion& version;
  std::vector<bool> taken;
  std::string skipPrefix;
  std::vector<Keys> keys;
  std::map<std::string, std::vector<size_t>> bySkeleton, byBase, byBaseSkeleton, byExtension;
};

}  // namespace vemtra::builder
