#include "tests/integration/walk_scenario.h"

#include <optional>

#include "app/command_line.h"
#include "app/console_applier.h"
#include "builder/container_writer.h"
#include "builder/simple_delta.h"
#include "core/patch_run.h"
#include "engine/file_placement.h"
#include "platform/dos_time.h"
#include "platform/file_system.h"
#include "tests/support/environment.h"
#include "tests/support/memory_console.h"
#include "tests/support/temp_dir.h"

namespace vemtra::test {
namespace {

using ByteString = std::vector<uint8_t>;

// Content long enough for several blocks of the file buffer and the spool,
// with a changed middle as a real new version has.
std::string Version(const std::string& seed, int version, size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += seed + " line " + std::to_string(i) + "\n";
  text.resize(size);
  text.replace(size / 2, 12, "version " + std::to_string(version) + "   ");
  return text;
}

std::optional<std::string> Content(const std::string& path) {
  if (!platform::FileExists(path)) return std::nullopt;
  const ByteString bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

bool IsNumberedName(const std::string& name, const std::string& base, const std::string& between) {
  if (name.compare(0, base.size() + between.size(), base + between) != 0) return false;
  const std::string rest = name.substr(base.size() + between.size());
  return !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;
}

std::pair<std::string, std::string> Split(const std::string& path) {
  const size_t cut = path.find_last_of(platform::NativeSeparator());
  return {path.substr(0, cut), path.substr(cut + 1)};
}

}  // namespace

WalkScenario::WalkScenario(std::string folder, bool singleFile)
    : folder_(std::move(folder)),
      target_(folder_ + platform::NativeSeparator() + "target"),
      temp_(folder_ + platform::NativeSeparator() + "temp"),
      container_(folder_ + platform::NativeSeparator() + "patch.vpt"),
      singleFile_(singleFile) {
  if (singleFile_) {
    items_ = {{"app.bin", Version("app", 1, 150000), Version("app", 2, 150000)}};
  } else {
    items_ = {{"a.txt", Version("a", 1, 3000), Version("a", 2, 3100)},
              {"sub\\b.bin", Version("b", 1, 150000), Version("b", 2, 150000)},
              {"sub\\deep\\c.txt", Version("c", 2, 900), Version("c", 3, 800)},
              {"sub\\emb.txt", "the embedded file's old content", "the embedded file's new content"}};
  }
}

std::string WalkScenario::PathOf(const std::string& name) const {
  if (singleFile_) return target_ + platform::NativeSeparator() + name;
  std::string native = name;
  for (char& c : native)
    if (c == '\\') c = platform::NativeSeparator();
  return target_ + platform::NativeSeparator() + native;
}

void WalkScenario::Prepare() const {
  RemoveTree(target_);
  RemoveTree(temp_);
  platform::CreateFolder(folder_);
  platform::CreateFolder(target_);
  platform::CreateFolder(temp_);
  PatchRun run;
  for (const Item& item : items_) {
    CreateFolders(run, PathOf(item.name));
    WriteFile(PathOf(item.name), item.oldContent);
  }
  const uint32_t time = platform::EncodeDosDateTime({2020, 5, 17, 10, 20, 30});
  builder::ContainerSpec layout;
  const auto bytes = [](const std::string& text) { return ByteString(text.begin(), text.end()); };
  if (singleFile_) {
    layout.PatchMode = format::SingleFilePatchMode;
    const Item& app = items_[0];
    layout.Entries = {builder::SimplePatchedEntry("", {bytes(app.oldContent), bytes(app.newContent)}, time)};
  } else {
    layout.BackupFolderName = "backup";
    for (const Item& item : items_) {
      if (item.name == "sub\\emb.txt") {
        layout.Entries.push_back(builder::EmbeddedEntrySpec(item.name, time, bytes(item.newContent)));
      } else if (item.name == "sub\\deep\\c.txt") {
        // The old version is the second of a chain of three.
        layout.Entries.push_back(builder::SimplePatchedEntry(
            item.name, {bytes(Version("c", 1, 1000)), bytes(item.oldContent), bytes(item.newContent)}, time));
      } else {
        layout.Entries.push_back(
            builder::SimplePatchedEntry(item.name, {bytes(item.oldContent), bytes(item.newContent)}, time));
      }
    }
  }
  builder::WriteContainerFile(layout, container_);
}

int WalkScenario::Apply() const { return ApplyTelling().ExitCode; }

WalkScenario::Outcome WalkScenario::ApplyTelling() const {
  const ScopedTempEnvironment environment(temp_);
  const std::string target = singleFile_ ? PathOf(items_[0].name) : target_;
  MemorySource in("");
  MemorySink out, err;
  const int code =
      ConsoleApplierMain(CommandLineOf({"vemtra-apply", container_, target}), {in, out, err, false});
  return {code, err.Text(), out.Text()};
}

std::string WalkScenario::Anonymous(std::string text) const {
  std::string swapped = folder_;
  for (char& c : swapped) c = c == '\\' ? '/' : c == '/' ? '\\' : c;
  for (const std::string& folder : {folder_, swapped})
    for (size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "<walk>");
  return text;
}

bool WalkScenario::InBackup(const Item& item) const {
  const auto [folder, name] = Split(PathOf("backup\\" + item.name));
  for (const auto& e : platform::ListFolder(folder)) {
    if (e.isFolder || (e.name != name && !IsNumberedName(e.name, name, "."))) continue;
    if (Content(folder + platform::NativeSeparator() + e.name) == item.oldContent) return true;
  }
  return false;
}

std::vector<std::string> WalkScenario::OldVersionsKept() const {
  std::vector<std::string> wrong;
  for (const Item& item : items_) {
    const std::optional<std::string> now = Content(PathOf(item.name));
    if (singleFile_) {
      if (now != item.oldContent && now != item.newContent)
        wrong.push_back(item.name + " holds neither its old nor its new version");
    } else if (now != item.oldContent && !InBackup(item)) {
      wrong.push_back(item.name + ": the old version is neither at its place nor in the backup folder");
    }
  }
  return wrong;
}

std::vector<std::string> WalkScenario::NewVersionsApplied() const {
  std::vector<std::string> wrong;
  for (const Item& item : items_) {
    if (Content(PathOf(item.name)) != item.newContent) wrong.push_back(item.name + " is not the new version");
    if (!singleFile_ && !InBackup(item))
      wrong.push_back(item.name + ": the old version is not in the backup folder");
  }
  return wrong;
}

namespace {
// The entries of `folder` and of the folders in it, as "NAME" and "FOLDER/NAME".
void ListTwoLevels(const std::string& folder, bool filesOnly, std::vector<std::string>& names) {
  for (const auto& e : platform::ListFolder(folder)) {
    if (e.name == "." || e.name == "..") continue;
    if (!e.isFolder || !filesOnly) names.push_back(e.name);
    if (!e.isFolder) continue;
    for (const auto& inner : platform::ListFolder(folder + platform::NativeSeparator() + e.name))
      if (inner.name != "." && inner.name != ".." && (!inner.isFolder || !filesOnly))
        names.push_back(e.name + "/" + inner.name);
  }
}
}  // namespace

std::vector<std::string> WalkScenario::TempLeft() const {
  std::vector<std::string> names;
  ListTwoLevels(temp_, false, names);
  return names;
}

std::vector<std::string> WalkScenario::TempFilesLeft() const {
  std::vector<std::string> names;
  ListTwoLevels(temp_, true, names);
  return names;
}

std::vector<std::string> WalkScenario::NewFilesLeft() const {
  std::vector<std::string> left;
  for (const Item& item : items_) {
    const auto [folder, name] = Split(PathOf(item.name));
    for (const auto& e : platform::ListFolder(folder))
      if (IsNumberedName(e.name, name, ".vemtra-new-")) left.push_back(e.name);
  }
  return left;
}

std::string WalkScenario::Describe(int exitCode) const {
  return std::string(singleFile_ ? "single-file" : "directory") + " patch, exit code " +
         std::to_string(exitCode);
}

}  // namespace vemtra::test
