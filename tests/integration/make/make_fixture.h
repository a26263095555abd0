// Version trees written to and read from disk, vemtra-make and the console
// applier run in-process, and containers read back with the applier's own
// reader: what the whole-run tests of vemtra-make are made of.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "container/format.h"
#include "core/patch_run.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace vemtra::test {

struct TreeFile {
  std::string Content;
  uint32_t Time = 0;  // MS-DOS date and time
  bool operator==(const TreeFile&) const = default;
};
// Relative names with "\" separators.
using Tree = std::map<std::string, TreeFile>;

uint32_t DosTime(int year, int month, int day, int hour, int minute, int second);

// Writes every file of `tree` below `root` (created with its folders) and
// dates it.
void WriteTree(const std::string& root, const Tree& tree);
// Every file below `root`.
Tree ReadTree(const std::string& root);
// `root` joined with a "\"-separated name, as a native path.
std::string PathIn(const std::string& root, const std::string& name);

// Versions of a folder, oldest first, the last one NEW: a mix of every case
// the pairing knows (changed files, files that come back to an earlier
// content or to NEW's, unchanged files, files added and removed on the way,
// empty files, deep folders).
std::vector<Tree> GeneratedVersions(uint32_t seed);

struct RunResult {
  int exitCode = 0;
  std::string out, err;
};

RunResult RunMake(const std::vector<std::string>& args);
RunResult RunApply(const std::vector<std::string>& args);

// One entry as the applier's entry stream reads it.
struct ReadEntry {
  uint8_t Kind = 0;
  CurrentEntry Entry;
  int32_t EmbeddedLength = 0;
  uint32_t EmbeddedTime = 0;
  std::string EmbeddedContent;
};
struct ReadContainer {
  bool DirectoryMode = false;
  std::string BackupFolderName, RegistryKeyPath, RegistryValueName;
  bool HasRegistryLocation = false;
  std::vector<ReadEntry> Entries;
};
ReadContainer ReadBack(const std::string& container);

// A private temp folder for the run (the applier's and the encoder's
// temporary files) and a work folder.
struct MakeFixture : ::testing::Test {
  TempDir dir;
  const std::string temp = dir / "temp";
  std::optional<ScopedTempEnvironment> tempEnvironment;

  MakeFixture();
  // The versions written as dir/v0, dir/v1, ...; their paths.
  std::vector<std::string> WriteVersions(const std::vector<Tree>& versions);
  // Applies `container` to a copy of `tree` in dir/name; the resulting tree.
  Tree ApplyToCopy(const std::string& container, const Tree& tree, const std::string& name,
                   RunResult* result = nullptr);
  std::vector<std::string> TempFiles() const;
};

// The files a patched copy of `older` must hold: every file of NEW, the
// files of `older` no entry names, and nothing else outside `backupFolder`.
void ExpectPatched(const Tree& result, const Tree& older, const Tree& newTree,
                   const std::string& backupFolder, const std::string& what);

}  // namespace vemtra::test
