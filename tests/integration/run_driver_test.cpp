// Patch runs driven directly, as the window's Apply button drives them, with
// a recording screen.
#include "app/run_driver.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "tests/integration/apply_fixture.h"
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
  builder::ContainerSpec layout;
  layout.PatchMode = format::SingleFilePatchMode;
  layout.Entries = {Entry("", {V1, V2})};
  Write(layout);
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
