#include "builder/make/source_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "builder/delta_writer.h"
#include "builder/make/source_choice.h"
#include "builder/make/tree_pairing.h"

namespace vemtra::builder {
namespace {

TEST(SourceCandidatesTest, NameKeys) {
  const struct {
    const char* name;
    const char* skeleton;
    const char* extension;
  } cases[] = {
      {"lib\\libFoo-1.2.10.so", "lib\\libfoo-#.#.#.so", "so"},
      {"lib\\libz.so.1", "lib\\libz.so.#", "so"},
      {"usr\\src\\linux-6.1.0-50\\Makefile", "usr\\src\\linux-#.#.#-#\\makefile", ""},
      {"docs.v2\\a.tar.gz", "docs.v#\\a.tar.gz", "gz"},  // a dot in a folder is no extension
      {"v1.2", "v#.#", ""},
      {".profile", ".profile", "profile"},
      {"trailing.", "trailing.", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameSkeleton(c.name), c.skeleton) << c.name;
    EXPECT_EQ(NameExtension(c.name), c.extension) << c.name;
  }
}

ScannedVersion VersionOf(const std::vector<std::pair<std::string, int64_t>>& files) {
  ScannedVersion version;
  version.IsFolder = true;
  for (const auto& [name, size] : files) version.Files.push_back({name, "/old/" + name, size});
  std::sort(version.Files.begin(), version.Files.end(),
            [](const ScannedFile& a, const ScannedFile& b) { return a.Name < b.Name; });
  return version;
}

std::vector<std::string> NamesOf(const std::vector<const ScannedFile*>& files) {
  std::vector<std::string> names;
  for (const ScannedFile* file : files) names.push_back(file->Name);
  return names;
}

TEST(SourceCandidatesTest, RanksByLikenessOfName) {
  const ScannedVersion version = VersionOf({
      {"app\\tool-1.4.exe", 5000},
      {"app\\tool-1.4.dll", 5000},
      {"bin\\readme.txt", 100},
      {"doc\\readme.txt", 100},
      {"doc\\guide.txt", 100},
      {"doc\\huge.txt", 1000000},  // too large to stand for a small text
      {"backup\\notes.txt", 100},  // in the backup folder
      {"lib-2\\core-7.dat", 900},
      {"Own\\Name.txt", 100},
  });
  std::vector<bool> taken(version.Files.size(), false);
  // "bin\readme.txt" is paired with a file of NEW: the other one comes first.
  for (size_t i = 0; i < version.Files.size(); ++i) taken[i] = version.Files[i].Name == "bin\\readme.txt";
  const SourceCandidates candidates(version, taken, "backup");
  const struct {
    const char* name;
    int64_t size;
    size_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      // The same name but for a version number, then the same extension.
      {"app\\tool-1.5.exe", 5000, 3, {"app\\tool-1.4.exe"}},
      // The same file name elsewhere, the one no entry takes first.
      {"new\\readme.txt", 100, 2, {"doc\\readme.txt", "bin\\readme.txt"}},
      // Moved and renamed with its version.
      {"lib-3\\sub\\core-8.dat", 900, 3, {"lib-2\\core-7.dat"}},
      // The same extension: the longest common start of the file name.
      {"doc\\gui.txt", 100, 1, {"doc\\guide.txt"}},
      // Never its own old file (in any case), never the backup folder, never
      // a file of a size far off; alike otherwise, the untaken first.
      {"own\\name.txt", 100, 9, {"doc\\guide.txt", "doc\\readme.txt", "bin\\readme.txt"}},
      {"notes.bin", 100, 3, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NamesOf(candidates.For(c.name, c.size, c.limit)), c.expected) << c.name;
}

// The ranking told plainly, file by file: what the index must find.
std::vector<std::string> RankedPlainly(const ScannedVersion& version, const std::vector<bool>& taken,
                                       const std::string& name, int64_t size, size_t limit) {
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  const auto baseOf = [&](const std::string& n) {
    const std::string l = lower(n);
    return l.substr(l.rfind('\\') == std::string::npos ? 0 : l.rfind('\\') + 1);
  };
  std::vector<size_t> chosen;
  const auto usable = [&](size_t i) {
    return std::find(chosen.begin(), chosen.end(), i) == chosen.end() &&
           lower(version.Files[i].Name) != lower(name) &&
           !lower(version.Files[i].Name).starts_with("backup\\");
  };
  using Key = std::function<std::string(const std::string&)>;
  const Key keys[] = {[&](const std::string& n) { return NameSkeleton(n); }, baseOf,
                      [&](const std::string& n) { return NameSkeleton(baseOf(n)); }};
  for (const Key& key : keys)
    for (const bool wantTaken : {false, true})
      for (size_t i = 0; i < version.Files.size(); ++i)
        if (chosen.size() < limit && taken[i] == wantTaken && usable(i) &&
            key(version.Files[i].Name) == key(name))
          chosen.push_back(i);
  std::vector<std::tuple<int64_t, int64_t, bool, size_t>> ranked;  // (-common start, size off, taken, i)
  for (size_t i = 0; i < version.Files.size(); ++i) {
    const ScannedFile& file = version.Files[i];
    const bool alike = (file.Size <= 512 && size <= 512) || (file.Size * 8 >= size && size * 8 >= file.Size);
    if (!usable(i) || !alike || NameExtension(file.Name) != NameExtension(name)) continue;
    const std::string a = baseOf(file.Name), b = baseOf(name);
    size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    ranked.emplace_back(-static_cast<int64_t>(common), std::abs(file.Size - size), taken[i], i);
  }
  std::sort(ranked.begin(), ranked.end());
  for (const auto& r : ranked)
    if (chosen.size() < limit) chosen.push_back(std::get<3>(r));
  std::vector<std::string> names;
  for (const size_t i : chosen) names.push_back(version.Files[i].Name);
  return names;
}

TEST(SourceCandidatesTest, IndexFindsWhatTheRankingTells) {
  // Names from a few parts, so that many share starts, skeletons and file
  // names; sizes from a few values, so that many tie.
  uint32_t seed = 7;
  const auto next = [&](uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  const char* const folders[] = {"a", "b-1", "b-2", "Backup", "c\\d", "e.3"};
  const char* const stems[] = {"lib", "libz", "li", "Core", "core-", "x", "readme", ""};
  const char* const extensions[] = {".so", ".SO.1", ".txt", "", ".1", ".tar.gz"};
  const int64_t sizes[] = {0, 1, 100, 512, 513, 600, 4096, 4100, 40000, 1 << 20};
  const auto randomName = [&] {
    return std::string(folders[next(6)]) + "\\" + stems[next(8)] + std::to_string(next(30)) +
           extensions[next(6)];
  };
  std::vector<std::pair<std::string, int64_t>> files;
  for (int i = 0; i < 400; ++i) files.emplace_back(randomName(), sizes[next(10)]);
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              files.end());
  const ScannedVersion version = VersionOf(files);
  std::vector<bool> taken;
  for (size_t i = 0; i < version.Files.size(); ++i) taken.push_back(next(3) == 0);
  const SourceCandidates candidates(version, taken, "backup");
  for (int q = 0; q < 600; ++q) {
    // Names of the version too (never offered themselves), and new ones.
    const std::string name =
        q % 3 == 0 ? version.Files[next(static_cast<uint32_t>(version.Files.size()))].Name : randomName();
    const int64_t size = sizes[next(10)] + (q % 2);
    const size_t limit = 1 + next(5);
    ASSERT_EQ(NamesOf(candidates.For(name, size, limit)), RankedPlainly(version, taken, name, size, limit))
        << name << " of " << size << " bytes, limit " << limit;
  }
}

TEST(SourceCandidatesTest, EntryOrderGroupsKinds) {
  std::vector<std::string> names = {"b\\z.txt", "a.txt", "lib\\x.so.1", "Makefile", "a\\b.dll", "lib\\a.so"};
  std::sort(names.begin(), names.end(), EntryOrderLess);
  EXPECT_EQ(names, (std::vector<std::string>{"Makefile", "a\\b.dll", "lib\\a.so", "lib\\x.so.1", "a.txt",
                                             "b\\z.txt"}));
}

std::vector<uint8_t> Noise(uint32_t seed, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

TEST(SourceChoiceTest, SamplingCountsSharedBlocks) {
  const std::vector<uint8_t> old = Noise(1, 40960);
  std::vector<uint8_t> half = old;
  const std::vector<uint8_t> other = Noise(2, 20480);
  std::copy(other.begin(), other.end(), half.begin() + 20480);
  EXPECT_EQ(SharedBlockCount(old, old), 10u);
  EXPECT_EQ(SharedBlockCount(old, half), 5u);
  EXPECT_EQ(SharedBlockCount(old, Noise(3, 40960)), 0u);
  // Nine blocks of ten are enough; fewer leave room for another source.
  EXPECT_FALSE(WorthOtherNames(9, 40960));
  EXPECT_TRUE(WorthOtherNames(8, 40960));
  EXPECT_FALSE(WorthOtherNames(0, 0));
}

TEST(SourceChoiceTest, CostsAreCompressedSizes) {
  const std::vector<uint8_t> noise = Noise(4, 8192);
  const std::vector<uint8_t> text(8192, 'a');
  EXPECT_GE(EmbeddedCost(noise), 8192);
  EXPECT_LT(EmbeddedCost(text), 200);
  DeltaStreams small;
  small[0] = {1, 2, 3};
  DeltaStreams literal;
  literal[3] = noise;
  EXPECT_LT(DeltaCost(small), 100);
  EXPECT_GT(DeltaCost(literal), EmbeddedCost(noise)) << "a delta of literals costs its record more";
  EXPECT_EQ(StoredBytes(small), 3);
  EXPECT_EQ(StoredBytes(literal), 8192);
  // A delta of a quarter of the file or less needs no other source.
  EXPECT_FALSE(PoorDelta(1000, 4000));
  EXPECT_TRUE(PoorDelta(1001, 4000));
  EXPECT_FALSE(WorthWeighingWhole(DeltaCost(small), 100000));
  EXPECT_TRUE(WorthWeighingWhole(DeltaCost(literal), 8192));
}

TEST(SourceChoiceTest, StoredWholeOnlyWhereAnotherNameSavesLittle) {
  const struct {
    int64_t delta, whole;
    bool storeWhole;
  } cases[] = {
      // The delta from another name must save 64 bytes and an eighth of the whole.
      {100, 1600, false},
      {1400, 1600, true},   // 200 saved of the 264 asked
      {1336, 1600, false},  // 264 saved
      // A large file: the eighth is capped at 2048.
      {999000, 1000000, true},   // 1000 saved
      {997000, 1000000, false},  // 3000 saved
  };
  for (const auto& c : cases)
    EXPECT_EQ(StoreWhole(c.delta, c.whole), c.storeWhole) << c.delta << " against " << c.whole;
}

}  // namespace
}  // namespace vemtra::builder
