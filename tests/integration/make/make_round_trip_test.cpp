// vemtra-make run whole on generated versions, its patches applied by the
// console applier to a copy of every older version.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/console_applier.h"
#include "builder/make/make_cli.h"
#include "builder/make/tree_pairing.h"
#include "platform/file_system.h"
#include "tests/integration/make/make_fixture.h"
#include "tests/support/applier_image.h"
#include "tests/support/tiny_pe.h"

namespace vemtra::test {
namespace {

using builder::MakeExitOk;

std::string Bytes(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

const ReadEntry* Find(const ReadContainer& container, const std::string& name) {
  for (const ReadEntry& entry : container.Entries)
    if (entry.Entry.EntryName == name) return &entry;
  return nullptr;
}

struct MakeRoundTripTest : MakeFixture {};

TEST_F(MakeRoundTripTest, EveryOlderVersionReachesNew) {
  const std::vector<Tree> versions = GeneratedVersions(1);
  std::vector<std::string> paths = WriteVersions(versions);
  const std::string patch = dir / "patch.vpt", patch8 = dir / "patch8.vpt";
  std::vector<std::string> args = paths;
  for (const auto& [jobs, output] : {std::pair{"1", patch}, std::pair{"8", patch8}}) {
    args = paths;
    args.insert(args.end(), {"-j", jobs, "-o", output});
    const RunResult made = RunMake(args);
    ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
    EXPECT_EQ(made.err, "");
  }
  EXPECT_TRUE(Bytes(patch) == Bytes(patch8)) << "-j 1 and -j 8 give the same bytes";

  // The entries the pairing promises, files of one kind together.
  const ReadContainer read = ReadBack(patch);
  ASSERT_TRUE(read.DirectoryMode);
  std::vector<std::string> names;
  for (const ReadEntry& entry : read.Entries) names.push_back(entry.Entry.EntryName);
  std::vector<std::string> expectedNames;
  for (const auto& [name, file] : versions.back()) expectedNames.push_back(name);
  std::sort(expectedNames.begin(), expectedNames.end(), builder::EntryOrderLess);
  EXPECT_EQ(names, expectedNames);
  const struct {
    const char* name;
    uint8_t kind;
    int variants;
  } expected[] = {
      {"app.exe", format::PatchedFile, 3},
      {"data\\table.bin", format::PatchedFile, 2},  // v0 and v1 alike
      {"readme.txt", format::PatchedFile, 2},       // v2 back at v0's content
      {"settled.ini", format::PatchedFile, 1},      // v1 and v2 already NEW's
      {"lib\\same.dll", format::PatchedFile, 0},
      {"empty.dat", format::PatchedFile, 0},
      {"grows.dat", format::PatchedFile, 1},  // stored whole, as a literal delta from the empty file
      {"plugins\\extra.dll", format::EmbeddedFile, 0},  // v0 lacks it
      {"docs\\whatsnew.txt", format::EmbeddedFile, 0},
  };
  for (const auto& e : expected) {
    const ReadEntry* entry = Find(read, e.name);
    ASSERT_NE(entry, nullptr) << e.name;
    EXPECT_EQ(entry->Kind, e.kind) << e.name;
    if (e.kind == format::PatchedFile) {
      EXPECT_EQ(entry->Entry.VariantCount, e.variants) << e.name;
      EXPECT_EQ(entry->Entry.NewFileTime, versions.back().at(e.name).Time) << e.name;
    } else {
      EXPECT_EQ(entry->EmbeddedContent, versions.back().at(e.name).Content) << e.name;
      EXPECT_EQ(entry->EmbeddedTime, versions.back().at(e.name).Time) << e.name;
    }
  }
  // The chain of readme.txt: v0's content, then v1's; v2 starts it again.
  const ReadEntry* readme = Find(read, "readme.txt");
  EXPECT_EQ(readme->Entry.Variants[0].Record.SourceSize, versions[0].at("readme.txt").Content.size());
  EXPECT_EQ(readme->Entry.Variants[1].Record.SourceSize, versions[1].at("readme.txt").Content.size());

  for (size_t v = 0; v + 1 < versions.size(); ++v) {
    const Tree result = ApplyToCopy(patch, versions[v], "target" + std::to_string(v));
    ExpectPatched(result, versions[v], versions.back(), "backup", "from v" + std::to_string(v));
    EXPECT_EQ(result.at("backup\\app.exe"), versions[v].at("app.exe")) << "the replaced file is kept";
  }
  EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << "nothing left in the temp folder";
}

TEST_F(MakeRoundTripTest, SingleFileVersions) {
  const std::vector<Tree> trees = GeneratedVersions(2);
  std::vector<std::string> args;
  for (size_t v = 0; v < trees.size(); ++v) {
    args.push_back(dir / ("app-" + std::to_string(v) + ".exe"));
    WriteTree(dir.Path(), {{"app-" + std::to_string(v) + ".exe", trees[v].at("app.exe")}});
  }
  const std::string patch = dir / "app.vpt";
  args.insert(args.end(), {"-o", patch, "-q"});
  const RunResult made = RunMake(args);
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  EXPECT_EQ(made.out, "") << "-q";

  const ReadContainer read = ReadBack(patch);
  EXPECT_FALSE(read.DirectoryMode);
  ASSERT_EQ(read.Entries.size(), 1u);
  EXPECT_EQ(read.Entries[0].Entry.VariantCount, trees.size() - 1);
  const TreeFile& newFile = trees.back().at("app.exe");
  for (size_t v = 0; v + 1 < trees.size(); ++v) {
    const std::string target = dir / ("installed-" + std::to_string(v) + ".exe");
    WriteTree(dir.Path(), {{"installed-" + std::to_string(v) + ".exe", trees[v].at("app.exe")}});
    const RunResult applied = RunApply({"--yes", patch, target});
    ASSERT_EQ(applied.exitCode, ExitApplied) << applied.out << applied.err;
    EXPECT_TRUE(Bytes(target) == newFile.Content) << "from v" << v;
    EXPECT_EQ(platform::DosTimeOfPath(target), newFile.Time) << "from v" << v;
  }
}

// Windows programs of both architectures whose code moved are patched as
// code in a compressed container, and as bytes in a plain one.
TEST_F(MakeRoundTripTest, ExecutablesArePatchedAsCode) {
  for (const bool is64 : {false, true}) {
    const std::vector<uint8_t> oldFile = testing::BuildTinyPe(testing::TinyProgram(is64, 300, 0));
    const std::vector<uint8_t> newFile = testing::BuildTinyPe(testing::TinyProgram(is64, 300, 3));
    const std::string oldPath = dir / "old.exe", newPath = dir / "new.exe";
    WriteTree(dir.Path(), {{"old.exe", {{oldFile.begin(), oldFile.end()}, DosTime(2024, 5, 6, 7, 8, 10)}},
                           {"new.exe", {{newFile.begin(), newFile.end()}, DosTime(2024, 5, 6, 7, 8, 10)}}});
    for (const bool compress : {true, false}) {
      const std::string patch = dir / "app.vpt";
      std::vector<std::string> args = {oldPath, newPath, "-o", patch};
      if (!compress) args.push_back("--no-compress");
      const RunResult made = RunMake(args);
      ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
      const bool asCode = made.out.find("1 executable patched as code") != std::string::npos;
      EXPECT_EQ(asCode, compress) << made.out;
      const RunResult listed = RunMake({"inspect", patch});
      EXPECT_EQ(listed.out.find("patched as code (old-relative references") != std::string::npos, compress)
          << listed.out;
      // The x86 program's many absolute fields pay for the relocation code.
      EXPECT_EQ(listed.out.find("references, relocation code, ") != std::string::npos, compress && !is64)
          << listed.out;
      const RunResult json = RunMake({"inspect", "--json", patch});
      EXPECT_EQ(json.out.find("\"references\":\"old-relative\",\"relocationCode\":true") != std::string::npos,
                compress && !is64)
          << json.out;
      const std::string target = dir / "installed.exe";
      WriteTree(dir.Path(),
                {{"installed.exe", {{oldFile.begin(), oldFile.end()}, DosTime(2024, 5, 6, 7, 8, 10)}}});
      const RunResult applied = RunApply({"--yes", patch, target});
      ASSERT_EQ(applied.exitCode, ExitApplied) << applied.out << applied.err;
      EXPECT_TRUE(ReadFile(target) == newFile) << is64 << compress;
    }
  }
}

// An installed copy holds its own bytes in the left-out range; the patch
// still brings it to NEW everywhere else, and passes on NEW itself.
TEST_F(MakeRoundTripTest, ExcludedRangeMayHoldAnything) {
  std::vector<Tree> versions = GeneratedVersions(3);
  const int32_t start = 1000, length = 16;
  std::vector<std::string> paths = WriteVersions(versions);
  std::vector<std::string> args = paths;
  const std::string patch = dir / "patch.vpt";
  args.insert(args.end(), {"--exclude", "app.exe:1000:16", "-o", patch});
  const RunResult made = RunMake(args);
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  const ReadContainer read = ReadBack(patch);
  const ReadEntry* app = Find(read, "app.exe");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Entry.Range, (format::ExcludeRange{start, length}));
  for (int k = 0; k < app->Entry.VariantCount; ++k)
    EXPECT_EQ(app->Entry.Variants[k].Range, (format::ExcludeRange{start, length}));

  const std::string serial = "SERIAL-0123456789-ABCDEF";
  for (size_t v = 0; v + 1 < versions.size(); ++v) {
    Tree installed = versions[v];
    installed.at("app.exe").Content.replace(start, length, serial.substr(v, length));
    Tree result = ApplyToCopy(patch, installed, "target" + std::to_string(v));
    std::string& made = result.at("app.exe").Content;
    ASSERT_GE(made.size(), static_cast<size_t>(start + length));
    made.replace(start, length, versions.back().at("app.exe").Content.substr(start, length));
    ExpectPatched(result, installed, versions.back(), "backup", "from v" + std::to_string(v));
  }
  // A copy of NEW with its own serial is already updated.
  Tree installedNew = versions.back();
  installedNew.at("app.exe").Content.replace(start, length, serial.substr(0, length));
  RunResult run;
  ApplyToCopy(patch, installedNew, "new-copy", &run);
  EXPECT_NE(run.out.find("Patching file \"app.exe\": (ok, already updated)"), std::string::npos) << run.out;
}

TEST_F(MakeRoundTripTest, OptionalFileMissingFromAnOlderVersion) {
  std::vector<Tree> versions = GeneratedVersions(4);
  const std::vector<std::string> paths = WriteVersions(versions);
  std::vector<std::string> args = paths;
  const std::string patch = dir / "patch.vpt";
  args.insert(args.end(), {"--optional", "plugins/*.dll", "-o", patch});
  ASSERT_EQ(RunMake(args).exitCode, MakeExitOk);
  const ReadContainer read = ReadBack(patch);
  const ReadEntry* plugin = Find(read, "plugins\\extra.dll");
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->Kind, format::PatchedFile);
  EXPECT_TRUE(plugin->Entry.OptionalFile);
  EXPECT_EQ(plugin->Entry.VariantCount, 1);

  RunResult run;
  Tree result = ApplyToCopy(patch, versions[0], "from-v0", &run);
  EXPECT_EQ(run.exitCode, ExitApplied) << run.out;
  EXPECT_NE(run.out.find("Warning, cannot create new file, but patched software will work without it."),
            std::string::npos);
  EXPECT_EQ(result.count("plugins\\extra.dll"), 0u) << "an optional file without a source is not made";
  result["plugins\\extra.dll"] = versions.back().at("plugins\\extra.dll");
  ExpectPatched(result, versions[0], versions.back(), "backup", "from v0");
  ExpectPatched(ApplyToCopy(patch, versions[1], "from-v1"), versions[1], versions.back(), "backup",
                "from v1");
}

// Windows finds a file whatever the case of its name; the variant names the
// older spelling so that every host finds it.
TEST_F(MakeRoundTripTest, OlderNameInAnotherCase) {
  const Tree old = {{"BIN\\README.TXT", {"the old text of the file", DosTime(2020, 1, 2, 3, 4, 6)}}};
  const Tree newTree = {{"bin\\readme.txt", {"the new text of the file", DosTime(2021, 1, 2, 3, 4, 6)}}};
  const std::vector<std::string> paths = WriteVersions({old, newTree});
  const std::string patch = dir / "patch.vpt", backup = "saved";
  ASSERT_EQ(RunMake({paths[0], paths[1], "--backup-folder", backup, "-o", patch}).exitCode, MakeExitOk);
  const ReadContainer read = ReadBack(patch);
  EXPECT_EQ(read.BackupFolderName, backup);
  ASSERT_EQ(read.Entries.size(), 1u);
  EXPECT_EQ(read.Entries[0].Entry.Variants[0].VariantName, "BIN\\README.TXT");
  const Tree result = ApplyToCopy(patch, old, "target");
#ifdef _WIN32
  // The folder BIN is found by the new name and keeps its own.
  const std::string placed = "BIN\\readme.txt";
#else
  const std::string placed = "bin\\readme.txt";
#endif
  EXPECT_EQ(result.at(placed), newTree.at("bin\\readme.txt"));
}

// Bytes that no compressor packs, the same for the same seed.
std::string Noise(uint32_t seed, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// `bytes` with a few bytes changed at `at`.
std::string Touched(std::string bytes, size_t at) {
  bytes.replace(at, 6, "edited");
  return bytes;
}

// Files of NEW without an old file of their name, or whose own old file
// shares nothing with them, are rebuilt from old files of other names. The
// apply pass finds such a source at its place when its own entry comes
// later, and in the backup folder when its own entry replaced it earlier;
// a second run finds every entry already updated.
TEST_F(MakeRoundTripTest, OtherNamesRebuildFiles) {
  const uint32_t oldTime = DosTime(2020, 1, 2, 3, 4, 6), newTime = DosTime(2021, 1, 2, 3, 4, 6);
  const size_t size = 30000;
  const Tree old = {
      {"x\\lib.dat", {Noise(1, size), oldTime}},    // replaced before y\lib.dat reads it
      {"z\\core.dat", {Noise(2, size), oldTime}},   // replaced after a\core.dat read it
      {"tool-1.4.bin", {Noise(3, size), oldTime}},  // renamed: only in OLD
      {"p\\own.dat", {Noise(4, size), oldTime}},    // unlike its NEW file
      {"q\\own.dat", {Noise(5, size), oldTime}},    // only in OLD, like p\own.dat of NEW
  };
  const Tree newTree = {
      {"x\\lib.dat", {Touched(Noise(1, size), 100), newTime}},
      {"y\\lib.dat", {Touched(Noise(1, size), 20000), newTime}},
      {"z\\core.dat", {Touched(Noise(2, size), 100), newTime}},
      {"a\\core.dat", {Touched(Noise(2, size), 20000), newTime}},
      {"tool-1.5.bin", {Touched(Noise(3, size), 5000), newTime}},
      {"p\\own.dat", {Touched(Noise(5, size), 7000), newTime}},
      {"notes.md", {Noise(6, 3000), newTime}},  // like nothing of OLD
  };
  const std::vector<std::string> paths = WriteVersions({old, newTree});
  const std::string patch = dir / "patch.vpt";
  const RunResult made = RunMake({paths[0], paths[1], "-j", "1", "-o", patch});
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  EXPECT_NE(made.out.find("  4 files rebuilt from an old file of another name\n"), std::string::npos)
      << made.out;
  const std::string patch8 = dir / "patch8.vpt";
  ASSERT_EQ(RunMake({paths[0], paths[1], "-j", "8", "-q", "-o", patch8}).exitCode, MakeExitOk);
  EXPECT_TRUE(Bytes(patch) == Bytes(patch8)) << "-j 1 and -j 8 choose the same sources";

  const ReadContainer read = ReadBack(patch);
  const struct {
    const char* name;
    const char* source;  // nullptr: carried whole
  } expected[] = {
      {"x\\lib.dat", "x\\lib.dat"},   {"y\\lib.dat", "x\\lib.dat"},     {"z\\core.dat", "z\\core.dat"},
      {"a\\core.dat", "z\\core.dat"}, {"tool-1.5.bin", "tool-1.4.bin"}, {"p\\own.dat", "q\\own.dat"},
      {"notes.md", nullptr},
  };
  for (const auto& e : expected) {
    const ReadEntry* entry = Find(read, e.name);
    ASSERT_NE(entry, nullptr) << e.name;
    if (!e.source) {
      EXPECT_EQ(entry->Kind, format::EmbeddedFile) << e.name;
      continue;
    }
    ASSERT_EQ(entry->Kind, format::PatchedFile) << e.name;
    ASSERT_EQ(entry->Entry.VariantCount, 1) << e.name;
    EXPECT_EQ(entry->Entry.Variants[0].VariantName, e.source) << e.name;
    EXPECT_EQ(entry->Entry.Variants[0].Record.SourceSize, size) << e.name;
    EXPECT_LT(entry->Entry.Variants[0].Record.StreamLength[3], 1000u) << e.name << ": a delta, not a copy";
  }
  // Both ways round: x\lib.dat is replaced before y\lib.dat reads its old
  // version, a\core.dat reads z\core.dat before it is replaced.
  const auto position = [&](const std::string& name) { return Find(read, name) - read.Entries.data(); };
  EXPECT_LT(position("x\\lib.dat"), position("y\\lib.dat"));
  EXPECT_LT(position("a\\core.dat"), position("z\\core.dat"));

  RunResult first;
  const Tree result = ApplyToCopy(patch, old, "target", &first);
  ASSERT_EQ(first.exitCode, ExitApplied) << first.out << first.err;
  ExpectPatched(result, old, newTree, "backup", "from OLD");
  for (const char* name : {"x\\lib.dat", "z\\core.dat", "p\\own.dat"})
    EXPECT_EQ(result.at(std::string("backup\\") + name), old.at(name)) << name << " is kept";
  EXPECT_EQ(result.at("tool-1.4.bin"), old.at("tool-1.4.bin")) << "a source that NEW lacks stays";

  const RunResult again = RunApply({"--yes", patch, dir / "target"});
  ASSERT_EQ(again.exitCode, ExitApplied) << again.out << again.err;
  for (const auto& e : expected) {
    if (!e.source) continue;
    const std::string line = std::string("Patching file \"") + e.name + "\": (ok, already updated)";
    EXPECT_NE(again.out.find(line), std::string::npos) << line << "\nin:\n" << again.out;
  }
  // Only the file carried whole is written again (its first copy backed up).
  Tree second = ReadTree(dir / "target");
  EXPECT_EQ(second.at("backup\\notes.md"), newTree.at("notes.md"));
  second.erase("backup\\notes.md");
  EXPECT_EQ(second, result) << "the patched entries stay as the first run left them";
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// A changed file whose delta from its own old file costs more than the file
// stored whole is stored whole as a literal delta from that old file: a
// patched entry, so a second run finds it already updated and leaves it and
// its backup alone. Only a file new in NEW is embedded, and written again.
TEST_F(MakeRoundTripTest, FilesStoredWholeAreUpdatedOnce) {
  const uint32_t oldTime = DosTime(2020, 1, 2, 3, 4, 6), newTime = DosTime(2021, 1, 2, 3, 4, 6);
  const struct {
    const char* name;
    std::string old, now;
  } wholes[] = {
      {"doc\\changelog.gz", Noise(10, 6000), Noise(11, 6100)},  // recompressed: nothing shared
      {"grown.dat", "", Noise(12, 700)},                        // from an empty file
      {"tiny.txt", "ab", "nothing like it"},                    // a delta costs its record more
  };
  Tree old = {{"kept.txt", {"the same in both", oldTime}}, {"lib.dat", {Noise(13, 20000), oldTime}}};
  Tree newTree = {{"kept.txt", {"the same in both", oldTime}},
                  {"lib.dat", {Touched(Noise(13, 20000), 500), newTime}},
                  {"added.txt", {"new in NEW", newTime}}};
  for (const auto& w : wholes) {
    old[w.name] = {w.old, oldTime};
    newTree[w.name] = {w.now, newTime};
  }
  const std::vector<std::string> paths = WriteVersions({old, newTree});
  const std::string patch = dir / "patch.vpt";
  ASSERT_EQ(RunMake({paths[0], paths[1], "-q", "-o", patch}).exitCode, MakeExitOk);

  const ReadContainer read = ReadBack(patch);
  for (const auto& w : wholes) {
    const ReadEntry* entry = Find(read, w.name);
    ASSERT_NE(entry, nullptr) << w.name;
    EXPECT_EQ(entry->Kind, format::PatchedFile) << w.name;
    if (entry->Kind != format::PatchedFile) continue;  // the runs below show what that costs
    ASSERT_EQ(entry->Entry.VariantCount, 1) << w.name;
    const format::SourceVariant& record = entry->Entry.Variants[0].Record;
    EXPECT_EQ(record.SourceSize, w.old.size()) << w.name;
    EXPECT_EQ(record.StreamLength[format::LiteralBytes], w.now.size()) << w.name << ": every byte literal";
    EXPECT_EQ(record.StreamLength[format::TailBytes], 0u) << w.name;
  }
  EXPECT_EQ(Find(read, "added.txt")->Kind, format::EmbeddedFile);
  EXPECT_LT(Find(read, "lib.dat")->Entry.Variants[0].Record.StreamLength[format::LiteralBytes], 100u);

  RunResult first;
  const Tree result = ApplyToCopy(patch, old, "target", &first);
  ASSERT_EQ(first.exitCode, ExitApplied) << first.out << first.err;
  ExpectPatched(result, old, newTree, "backup", "first run");

  const RunResult again = RunApply({"--yes", patch, dir / "target"});
  ASSERT_EQ(again.exitCode, ExitApplied) << again.out << again.err;
  Tree second = ReadTree(dir / "target");
  for (const auto& w : wholes) {
    const std::string line = std::string("Patching file \"") + w.name + "\": (ok, already updated)";
    EXPECT_NE(again.out.find(line), std::string::npos) << line << "\nin:\n" << again.out;
    EXPECT_TRUE(second.at(std::string("backup\\") + w.name).Content == w.old)
        << w.name << ": the old version kept";
  }
  // Only the new file is written again, its first copy backed up.
  EXPECT_EQ(second.at("backup\\added.txt"), newTree.at("added.txt"));
  second.erase("backup\\added.txt");
  EXPECT_EQ(second, result) << "the second run leaves every other file as the first run left it";
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// A chain of several OLD versions has one name per link: a file that they
// lack is carried whole, and a single-file patch has no names at all.
TEST_F(MakeRoundTripTest, OtherNamesOnlyFromOneOldVersion) {
  const uint32_t time = DosTime(2021, 1, 2, 3, 4, 6);
  const Tree v0 = {{"old.dat", {Noise(7, 20000), time}}};
  const Tree v1 = {{"old.dat", {Touched(Noise(7, 20000), 10), time}}};
  const Tree newTree = {{"new.dat", {Touched(Noise(7, 20000), 900), time}}};
  const std::vector<std::string> paths = WriteVersions({v0, v1, newTree});
  const std::string patch = dir / "patch.vpt";
  ASSERT_EQ(RunMake({paths[0], paths[1], paths[2], "-o", patch}).exitCode, MakeExitOk);
  const ReadContainer read = ReadBack(patch);
  ASSERT_EQ(read.Entries.size(), 1u);
  EXPECT_EQ(read.Entries[0].Kind, format::EmbeddedFile);
  for (const Tree& older : {v0, v1})
    ExpectPatched(ApplyToCopy(patch, older, "target" + std::to_string(&older == &v0)), older, newTree,
                  "backup", "from an older version");
}

// The container appended to a copy of the stub, which keeps its run bit;
// the applier finds it at the end of the file.
TEST_F(MakeRoundTripTest, StubCarriesThePatch) {
  const std::vector<Tree> versions = GeneratedVersions(5);
  const std::vector<std::string> paths = WriteVersions({versions[0], versions.back()});
  const std::string stub = dir / "stub.exe", output = dir / "self.exe";
  const std::string stubBytes = PeImage(ApplierVersionStrings(), "a stand-in for the applier program");
  WriteFile(stub, stubBytes);
  const auto bits = platform::FilePermissions(stub);
  if (bits) {
    ASSERT_TRUE(platform::SetFilePermissions(stub, 0750));
  }
  const RunResult made = RunMake({"--stub", stub, paths[0], paths[1], "-o", output});
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  const std::string self = Bytes(output);
  EXPECT_EQ(self.substr(0, stubBytes.size()), stubBytes);
  if (bits) {
    EXPECT_EQ(platform::FilePermissions(output), 0750u);
  }
  ExpectPatched(ApplyToCopy(output, versions[0], "target"), versions[0], versions.back(), "backup",
                "from v0");

  const RunResult listed = RunMake({"inspect", output});
  EXPECT_NE(listed.out.find("appended to " + std::to_string(stubBytes.size()) + " bytes"), std::string::npos)
      << listed.out;
  // The output is a stub itself now: appending to it again is refused.
  const RunResult again = RunMake({"--stub", output, paths[0], paths[1], "-o", dir / "twice.exe"});
  EXPECT_EQ(again.exitCode, builder::MakeExitInput);
  EXPECT_NE(again.err.find("already carries a patch"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace vemtra::test
