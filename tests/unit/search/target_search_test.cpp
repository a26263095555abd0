#include "search/target_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builder/container_writer.h"
#include "builder/simple_delta.h"
#include "container/container_reader.h"
#include "engine/crc32.h"
#include "platform/file_system.h"
#include "tests/support/error_text.h"
#include "tests/support/recording_screen.h"
#include "tests/support/temp_dir.h"

namespace vemtra {
namespace {

using Strings = std::vector<std::string>;

const std::string AppContent = "the installed version of app.dat";

std::string Question(const std::string& path) {
  return "The patch is applicable to \"" + path + "\". Do you want to apply the patch to it?";
}

// A tree to search in beside a work folder that holds the container and the
// temporary files, so that neither is an entry of the tree.
struct SearchTest : ::testing::Test {
  test::TempDir dir;  // declared first: removed after the run has let go of its files
  test::RecordingScreen screen;
  PatchRun run;
  std::string tree = dir / "tree";
  std::string start = tree + "\\";

  SearchTest() {
    platform::CreateFolder(dir / "work");
    platform::CreateFolder(tree);
    run.TempFolder = dir / "work" + platform::NativeSeparator();
    run.ContainerPath = dir / "work" + platform::NativeSeparator() + "patch.vpt";
    run.Screen = &screen;
  }

  // One entry "app.dat" without variants: a candidate passes where app.dat
  // already is the new version, or everywhere when the entry is optional.
  void OpenContainerWith(bool directoryMode, bool optional) {
    builder::PatchedEntrySpec entry;
    if (directoryMode) entry.Name = "app.dat";
    entry.NewSize = static_cast<uint32_t>(AppContent.size());
    entry.NewCrc = CrcUpdate(AppContent.data(), static_cast<int32_t>(AppContent.size()), CrcStartValue);
    entry.OptionalFile = optional;
    builder::ContainerSpec container;
    container.PatchMode = directoryMode ? format::DirectoryPatchMode : format::SingleFilePatchMode;
    container.BackupFolderName = "backup";
    container.Entries = {entry};
    run.ContainerFile.Close();  // a second container replaces the first
    builder::WriteContainerFile(container, run.ContainerPath);
    test::Ok(OpenContainer(run));
    screen.boxes.clear();
  }

  // `relative` separates with "/".
  std::string InTree(std::string relative) const {
    for (char& c : relative)
      if (c == '/') c = platform::NativeSeparator();
    return tree + platform::NativeSeparator() + relative;
  }
  void Folder(const std::string& relative) { ASSERT_TRUE(platform::CreateFolder(InTree(relative))); }
  void File(const std::string& relative, const std::string& content = "unrelated") {
    test::WriteFile(InTree(relative), content);
  }

  // The listed names of the tree in the system's order, "." and ".." left out.
  Strings Listed() const {
    Strings names;
    for (const auto& e : platform::ListFolder(start))
      if (e.name != "." && e.name != "..") names.push_back(e.name);
    return names;
  }
  Strings WorkFiles() const {
    Strings names;
    for (const auto& e : platform::ListFolder(dir / "work"))
      if (e.name != "." && e.name != "..") names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  Strings Asked() const {
    Strings asked;
    for (const auto& box : screen.boxes) {
      EXPECT_TRUE(box.question);
      EXPECT_EQ(box.caption, "Patch target found");
      EXPECT_EQ(box.icon, ui::BoxIcon::Question);
      asked.push_back(box.text);
    }
    return asked;
  }
};

// With a container that passes everywhere, the questions name exactly the
// candidates tested: the start folder first, then the entries of the mode in
// listing order. Answered No throughout, the paths end at the last entry.
TEST_F(SearchTest, CandidatesOfEachMode) {
  Folder("sub1");
  Folder("sub2");
  File("one.txt");
  File("two.txt");
  for (const bool directoryMode : {true, false}) {
    SCOPED_TRACE(directoryMode ? "directory mode" : "single-file mode");
    OpenContainerWith(directoryMode, true);
    Strings expected = {Question(start)};
    for (const std::string& name : Listed())
      if (platform::FolderExists(InTree(name)) == directoryMode) expected.push_back(Question(start + name));

    EXPECT_FALSE(test::ValueOf(SearchTarget(run, start)));
    EXPECT_EQ(Asked(), expected);
    EXPECT_EQ(expected.size(), 3u);
    EXPECT_EQ(screen.texts[ui::Control::TargetBox], start);
    EXPECT_EQ(run.DestinationPath, start + Listed().back());
    EXPECT_EQ(run.TargetPath, run.DestinationPath);
  }
}

TEST_F(SearchTest, StartFolderIsAskedFirst) {
  File("app.dat", AppContent);
  Folder("other");
  File("other/app.dat", AppContent);
  OpenContainerWith(true, false);
  screen.answers = {true};
  EXPECT_TRUE(test::ValueOf(SearchTarget(run, start)));
  EXPECT_EQ(Asked(), Strings{Question(start)});
  EXPECT_EQ(run.TargetPath, start);
  EXPECT_EQ(run.DestinationPath, start);
}

// Only candidates that pass the silent test are asked about; a No goes on
// to the next one.
TEST_F(SearchTest, LaterCandidateAcceptedAfterNo) {
  for (const char* name : {"a", "b", "c", "d"}) Folder(name);
  File("b/app.dat", AppContent);
  File("c/app.dat", "another version");
  File("d/app.dat", AppContent);
  OpenContainerWith(true, false);
  Strings passing;
  for (const std::string& name : Listed())
    if (name == "b" || name == "d") passing.push_back(start + name);
  screen.answers = {false, true};
  EXPECT_TRUE(test::ValueOf(SearchTarget(run, start)));
  EXPECT_EQ(Asked(), (Strings{Question(passing[0]), Question(passing[1])}));
  EXPECT_EQ(run.TargetPath, passing[1]);
  EXPECT_EQ(run.DestinationPath, passing[1]);
  EXPECT_TRUE(screen.lines.empty());  // the test passes are silent
}

// A candidate whose old file rebuilds into another file than the entry's
// checksum names is turned down without a word: the search goes on to the
// next one and leaves no temporary file.
TEST_F(SearchTest, ACandidateWhoseRebuiltFileFailsItsChecksumIsTurnedDown) {
  const std::string oldContent = "the old version of app.dat";
  File("app.dat", oldContent);
  Folder("a");
  File("a/app.dat", oldContent);
  Folder("b");  // no app.dat: the optional entry is left out there
  builder::PatchedEntrySpec entry = builder::SimplePatchedEntry(
      "app.dat", {{oldContent.begin(), oldContent.end()}, {AppContent.begin(), AppContent.end()}}, 0);
  entry.NewCrc ^= 1;
  entry.OptionalFile = true;
  builder::ContainerSpec container;
  container.BackupFolderName = "backup";
  container.Entries = {entry};
  builder::WriteContainerFile(container, run.ContainerPath);
  test::Ok(OpenContainer(run));
  const Strings workBefore = WorkFiles();  // the container and the spool

  screen.answers = {true};
  EXPECT_TRUE(test::ValueOf(SearchTarget(run, start)));
  EXPECT_EQ(Asked(), Strings{Question(start + "b")}) << "the start folder and a are turned down";
  EXPECT_TRUE(screen.lines.empty());
  EXPECT_EQ(test::ReadFile(InTree("a/app.dat")), test::Bytes(oldContent));
  EXPECT_EQ(WorkFiles(), workBefore) << "no temporary file is left";
}

TEST_F(SearchTest, SingleFileCandidateAccepted) {
  File("readme.txt");
  File("app.dat", AppContent);
  Folder("app-folder");
  OpenContainerWith(false, false);
  screen.answers = {true};
  EXPECT_TRUE(test::ValueOf(SearchTarget(run, start)));
  EXPECT_EQ(Asked(), Strings{Question(start + "app.dat")});
  EXPECT_EQ(run.TargetPath, start + "app.dat");
  EXPECT_EQ(run.DestinationPath, start + "app.dat");
}

TEST_F(SearchTest, TwoLevelsDownIsNotFound) {
  Folder("x");
  Folder("x/y");
  File("x/y/app.dat", AppContent);
  OpenContainerWith(true, false);
  screen.answers = {true};
  EXPECT_FALSE(test::ValueOf(SearchTarget(run, start)));
  EXPECT_TRUE(screen.boxes.empty());
  EXPECT_EQ(run.DestinationPath, start + "x");
}

TEST_F(SearchTest, CancelStopsBeforeTheFirstEntry) {
  Folder("sub");
  File("app.dat", AppContent);
  File("sub/app.dat", AppContent);
  OpenContainerWith(true, false);
  run.CancelRequested = true;
  for (const bool yes : {false, true}) {
    screen.boxes.clear();
    screen.answers = {yes, true};
    EXPECT_EQ(test::ValueOf(SearchTarget(run, start)), yes);
    EXPECT_EQ(Asked(), Strings{Question(start)});
    EXPECT_EQ(run.TargetPath, start);
    EXPECT_EQ(run.DestinationPath, start);
    EXPECT_TRUE(run.CancelRequested);
  }
}

TEST_F(SearchTest, EmptyOrMissingStartFolderTestsOnlyItself) {
  OpenContainerWith(true, true);
  for (const std::string& folder : {start, dir / "missing" + "\\"}) {
    screen.boxes.clear();
    EXPECT_FALSE(test::ValueOf(SearchTarget(run, folder)));
    EXPECT_EQ(Asked(), Strings{Question(folder)});
    EXPECT_EQ(run.DestinationPath, folder);
  }
}

}  // namespace
}  // namespace vemtra
