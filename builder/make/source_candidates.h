// Old files of other names that may rebuild a new file more cheaply than
// its own old file, or at all where it has none: a file renamed, moved to
// another folder, or carrying a version number in its name or folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // by its own name; `skipFolder` (may be empty) a folder whose files,
  // compared as Windows compares names, are never offered (the backup folder).
  SourceCandidates(const ScannedVersion& version, const std::vector<bool>& taken,
                   std::string_view skipFolder);

  // At most `limit` files of the version for the new file `name` of `size`
  // bytes, the best first; never the old file of `name` itself (in any case).
  // Costs some binary searches over the version's files per byte of the
  // file name, however many files share its extension: a tree of many files
  // asks it once per file.
  std::vector<const ScannedFile*> For(const std::string& name, int64_t size, size_t limit) const;

 private:
  // The files of one key, the untaken and the taken apart, each in byte order.
  struct Group {
    std::vector<uint32_t> Untaken, Taken;
  };
  // The files of one extension in the order of their file names, and for
  // every aligned block of 2^k of them (Levels[k]) the block's files by
  // (size, taken, byte order): the files of a range of names closest in
  // size are found from a few blocks.
  struct ExtensionFiles {
    std::vector<std::vector<uint32_t>> Levels;  // Levels[0]: by file name
  };
  using Usable = std::function<bool(uint32_t)>;

  std::string_view BaseOf(uint32_t i) const;
  bool SizeFirst(uint32_t a, uint32_t b) const;
  // Whether file a ranks before file b for a new file of `size`: the closer
  // size, then the untaken, then byte order.
  bool Closer(int64_t size, uint32_t a, uint32_t b) const;
  // Adds to `into` the files of positions [from, to) of `files` among which
  // are the `wanted` usable ones of a size alike to `size` that are closest
  // to it (then the untaken, then byte order), and a few more.
  void Closest(const ExtensionFiles& files, size_t from, size_t to, int64_t size, size_t wanted,
               const Usable& usable, std::vector<uint32_t>& into) const;

  const ScannedVersion& version;
  std::vector<bool> taken;
  std::vector<std::string> lower;  // the names in lower case
  std::vector<uint32_t> baseAt;    // where the file name starts in it
  std::unordered_map<std::string, Group> bySkeleton, byBase, byBaseSkeleton;
  std::unordered_map<std::string, ExtensionFiles> byExtension;
};

}  // namespace vemtra::builder
