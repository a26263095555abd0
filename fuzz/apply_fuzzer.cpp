// Property: a container of any bytes, applied to a small installed tree,
// either applies or ends with an error message. It never crashes, never
// hangs, and never creates anything beside the target and temp folders. A
// compressed body's decoder stays within its memory limit (run libFuzzer
// with -rss_limit_mb above it).
//
// Built with libFuzzer (VEMTRA_FUZZ=ON, clang), and as a plain program that
// replays the seed containers and any files given to it (see replay_main.cpp).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "fuzz/fuzz_target.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "tests/support/environment.h"
#include "tests/support/recording_screen.h"
#include "tests/support/temp_dir.h"

namespace vemtra::fuzz {
namespace {

struct Workspace {
  test::TempDir dir;
  const std::string target = dir / "target";
  const std::string temp = dir / "temp";
  const std::string container = dir / "c.vpt";
  test::ScopedTempEnvironment tempEnvironment{temp};

  void Reset() {
    test::RemoveTree(target);
    test::RemoveTree(temp);
    platform::CreateFolder(target);
    platform::CreateFolder(temp);
    for (const InstalledFile& f : InstalledTree()) {
      std::string path = target;
      for (const char c : "\\" + f.name) path += c == '\\' ? platform::NativeSeparator() : c;
      if (f.name.find('\\') != std::string::npos)
        platform::CreateFolder(path.substr(0, path.rfind(platform::NativeSeparator())));
      Write(path, f.content);
    }
  }

  static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    platform::WriteWholeFile(path, bytes);
  }

  // Says Yes to every question, so that a search accepts what passes.
  struct YesScreen : test::RecordingScreen {
    bool AskYesNo(const std::string&, const std::string&, ui::BoxIcon) override { return true; }
  } screen;

  std::set<std::string> Beside() const {
    std::set<std::string> names;
    for (const auto& e : platform::ListFolder(dir.Path())) names.insert(e.name);
    return names;
  }
};

}  // namespace

bool ApplyOnce(const uint8_t* data, size_t size) {
  static Workspace workspace;
  workspace.Reset();
  Workspace::Write(workspace.container, std::vector<uint8_t>(data, data + size));
  const std::set<std::string> before = workspace.Beside();

  PatchRun run;
  workspace.screen = {};
  run.Screen = &workspace.screen;
  run.ContainerPath = workspace.container;
  run.TargetPath = workspace.target;
  run.SearchNeeded = (size % 2) == 1;  // both kinds of run: searching and reporting
  const bool applied = StartPatchRun(run);
  run.ContainerFile.Close();
  run.SpoolFile.Release();

  if (workspace.Beside() != before) __builtin_trap();  // something was written outside
  return applied;
}

}  // namespace vemtra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemtra::fuzz::ApplyOnce(data, size);
  return 0;
}
