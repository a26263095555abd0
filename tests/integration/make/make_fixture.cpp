#include "tests/integration/make/make_fixture.h"

#include <random>
#include <sstream>

#include "app/command_line.h"
#include "app/console_applier.h"
#include "builder/make/make_cli.h"
#include "container/container_reader.h"
#include "container/entry_stream.h"
#include "container/spool_file.h"
#include "engine/file_placement.h"
#include "platform/dos_time.h"
#include "platform/file_system.h"
#include "tests/support/error_text.h"
#include "tests/support/memory_console.h"

namespace vemtra::test {

uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  return platform::EncodeDosDateTime({year, month, day, hour, minute, second});
}

std::string PathIn(const std::string& root, const std::string& name) {
  std::string native = name;
  for (char& c : native)
    if (c == '\\') c = platform::NativeSeparator();
  return root + platform::NativeSeparator() + native;
}

void WriteTree(const std::string& root, const Tree& tree) {
  PatchRun run;
  platform::CreateFolder(root);
  for (const auto& [name, file] : tree) {
    const std::string path = PathIn(root, name);
    CreateFolders(run, path);
    WriteFile(path, file.Content);
    ASSERT_TRUE(platform::SetDosTimeOfPath(path, file.Time)) << path;
  }
}

namespace {
void ReadFolder(const std::string& folder, const std::string& prefix, Tree& tree) {
  for (const auto& entry : platform::ListFolder(folder)) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = folder + platform::NativeSeparator() + entry.name;
    const std::string name = prefix.empty() ? entry.name : prefix + "\\" + entry.name;
    if (entry.isFolder) {
      ReadFolder(path, name, tree);
    } else {
      const std::vector<uint8_t> bytes = ReadFile(path);
      tree[name] = {std::string(bytes.begin(), bytes.end()), platform::DosTimeOfPath(path).value_or(0)};
    }
  }
}
}  // namespace

Tree ReadTree(const std::string& root) {
  Tree tree;
  ReadFolder(root, "", tree);
  return tree;
}

namespace {

class Generator {
 public:
  explicit Generator(uint32_t seed) : random(seed) {}

  std::string Bytes(size_t count) {
    std::string text(count, '\0');
    // Skewed like program files: runs of few values between random stretches.
    for (size_t i = 0; i < count; ++i)
      text[i] = static_cast<char>(Below(4) == 0 ? Below(256) : Below(8) * 17);
    return text;
  }
  std::string Text(size_t words) {
    static const char* const Words[] = {"patch", "file", "version", "the", "of", "new", "old", "tree", "\n"};
    std::string text;
    for (size_t i = 0; i < words; ++i) text += std::string(Words[Below(9)]) + " ";
    return text;
  }
  // The content with a few stretches replaced, inserted and removed.
  std::string Edited(std::string content) {
    for (int edit = 0; edit < 4 && !content.empty(); ++edit) {
      const size_t at = Below(static_cast<uint32_t>(content.size()));
      const size_t length = std::min<size_t>(1 + Below(200), content.size() - at);
      switch (Below(3)) {
        case 0: content.replace(at, length, Bytes(length)); break;
        case 1: content.insert(at, Bytes(1 + Below(300))); break;
        default: content.erase(at, length); break;
      }
    }
    return content;
  }
  uint32_t Below(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random); }

 private:
  std::mt19937 random;
};

}  // namespace

std::vector<Tree> GeneratedVersions(uint32_t seed) {
  Generator g(seed);
  constexpr int Count = 4;  // three older versions and NEW
  auto time = [](int version, int file) {
    return DosTime(2019 + version, 1 + file % 12, 3 + version, 9, file, 2 * version);
  };
  std::vector<Tree> versions(Count);
  auto put = [&](int version, const std::string& name, int file, const std::string& content) {
    versions[version][name] = {content, time(version, file)};
  };
  // Changed in every version (and large enough for real deltas).
  std::string app = g.Bytes(150000);
  std::string deep = g.Text(400);
  for (int v = 0; v < Count; ++v) {
    put(v, "app.exe", 0, app);
    put(v, "deep\\a\\b\\notes.txt", 1, deep);
    app = g.Edited(app);
    deep = g.Edited(deep);
  }
  // Unchanged everywhere, one of them empty.
  const std::string same = g.Bytes(30000);
  for (int v = 0; v < Count; ++v) {
    versions[v]["lib\\same.dll"] = {same, time(0, 2)};
    versions[v]["empty.dat"] = {"", time(0, 3)};
  }
  // v0 and v1 alike, then a change: one variant for both, one for v2.
  const std::string tableA = g.Bytes(20000), tableB = g.Edited(tableA);
  put(0, "data\\table.bin", 4, tableA);
  put(1, "data\\table.bin", 4, tableA);
  put(2, "data\\table.bin", 4, tableB);
  put(3, "data\\table.bin", 4, g.Edited(tableB));
  // Back to v0's content in v2.
  const std::string readmeA = g.Text(200), readmeB = g.Edited(readmeA);
  put(0, "readme.txt", 5, readmeA);
  put(1, "readme.txt", 5, readmeB);
  put(2, "readme.txt", 5, readmeA);
  put(3, "readme.txt", 5, g.Edited(readmeB));
  // NEW's file already in v1 and v2 (the applier leaves such a file as it
  // is, its time included).
  const std::string settled = g.Text(100);
  put(0, "settled.ini", 6, g.Edited(settled));
  for (int v = 1; v < Count; ++v) versions[v]["settled.ini"] = {settled, time(1, 6)};
  // Added in v1, so v0 lacks it; new in NEW; gone after v1; empty until NEW.
  const std::string plugin = g.Bytes(5000);
  put(1, "plugins\\extra.dll", 7, plugin);
  put(2, "plugins\\extra.dll", 7, plugin);
  put(3, "plugins\\extra.dll", 7, g.Edited(plugin));
  put(3, "docs\\whatsnew.txt", 8, g.Text(50));
  put(0, "obsolete.txt", 9, g.Text(20));
  put(1, "obsolete.txt", 9, g.Text(20));
  for (int v = 0; v < Count - 1; ++v) put(v, "grows.dat", 10, "");
  put(3, "grows.dat", 10, g.Bytes(700));
  return versions;
}

RunResult RunMake(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = builder::MakeMain(args, {out, err, false});
  return {code, out.str(), err.str()};
}

RunResult RunApply(const std::vector<std::string>& args) {
  std::vector<std::string> line = {"vemtra-apply"};
  line.insert(line.end(), args.begin(), args.end());
  MemorySource in;
  MemorySink out, err;
  const int code = ConsoleApplierMain(CommandLineOf(line), {in, out, err, false});
  return {code, out.Text(), err.Text()};
}

ReadContainer ReadBack(const std::string& container) {
  PatchRun run;
  run.ContainerPath = container;
  GetTempFolder(run);
  Ok(OpenContainer(run));
  ReadContainer result;
  result.DirectoryMode = run.DirectoryMode;
  result.BackupFolderName = run.BackupFolderName;
  result.HasRegistryLocation = (run.HeaderFlags & format::HasRegistryLocationFlag) != 0;
  result.RegistryKeyPath = run.RegistryKeyPath;
  result.RegistryValueName = run.RegistryValueName;
  while (true) {
    ReadEntry entry;
    entry.Kind = ValueOf(ReadNextEntry(run));
    if (entry.Kind == format::EndOfEntries) break;
    entry.Entry = run.Entry;
    if (entry.Kind == format::EmbeddedFile) {
      uint8_t header[format::EmbeddedFileHeaderSize];
      Ok(ReadSpool(run, header, sizeof header));
      entry.EmbeddedLength = static_cast<int32_t>(format::LoadLE32(header));
      entry.EmbeddedTime = format::LoadLE32(header + 4);
      entry.EmbeddedContent.resize(static_cast<size_t>(entry.EmbeddedLength));
      Ok(ReadSpool(run, entry.EmbeddedContent.data(), entry.EmbeddedLength));
    }
    result.Entries.push_back(std::move(entry));
    if (!run.DirectoryMode) break;
  }
  return result;
}

MakeFixture::MakeFixture() {
  platform::CreateFolder(temp);
  tempEnvironment.emplace(temp);
}

std::vector<std::string> MakeFixture::WriteVersions(const std::vector<Tree>& versions) {
  std::vector<std::string> paths;
  for (size_t v = 0; v < versions.size(); ++v) {
    std::string name = "v";  // appended, not "v" + ...: GCC 12 warns falsely on that
    name += std::to_string(v);
    paths.push_back(dir / name);
    WriteTree(paths.back(), versions[v]);
  }
  return paths;
}

Tree MakeFixture::ApplyToCopy(const std::string& container, const Tree& tree, const std::string& name,
                              RunResult* result) {
  const std::string target = dir / name;
  WriteTree(target, tree);
  const RunResult run = RunApply({"--yes", container, target});
  if (result) {
    *result = run;
  } else {
    EXPECT_EQ(run.exitCode, ExitApplied) << name << "\n" << run.out << run.err;
  }
  return ReadTree(target);
}

std::vector<std::string> MakeFixture::TempFiles() const {
  std::vector<std::string> names;
  for (const auto& e : platform::ListFolder(temp))
    if (e.name != "." && e.name != "..") names.push_back(e.name);
  return names;
}

void ExpectPatched(const Tree& result, const Tree& older, const Tree& newTree,
                   const std::string& backupFolder, const std::string& what) {
  for (const auto& [name, file] : newTree) {
    const auto it = result.find(name);
    if (it == result.end()) {
      ADD_FAILURE() << what << ": " << name << " is missing";
    } else {
      EXPECT_EQ(it->second.Content == file.Content, true) << what << ": " << name << " differs from NEW";
      EXPECT_EQ(it->second.Time, file.Time) << what << ": " << name << " has another time";
    }
  }
  for (const auto& [name, file] : result) {
    if (newTree.count(name) || name.starts_with(backupFolder + "\\")) continue;
    const auto it = older.find(name);
    const bool leftAlone = it != older.end() && it->second.Content == file.Content;
    EXPECT_TRUE(leftAlone) << what << ": " << name << " is neither NEW's nor left alone";
  }
  for (const auto& [name, file] : older) {
    if (newTree.count(name)) continue;
    EXPECT_TRUE(result.count(name)) << what << ": " << name << " was removed";
  }
}

}  // namespace vemtra::test
