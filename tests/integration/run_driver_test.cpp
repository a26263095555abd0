// Patch runs driven directly, as the window's Apply button drives them, with
// a recording screen.
#include "app/run_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "container/container_reader.h"
#include "container/spool_file.h"
#include "engine/entry_processing.h"
#include "messages/errors.h"
#include "platform/fault_injection.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "tests/integration/apply_fixture.h"
#include "tests/support/error_text.h"
#include "tests/support/environment.h"
#include "tests/support/recording_screen.h"

namespace vemtra::test {
namespace {

constexpr const char* V1 = "version one, common end";
constexpr const char* V2 = "version two, common end";

struct RunDriverTest : ApplyFixture {
  RecordingScreen screen;
  PatchRun run;
  RunDriverTest() {
    run.Screen = &screen;
    run.ContainerPath = container;
  }
  void WriteDirectory(std::vector<builder::EntrySpec> entries) {
    builder::ContainerSpec layout;
    layout.BackupFolderName = "backup";
    layout.Entries = std::move(entries);
    Write(layout);
  }
  // A run of its own on `target` with the container opened, for calling the passes directly.
  void OpenForPasses(PatchRun& passes) {
    passes.ContainerPath = container;
    GetTempFolder(passes);
    test::Ok(OpenContainer(passes));
    passes.TargetPath = passes.DestinationPath = target;
  }
  // The names in a run's own temp folder.
  static std::vector<std::string> RunFiles(const PatchRun& passes) {
    std::vector<std::string> names;
    for (const auto& e : platform::ListFolder(passes.TempFolder))
      if (e.name != "." && e.name != "..") names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RunDriverTest, ReportingTestFailureEndsWithMessage18) {
  Put("b.txt", V1);
  WriteDirectory({Entry("b.txt", {V1, V2}), Entry("a.txt", {V1, V2}), Entry("c.txt", {V1, V2})});
  run.TargetPath = target;
  screen.lines = {"an earlier run's line"};
  EXPECT_FALSE(StartPatchRun(run));
  EXPECT_EQ(screen.lines, (std::vector<std::string>{
                              "Checking if the patch can be applied to \"" + target + "\" ...",
                              "Checking patchinfo for file \"b.txt\": (ok)",
                              "Checking patchinfo for file \"a.txt\": (no matching source)",
                              "Error, cannot create new file, but patched software won't work without it.",
                              "Error, patch is not applicable to \"" + target + "\"."}))
      << "the list is emptied first; later entries are not reported";
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].caption, "Error");
  EXPECT_EQ(screen.boxes[0].text, "Error, patch is not applicable to \"" + target + "\". ");
  EXPECT_EQ(run.Busy, BusyState::Idle);
  EXPECT_TRUE(screen.visible.empty()) << "the buttons stay usable after a failure";
  EXPECT_EQ(Get("b.txt"), V1);
}

TEST_F(RunDriverTest, SuccessLeavesOnlyExit) {
  Put("a.txt", V1);
  WriteDirectory({Entry("a.txt", {V1, V2})});
  run.TargetPath = target;
  EXPECT_TRUE(StartPatchRun(run));
  EXPECT_EQ(screen.lines.back(), "Ok, patch applied successfully.");
  EXPECT_EQ(screen.texts[ui::Control::TargetBox], target);
  EXPECT_FALSE(screen.visible[ui::Control::ApplyButton]);
  EXPECT_FALSE(screen.enabled[ui::Control::BrowseButton]);
  EXPECT_FALSE(screen.enabled[ui::Control::TargetBox]);
  EXPECT_EQ(screen.cursor, ui::Cursor::Arrow);
}

// A new version that a test pass rebuilt and checked is taken by the apply
// pass instead of being rebuilt, but only from an old file that still is the
// one the delta was made for.
TEST_F(RunDriverTest, TheApplyPassTakesWhatTheTestPassRebuilt) {
  const std::string other = "version 1!, common end";  // V1's size, other bytes
  for (const bool changedBetween : {false, true}) {
    Put("a.txt", V1);
    Put("b.txt", V1);
    WriteDirectory({Entry("a.txt", {V1, V2}), Entry("b.txt", {V1, V2})});
    PatchRun passes;
    OpenForPasses(passes);
    ASSERT_TRUE(test::ValueOf(ProcessEntries(passes, Pass::Test, PassOutput::Quiet)));
    EXPECT_EQ(passes.MadeFiles.size(), 2u);
    if (changedBetween) Put("b.txt", other);
    EXPECT_EQ(test::ValueOf(ProcessEntries(passes, Pass::Apply, PassOutput::Quiet)), !changedBetween);
    EXPECT_EQ(Get("a.txt"), V2);
    EXPECT_EQ(Get("b.txt"), changedBetween ? other : V2) << "no version from a file that changed";
    EXPECT_EQ(passes.MadeFiles.size(), changedBetween ? 1u : 0u) << "what was taken is let go";
    platform::RemoveFile(Path("backup\\a.txt"));
    platform::RemoveFile(Path("backup\\b.txt"));
  }
}

// A delta that rebuilds another file than the one its entry's checksum names
// (a damaged container): a pass that reports ends the run with message 12
// before the file is placed, a quiet one turns the target down. Either way the
// old files stay as they were, the entries after it are not touched, and
// nothing is left beside them or in the temp folder but the spool.
TEST_F(RunDriverTest, ARebuiltFileThatFailsItsChecksumIsNeverPlaced) {
  constexpr const char* V3 = "version three, common end";
  const struct {
    const char* what;
    std::vector<std::string> versions;
  } chains[] = {{"one variant", {V1, V2}}, {"a chain of two variants", {V1, V3, V2}}};
  const struct {
    const char* what;
    Pass pass;
    PassOutput output;
  } passKinds[] = {{"test pass", Pass::Test, PassOutput::Lines},
                   {"apply pass", Pass::Apply, PassOutput::Lines},
                   {"quiet test pass", Pass::Test, PassOutput::Quiet}};
  for (const auto& chain : chains) {
    for (const auto& kind : passKinds) {
      SCOPED_TRACE(std::string(kind.what) + ", " + chain.what);
      RemoveTree(target);
      platform::CreateFolder(target);
      Put("a.txt", V1);
      Put("b.txt", V1);
      builder::PatchedEntrySpec damaged = Entry("a.txt", chain.versions);
      damaged.NewCrc ^= 1;
      WriteDirectory({damaged, Entry("b.txt", {V1, V2})});
      PatchRun passes;
      OpenForPasses(passes);
      const std::vector<std::string> runFilesBefore = RunFiles(passes);  // its lock and the spool
      std::string raised = "(nothing raised)";
      bool passed = true;
      if (Expected<bool> result = ProcessEntries(passes, kind.pass, kind.output))
        passed = *result;
      else
        raised = result.TakeError().Text();
      if (kind.output == PassOutput::Quiet) {
        EXPECT_EQ(raised, "(nothing raised)");
        EXPECT_FALSE(passed);
      } else {
        EXPECT_EQ(raised, "Error, internal file checksum mismatch! Please contact author!");
      }
      EXPECT_EQ(Get("a.txt"), V1);
      EXPECT_EQ(Get("b.txt"), V1);
      std::vector<std::string> names;
      for (const auto& e : platform::ListFolder(target))
        if (e.name != "." && e.name != "..") names.push_back(e.name);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"})) << "no backup folder, no beside file";
      EXPECT_EQ(RunFiles(passes), runFilesBefore) << "the run's temp folder";
    }
  }
}

// A file that a test pass read for its checksum is not read again by the
// apply pass while its stamp stays, but only where its times are settled: a
// file written just before the run (here: all of them, unless the test says
// they are settled) is read in every pass. A change keeps being noticed.
TEST_F(RunDriverTest, EachSettledFileIsReadForItsChecksumOnce) {
  const std::string other = "version ONE, common end";  // V1's size, other bytes
  struct Case {
    const char* what;
    bool settled, changedBetween;
  };
  std::map<std::string, size_t> reads;
  for (const Case c : {Case{"written just now", false, false}, Case{"settled", true, false},
                       Case{"settled, then changed", true, true}}) {
    SCOPED_TRACE(c.what);
    Put("a.txt", V2);  // already the new version
    Put("b.txt", V1);
    WriteDirectory({Entry("a.txt", {V1, V2}), Entry("b.txt", {V1, V2})});
    PatchRun passes;
    OpenForPasses(passes);
    if (c.settled) passes.StampsSettledBefore = INT64_MAX;
    ASSERT_TRUE(test::ValueOf(ProcessEntries(passes, Pass::Test, PassOutput::Quiet)));
    EXPECT_EQ(passes.MatchedFiles.size(), c.settled ? 2u : 0u)
        << "a.txt as the new version, b.txt as the old";
    if (c.changedBetween) Put("b.txt", other);
    platform::FailNativeCall(0);
    EXPECT_EQ(test::ValueOf(ProcessEntries(passes, Pass::Apply, PassOutput::Quiet)), !c.changedBetween);
    const std::vector<platform::NativeCall> calls = platform::NativeCallsMade();
    platform::ClearFaults();
    reads[c.what] = std::count(calls.begin(), calls.end(), platform::NativeCall::Read);
    EXPECT_EQ(Get("a.txt"), V2);
    EXPECT_EQ(Get("b.txt"), c.changedBetween ? other : V2) << "no version from a file that changed";
    platform::RemoveFile(Path("backup\\b.txt"));
  }
  EXPECT_LT(reads["settled"], reads["written just now"]) << "the apply pass read the settled files again";
}

// The body spooled at the program's start is what a run applies: it is not
// decoded again, whatever the container file holds by then. A run that
// failed lets it go, so the next one reads the container afresh.
TEST_F(RunDriverTest, ARunAppliesTheBodySpooledAtStartUntilOneFails) {
  constexpr const char* V3 = "version three, common end";
  Put("a.txt", V1);
  WriteDirectory({Entry("a.txt", {V1, V2})});
  run.TargetPath = target;
  GetTempFolder(run);
  test::Ok(OpenContainer(run));
  run.ContainerFile.Close();
  WriteDirectory({Entry("a.txt", {V3, V1})});  // written after the start
  EXPECT_TRUE(StartPatchRun(run));
  EXPECT_EQ(Get("a.txt"), V2) << "the body spooled at the start";

  test::Ok(OpenContainer(run));  // a.txt is V2 now: this body finds no source
  run.ContainerFile.Close();
  WriteDirectory({Entry("a.txt", {V2, V3})});
  run.TargetPath = target;
  EXPECT_FALSE(StartPatchRun(run)) << "the spooled body, not the container's new one";
  EXPECT_EQ(Get("a.txt"), V2);
  EXPECT_TRUE(StartPatchRun(run)) << "the container's new body, read after the failure";
  EXPECT_EQ(Get("a.txt"), V3);
}

TEST_F(RunDriverTest, DirectoryModeTargetFileMeansItsFolder) {
  Put("a.txt", V1);
  WriteDirectory({Entry("a.txt", {V1, V2})});
  run.TargetPath = Path("a.txt");  // chosen in the file dialog, say
  EXPECT_TRUE(StartPatchRun(run));
  const std::string folder = target + platform::NativeSeparator();
  EXPECT_EQ(screen.lines[0], "Checking if the patch can be applied to \"" + folder + "\" ...");
  EXPECT_EQ(run.TargetPath, folder);
  EXPECT_EQ(Get("a.txt"), V2);
}

TEST_F(RunDriverTest, CancelledSearchTestsOnlyTheStartFolder) {
  Put("sub\\a.txt", V1);
  WriteDirectory({Entry("a.txt", {V1, V2})});
  run.TargetPath = target;
  run.SearchNeeded = true;
  run.CancelRequested = true;
  screen.answers = {true};
  EXPECT_FALSE(StartPatchRun(run));
  EXPECT_TRUE(screen.boxes.size() == 1 && screen.boxes[0].caption == "Error") << "no question was asked";
  EXPECT_EQ(run.TargetPath, target) << "the target the search started from";
  EXPECT_EQ(Get("sub\\a.txt"), V1);

  run.CancelRequested = false;
  screen.boxes.clear();
  EXPECT_TRUE(StartPatchRun(run)) << "without the cancel the folder inside is found";
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].caption, "Patch target found");
  EXPECT_EQ(Get("sub\\a.txt"), V2);
}

TEST_F(RunDriverTest, SingleFileTargetThatIsNoFileTurnsTheSearchOn) {
  Put("app.bin", V1);
  WriteSingleFile({V1, V2});
  run.TargetPath = target;  // a folder, not the file
  screen.answers = {true};
  EXPECT_TRUE(StartPatchRun(run));
  EXPECT_TRUE(run.SearchNeeded) << "and it stays on for later runs";
  EXPECT_EQ(run.TargetPath, target + platform::NativeSeparator() + "app.bin");
  EXPECT_EQ(Get("app.bin"), V2);
}

TEST_F(RunDriverTest, RegistryLocationReplacesTheTarget) {
  Put("a.txt", V1);
  // The key's last part keeps it apart from parallel tests'.
  const std::string key = "Software\\Vemtra Tests\\" + dir.Path().substr(dir.Path().find_last_of("/\\") + 1);
  builder::ContainerSpec layout;
  layout.BackupFolderName = "backup";
  layout.HasRegistryLocation = true;
  layout.RegistryKeyPath = key;
  layout.RegistryValueName = "Location";
  layout.Entries = {Entry("a.txt", {V1, V2})};
  Write(layout);
#ifdef _WIN32
  // Written by a 32-bit installer or by a 64-bit one: found by either applier.
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    SCOPED_TRACE(view == RegistryView::Bits32 ? "32-bit view" : "64-bit view");
    Put("a.txt", V1);
    run.TargetPath = dir / "elsewhere";
    screen.lines.clear();
    const ScopedRegistryValue location(key, "Location", target, view);
    EXPECT_TRUE(StartPatchRun(run));
    ASSERT_FALSE(screen.lines.empty());
    EXPECT_EQ(screen.lines[0], "Checking if the patch can be applied to \"" + target + "\" ...");
    EXPECT_EQ(Get("a.txt"), V2);
  }
#else
  // No registry here: the run keeps its target.
  run.TargetPath = dir / "elsewhere";
  EXPECT_FALSE(StartPatchRun(run));
  EXPECT_EQ(screen.lines[0], "Checking if the patch can be applied to \"" + dir / "elsewhere" + "\" ...");
  EXPECT_EQ(Get("a.txt"), V1);
#endif
}

// One applier per target: what is at the place of the target's lock file
// decides, before any file is tested.
TEST_F(RunDriverTest, TheTargetsLockComesBeforeAnyTest) {
  const std::string lockPath = Path(".vemtra-lock");
  const std::vector<std::string> held = {
      "Error, another patch is being applied to \"" + target + "\" right now!",
      "Please wait until it has finished, then apply the patch again."};
  const std::vector<std::string> cannot = {"Error, cannot create the lock file \"" + lockPath +
                                           "\" that keeps a second patch away!"};
  enum class Place { Free, LeftBehind, Folder, Held };
  const struct {
    const char* name;
    Place place;
    std::vector<std::string> error;
  } cases[] = {
      {"nothing", Place::Free, {}},
      {"a lock file left by an applier that died", Place::LeftBehind, {}},
      {"a folder", Place::Folder, cannot},
      {"the lock of another applier", Place::Held, held},
  };
  WriteDirectory({Entry("a.txt", {V1, V2})});
  for (const auto& c : cases) {
    RemoveTree(target);
    Put("a.txt", V1);
    platform::FileLock other;
    if (c.place == Place::LeftBehind) Put(".vemtra-lock", "");
    if (c.place == Place::Folder) platform::CreateFolder(lockPath);
    if (c.place == Place::Held) {
      ASSERT_EQ(other.Take(lockPath), platform::LockOutcome::Taken);
    }
    run.TargetPath = target;
    screen.boxes.clear();
    const bool applied = StartPatchRun(run);
    EXPECT_EQ(applied, c.error.empty()) << c.name;
    if (applied) {
      EXPECT_EQ(Get("a.txt"), V2) << c.name;
      EXPECT_FALSE(platform::FileExists(lockPath)) << c.name << ": the lock file goes with the lock";
      continue;
    }
    std::vector<std::string> expected = {"Checking if the patch can be applied to \"" + target + "\" ..."};
    expected.insert(expected.end(), c.error.begin(), c.error.end());
    EXPECT_EQ(screen.lines, expected) << c.name;
    ASSERT_EQ(screen.boxes.size(), 1u) << c.name;
    EXPECT_EQ(screen.boxes[0].caption, "Error");
    EXPECT_EQ(Get("a.txt"), V1) << c.name;
    EXPECT_FALSE(platform::FolderExists(Path("backup"))) << c.name;
  }
}

// The search tests candidates under the lock of the folder it started from;
// the one accepted is locked before anything is applied to it.
TEST_F(RunDriverTest, TheCandidateASearchAcceptedIsLockedBeforeTheApply) {
  Put("sub\\a.txt", V1);
  WriteDirectory({Entry("a.txt", {V1, V2})});
  run.TargetPath = target;
  run.SearchNeeded = true;
  platform::FileLock other;
  ASSERT_EQ(other.Take(Path("sub\\.vemtra-lock")), platform::LockOutcome::Taken);
  screen.answers = {true};
  EXPECT_FALSE(StartPatchRun(run));
  EXPECT_EQ(screen.lines.back(), "Please wait until it has finished, then apply the patch again.");
  EXPECT_EQ(Get("sub\\a.txt"), V1);
  other.Release();
  EXPECT_TRUE(StartPatchRun(run));
  EXPECT_EQ(Get("sub\\a.txt"), V2);
}

// A single file is locked beside it, under its real name: every spelling of
// the file meets the same lock.
TEST_F(RunDriverTest, ASingleFileIsLockedBesideItsRealName) {
  Put("app.bin", V1);
  WriteSingleFile({V1, V2});
  platform::FileLock other;
  ASSERT_EQ(other.Take(Path("app.bin.vemtra-lock")), platform::LockOutcome::Taken);
  std::vector<std::string> spellings = {Path("app.bin"), dir / "target" + platform::NativeSeparator() + "." +
                                                             platform::NativeSeparator() + "app.bin"};
#ifndef _WIN32
  ASSERT_EQ(::symlink(Path("app.bin").c_str(), (dir / "link.bin").c_str()), 0);
  spellings.push_back(dir / "link.bin");
#endif
  for (const std::string& spelling : spellings) {
    run.TargetPath = spelling;
    EXPECT_FALSE(StartPatchRun(run)) << spelling;
    EXPECT_EQ(screen.lines.back(), "Please wait until it has finished, then apply the patch again.")
        << spelling;
  }
  EXPECT_EQ(Get("app.bin"), V1);
  other.Release();
  run.TargetPath = Path("app.bin");
  EXPECT_TRUE(StartPatchRun(run));
  EXPECT_EQ(Get("app.bin"), V2);
}

TEST(FolderPartTest, OnlyTheBackslashSeparatesOnWindows) {
  const std::tuple<const char*, PathStyle, const char*> cases[] = {
      {"C:\\App\\a.exe", PathStyle::Windows, "C:\\App\\"},
      {"a.exe", PathStyle::Windows, "."},
      {"C:/App/a.exe", PathStyle::Windows, "."},
      {"/opt/app/a", PathStyle::Posix, "/opt/app/"},
      {"app\\a", PathStyle::Posix, "app\\"},
  };
  for (const auto& [path, style, folder] : cases) EXPECT_EQ(FolderPart(path, style), folder) << path;
}

}  // namespace
}  // namespace vemtra::test
