// The pairing of the older versions with the new one: which entry each file
// of NEW becomes and which older files stand behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/make/make_options.h"
#include "builder/make/tree_scan.h"
#include "container/format.h"

namespace vemtra::builder {

// One older file of an entry.
struct OlderFile {
  int Version = 0;   // index into the OLD list, oldest first
  std::string Name;  // its relative name there ("\" separators; its case may differ)
  std::string Path;
  int64_t Size = 0;
};

enum class EmbedReason { None, NoOlderVersion, MissingInSomeVersion, EmbedPattern };

struct EntryPlan {
  std::string Name;  // relative name in NEW, "\" separators (single-file mode: NEW's file name)
  std::string NewPath;
  int64_t NewSize = 0;
  std::vector<OlderFile> Older;  // the versions that hold the file, oldest first
  EmbedReason Embed = EmbedReason::None;
  bool Optional = false;
  bool HasExclude = false;
  format::ExcludeRange Exclude;
  // Old files of other names that may give a smaller delta than the own old
  // file, or one where there is none, best guess first (directory patches
  // from one OLD version only: a chain of versions has one name per link).
  std::vector<OlderFile> OtherSources;
};

struct PatchPlan {
  bool DirectoryMode = false;
  std::vector<std::string> OlderRoots;  // as given, oldest first
  std::vector<EntryPlan> Entries;       // in the order of EntryOrderLess
  // Older versions whose files are exactly NEW's names (then their contents
  // decide whether such a version equals NEW).
  std::vector<bool> SameNames;
  std::vector<std::string> OnlyInOlder;     // names no entry covers, sorted
  std::vector<std::string> EmptyFolders;    // of NEW: a patch cannot create them
  std::vector<std::string> UnusedPatterns;  // --optional and --embed patterns that match nothing
  // Some name has no classic form: the container carries its names in UTF-8.
  bool Utf8Names = false;
};

// The order of the entries in the patch, chosen for the compressor that
// packs the body: files of one kind together (by extension, then by name),
// the same on every host.
bool EntryOrderLess(const std::string& a, const std::string& b);

// Every file of NEW becomes one entry. Its older files are found by name in
// each version (exactly, else ignoring case: Windows would find them so). A
// file that no version holds, that some version lacks (unless --optional
// names it) or that --embed names is carried whole; from one OLD version,
// old files of other names are offered to it and to every file with an old
// file of its own (OtherSources), for BuildPatch to weigh. Raises a BuildError (bad input) for
// what cannot go into a patch: folders mixed with files, a NEW folder
// without files, a name the
// container cannot hold or that differs from another only in case, a file
// inside the backup folder, a file of 2 GiB or more, an --exclude that names
// no file of NEW, a carried-whole file or a range starting past a version's
// end, --embed in a single-file patch, and a delta between two files of 2 GiB
// or more together where the sizes alone tell which files a delta joins.
PatchPlan PairVersions(const std::vector<ScannedVersion>& older, const ScannedVersion& newVersion,
                       const MakeOptions& options);

// Raises a BuildError (bad input) when a delta from the file at `oldPath` to the one at
// `newPath` cannot be made: its positions span both files and are signed
// 32-bit.
void CheckDeltaPair(const std::string& oldPath, int64_t oldSize, const std::string& newPath, int64_t newSize);

}  // namespace vemtra::builder
