#include "builder/make/tree_pairing.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "builder/build_error.h"
#include "builder/make/container_names.h"
#include "builder/make/name_pattern.h"
#include "builder/make/source_candidates.h"
#include "core/place_names.h"
#include "core/unicode_text.h"
#include "messages/errors.h"

namespace vemtra::builder {
namespace {

constexpr int64_t MaxFileSize = format::MaxFormatSize;

void CheckSize(const std::string& path, int64_t size) {
  if (size > MaxFileSize)
    RaiseBadInput("\"" + path + "\" is " + std::to_string(size) +
                  " bytes; a patch holds files below 2 GiB (2147483648 bytes) only");
}

void CheckEntryName(const ScannedFile& file) {
  if (const std::string fault = NameFault(file.Name, NameForms::Utf8); !fault.empty())
    RaiseBadInput("the name of \"" + file.Path + "\" " + fault);
}

// An old file is read by its name only where the applier takes that name.
bool UsableOldName(const ScannedFile& file) { return NameFault(file.Name, NameForms::Utf8).empty(); }

// Names beyond the classic form go into compressed containers only, which
// then carry every name in UTF-8; a --no-compress patch is refused for the
// first such name (entries in order, then their old files' names).
bool NeedsUtf8Names(const PatchPlan& plan, const MakeOptions& options) {
  std::vector<const std::string*> names = {&options.BackupFolder};
  if (options.HasRegistry) names.insert(names.end(), {&options.RegistryKey, &options.RegistryValue});
  for (const EntryPlan& entry : plan.Entries) {
    if (plan.DirectoryMode) names.push_back(&entry.Name);
    for (const OlderFile& file : entry.Older)
      if (plan.DirectoryMode) names.push_back(&file.Name);
    for (const OlderFile& file : entry.OtherSources) names.push_back(&file.Name);
  }
  for (const std::string* name : names) {
    if (!NeedsUtf8Form(*name)) continue;
    if (options.Compress) return true;
    RaiseBadInput("the name \"" + *name + "\" " + StringFault(*name, NameForms::Classic));
  }
  return false;
}

// Finds the files of one older version by name.
class VersionIndex {
 public:
  explicit VersionIndex(const ScannedVersion& version) {
    for (const ScannedFile& file : version.Files) {
      if (!UsableOldName(file)) continue;
      exact.emplace(file.Name, &file);
      folded.emplace(FoldedForWindows(file.Name), &file);  // the first in byte order wins
    }
  }
  const ScannedFile* Find(const std::string& name) const {
    if (const auto it = exact.find(name); it != exact.end()) return it->second;
    const auto it = folded.find(FoldedForWindows(name));
    return it == folded.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string, const ScannedFile*> exact, folded;
};

void CheckKinds(const std::vector<ScannedVersion>& older, const ScannedVersion& newVersion) {
  for (const ScannedVersion& version : older)
    if (version.IsFolder != newVersion.IsFolder)
      RaiseBadInput("\"" + version.Root + "\" is a " + (version.IsFolder ? "folder" : "file") +
                    " but NEW \"" + newVersion.Root + "\" is a " + (newVersion.IsFolder ? "folder" : "file"));
}

// The applier's own check of the places (core/place_names.h), as Windows
// compares names.
void CheckNewNames(const ScannedVersion& newVersion, const std::string& backupFolder) {
  PlaceSet places(PathStyle::Windows, backupFolder);
  std::unordered_map<std::string, std::string>
      nameOfPlace;  // by key, for files and the folders that hold them
  for (const ScannedFile& file : newVersion.Files) {
    CheckEntryName(file);
    CheckSize(file.Path, file.Size);
    std::string other;
    switch (places.Add(file.Name, &other)) {
      case PlaceSet::Clash::None: break;
      case PlaceSet::Clash::SamePlace:
        RaiseBadInput("\"" + nameOfPlace[other] + "\" and \"" + file.Name +
                      "\" differ only in case; Windows would see one file");
      case PlaceSet::Clash::FileAndFolder:
        RaiseBadInput("\"" + nameOfPlace[other] + "\" and \"" + file.Name +
                      "\" differ only in case; Windows would see a file and a folder of one name");
      case PlaceSet::Clash::BackupFolder:
        RaiseBadInput("\"" + file.Path + "\" is or lies inside the backup folder \"" + backupFolder +
                      "\" or holds it (choose another with --backup-folder)");
    }
    const std::string key = PlaceKey(file.Name, PathStyle::Windows);
    for (size_t cut = key.find('/'); cut != std::string::npos; cut = key.find('/', cut + 1))
      nameOfPlace.emplace(key.substr(0, cut), file.Name);
    nameOfPlace.emplace(key, file.Name);
  }
}

void ApplyExcludes(PatchPlan& plan, const MakeOptions& options) {
  for (const ExcludeOption& exclude : options.Excludes) {
    const auto entry = std::find_if(plan.Entries.begin(), plan.Entries.end(), [&](const EntryPlan& e) {
      return FoldedForWindows(e.Name) == FoldedForWindows(exclude.File);
    });
    if (entry == plan.Entries.end())
      RaiseBadInput("--exclude names \"" + exclude.File + "\", which is no file of NEW");
    if (entry->Embed != EmbedReason::None)
      RaiseBadInput("--exclude names \"" + exclude.File +
                    "\", which is carried whole (it has no checksum to leave a "
                    "range out of)");
    if (exclude.Start > entry->NewSize)
      RaiseBadInput("--exclude starts at " + std::to_string(exclude.Start) + ", past the end of \"" +
                    entry->NewPath + "\" (" + std::to_string(entry->NewSize) + " bytes)");
    for (const OlderFile& file : entry->Older)
      if (exclude.Start > file.Size)
        RaiseBadInput("--exclude starts at " + std::to_string(exclude.Start) + ", past the end of \"" +
                      file.Path + "\" (" + std::to_string(file.Size) + " bytes)");
    entry->HasExclude = true;
    entry->Exclude = {exclude.Start, exclude.Length};
  }
}

// Versions of different sizes cannot be equal: where every version of a
// file has a size of its own, the chain of deltas is known before any file
// is read, and a link that the format cannot hold is refused at once. The
// others are checked once the checksums have told the versions apart.
void CheckLinksKnownBySize(const EntryPlan& entry) {
  if (entry.Embed != EmbedReason::None) return;
  std::set<int64_t> sizes = {entry.NewSize};
  for (const OlderFile& file : entry.Older)
    if (!sizes.insert(file.Size).second) return;
  for (size_t j = 0; j < entry.Older.size(); ++j) {
    const OlderFile& from = entry.Older[j];
    if (j + 1 < entry.Older.size()) {
      CheckDeltaPair(from.Path, from.Size, entry.Older[j + 1].Path, entry.Older[j + 1].Size);
    } else {
      CheckDeltaPair(from.Path, from.Size, entry.NewPath, entry.NewSize);
    }
  }
}

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& name,
                std::set<std::string>& used) {
  bool matched = false;
  for (const std::string& pattern : patterns)
    if (NameMatches(pattern, name)) {
      used.insert(pattern);
      matched = true;
    }
  return matched;
}

// How many old files of other names an entry may try.
constexpr size_t OtherSourceLimit = 3;

// Where one OLD version is given, a file that it lacks, or whose old file
// may make a poor delta, gets old files of other names to try. The
// applier finds such a file at its place, or, where its own entry was
// replaced earlier in the pass, in the backup folder under its name.
// `taken`: per file of the version, whether an entry pairs with it by name.
void AddOtherSources(PatchPlan& plan, const ScannedVersion& version, const std::vector<bool>& taken,
                     const std::string& backupFolder) {
  const SourceCandidates candidates(version, taken, backupFolder);
  for (EntryPlan& entry : plan.Entries) {
    const bool eligible = entry.Embed == EmbedReason::None || entry.Embed == EmbedReason::NoOlderVersion;
    if (!eligible || entry.Optional || entry.HasExclude) continue;
    for (const ScannedFile* file : candidates.For(entry.Name, entry.NewSize, OtherSourceLimit))
      if (UsableOldName(*file)) entry.OtherSources.push_back({0, file->Name, file->Path, file->Size});
  }
}

// The entries in EntryOrderLess order, each name's kind found once and each
// entry moved once.
void SortEntries(std::vector<EntryPlan>& entries) {
  std::vector<std::string> kinds;
  for (const EntryPlan& entry : entries) kinds.push_back(NameExtension(entry.Name));
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return kinds[a] != kinds[b] ? kinds[a] < kinds[b] : entries[a].Name < entries[b].Name;
  });
  std::vector<EntryPlan> sorted;
  sorted.reserve(entries.size());
  for (const size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace

bool EntryOrderLess(const std::string& a, const std::string& b) {
  const std::string kindA = NameExtension(a), kindB = NameExtension(b);
  if (kindA != kindB) return kindA < kindB;
  return a < b;
}

void CheckDeltaPair(const std::string& oldPath, int64_t oldSize, const std::string& newPath,
                    int64_t newSize) {
  if (oldSize + newSize > format::MaxFormatSize)
    RaiseBadInput("\"" + oldPath + "\" and \"" + newPath + "\" are " + std::to_string(oldSize + newSize) +
                  " bytes together; a delta joins two files below 2 GiB (2147483648 bytes) together only");
}

PatchPlan PairVersions(const std::vector<ScannedVersion>& older, const ScannedVersion& newVersion,
                       const MakeOptions& options) {
  CheckKinds(older, newVersion);
  PatchPlan plan;
  plan.DirectoryMode = newVersion.IsFolder;
  for (const ScannedVersion& version : older) plan.OlderRoots.push_back(version.Root);
  plan.EmptyFolders = newVersion.EmptyFolders;
  if (!plan.DirectoryMode && !options.EmbedPatterns.empty())
    RaiseBadInput("--embed needs folders: a single-file patch carries its file as deltas only");
  if (plan.DirectoryMode && newVersion.Files.empty())
    RaiseBadInput("NEW \"" + newVersion.Root + "\" holds no file");
  if (plan.DirectoryMode) CheckNewNames(newVersion, options.BackupFolder);
  for (const ScannedFile& file : newVersion.Files) CheckSize(file.Path, file.Size);

  std::vector<VersionIndex> indexes(older.begin(), older.end());
  std::set<std::string> usedPatterns;
  std::vector<std::vector<bool>> covered;  // per version and file: paired with an entry by name
  for (const ScannedVersion& version : older) covered.emplace_back(version.Files.size(), false);
  for (const ScannedFile& file : newVersion.Files) {
    EntryPlan entry;
    entry.Name = file.Name;
    entry.NewPath = file.Path;
    entry.NewSize = file.Size;
    for (size_t k = 0; k < older.size(); ++k) {
      // A single-file patch pairs the files given, whatever their names.
      const ScannedFile* found = plan.DirectoryMode ? indexes[k].Find(file.Name) : &older[k].Files.front();
      if (!found) continue;
      CheckSize(found->Path, found->Size);
      covered[k][static_cast<size_t>(found - older[k].Files.data())] = true;
      entry.Older.push_back({static_cast<int>(k), found->Name, found->Path, found->Size});
    }
    entry.Optional = AnyMatches(options.OptionalPatterns, file.Name, usedPatterns);
    if (AnyMatches(options.EmbedPatterns, file.Name, usedPatterns)) {
      entry.Embed = EmbedReason::EmbedPattern;
    } else if (entry.Older.empty()) {
      entry.Embed = EmbedReason::NoOlderVersion;
    } else if (entry.Older.size() < older.size() && !entry.Optional) {
      entry.Embed = EmbedReason::MissingInSomeVersion;
    }
    CheckLinksKnownBySize(entry);
    plan.Entries.push_back(std::move(entry));
  }
  ApplyExcludes(plan, options);
  if (plan.DirectoryMode && older.size() == 1)
    AddOtherSources(plan, older.front(), covered.front(), options.BackupFolder);
  SortEntries(plan.Entries);
  plan.Utf8Names = NeedsUtf8Names(plan, options);

  std::set<std::string> onlyInOlder;
  for (size_t k = 0; k < older.size(); ++k) {
    for (size_t i = 0; i < older[k].Files.size(); ++i)
      if (!covered[k][i]) onlyInOlder.insert(older[k].Files[i].Name);
    plan.SameNames.push_back(std::find(covered[k].begin(), covered[k].end(), false) == covered[k].end() &&
                             older[k].Files.size() == newVersion.Files.size());
  }
  plan.OnlyInOlder.assign(onlyInOlder.begin(), onlyInOlder.end());
  for (const auto* patterns : {&options.OptionalPatterns, &options.EmbedPatterns})
    for (const std::string& pattern : *patterns)
      if (!usedPatterns.count(pattern)) plan.UnusedPatterns.push_back(pattern);
  return plan;
}

}  // namespace vemtra::builder
