#include "container/temp_files.h"

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace vemtra {
namespace {

using test::ReadFile;
using test::WriteFile;

std::string At(const std::string& folder, const std::string& name) {
  return folder + platform::NativeSeparator() + name;
}

struct TempFilesTest : ::testing::Test {
  test::TempDir dir;
  PatchRun run;
  TempFilesTest() {
    run.TempFolder = dir.Path() + platform::NativeSeparator();
    platform::ClearFaults();
  }
  ~TempFilesTest() override { platform::ClearFaults(); }
};

// Names held by anything, a file of another applier sharing the temp folder
// above all, are skipped and never touched.
TEST_F(TempFilesTest, CreateTempFileCreatesTheFirstFreeNameExclusively) {
  const struct {
    std::vector<std::string> files, folders;
    std::string created;
  } cases[] = {
      {{}, {}, "QVX0.tmp"},
      {{"QVX0.tmp", "QVX1.tmp"}, {}, "QVX2.tmp"},
      {{"QVX1.tmp"}, {}, "QVX0.tmp"},
      {{}, {"QVX0.tmp"}, "QVX1.tmp"},
  };
  for (const auto& c : cases) {
    test::TempDir temp;
    run.TempFolder = temp.Path() + platform::NativeSeparator();
    for (const std::string& name : c.files) WriteFile(temp / name, "theirs");
    for (const std::string& name : c.folders) platform::CreateFolder(temp / name);
    platform::File file;
    std::string path;
    ASSERT_TRUE(CreateTempFile(run, file, path)) << c.created;
    EXPECT_EQ(path, temp / c.created);
    EXPECT_EQ(file.Write("mine", 4), 4);
    file.Close();
    EXPECT_EQ(ReadFile(path), test::Bytes("mine"));
    for (const std::string& name : c.files) EXPECT_EQ(ReadFile(temp / name), test::Bytes("theirs")) << name;
  }
}

TEST_F(TempFilesTest, CreateTempFileMovesOnAfterARefusedName) {
  platform::FailNthCallOf(platform::NativeCall::Open, 1);
  platform::File file;
  std::string path;
  ASSERT_TRUE(CreateTempFile(run, file, path));
  EXPECT_EQ(path, run.TempFolder + "QVX1.tmp");
  EXPECT_FALSE(platform::FileExists(run.TempFolder + "QVX0.tmp"));
  EXPECT_EQ(file.TakeError(), 0) << "the refusal is not left pending";
}

TEST_F(TempFilesTest, CreateTempFileGivesUpAfterBoundedTries) {
  run.TempFolder = dir / "missing" + platform::NativeSeparator();
  platform::File file;
  std::string path;
  EXPECT_FALSE(CreateTempFile(run, file, path));
  EXPECT_EQ(path, "") << "no name that the run does not own";
  EXPECT_EQ(file.TakeError(), 0) << "no error is left pending";
}

// The run's own folder: made and locked on the first call, kept by later
// calls, gone with the run; two runs never share one.
TEST_F(TempFilesTest, EachRunWorksInAFolderOfItsOwn) {
  const test::ScopedTempEnvironment environment(dir.Path());
  std::string first;
  {
    PatchRun one, two;
    GetTempFolder(one);
    GetTempFolder(two);
    first = one.TempFolder;
    EXPECT_EQ(first, dir / "vemtra-run-0" + platform::NativeSeparator());
    EXPECT_EQ(two.TempFolder, dir / "vemtra-run-1" + platform::NativeSeparator());
    GetTempFolder(one);
    EXPECT_EQ(one.TempFolder, first) << "a later call keeps the folder";
    platform::File file;
    std::string path;
    ASSERT_TRUE(CreateTempFile(one, file, path));
    EXPECT_EQ(path, first + "QVX0.tmp");
    file.Close();
    platform::RemoveFile(path);
  }
  EXPECT_FALSE(platform::FolderExists(first)) << "the folder goes with its run";
  EXPECT_FALSE(platform::FolderExists(dir / "vemtra-run-1"));
}

// What a starting run removes of what others left: only the temp files of a
// run folder whose lock nobody holds, and the folder once it is empty.
TEST_F(TempFilesTest, TheFoldersOfEndedRunsAreRemovedAndNothingElse) {
  const test::ScopedTempEnvironment environment(dir.Path());
  // A live run of another applier.
  PatchRun live;
  GetTempFolder(live);
  ASSERT_EQ(live.TempFolder, dir / "vemtra-run-0" + platform::NativeSeparator());
  WriteFile(At(dir / "vemtra-run-0", "QVX0.tmp"), "live");
  // An ended run: its files stay, its lock is free (on POSIX the lock file stays too).
  platform::CreateFolder(dir / "vemtra-run-2");
  WriteFile(At(dir / "vemtra-run-2", "QVX0.tmp"), "spool");
  WriteFile(At(dir / "vemtra-run-2", "QVX12.tmp"), "stream");
  WriteFile(At(dir / "vemtra-run-2", ".vemtra-lock"), "");
  // A folder of that name holding something that is no temp file; names of other shapes.
  platform::CreateFolder(dir / "vemtra-run-7");
  WriteFile(At(dir / "vemtra-run-7", "QVX0.tmp"), "x");
  WriteFile(At(dir / "vemtra-run-7", "notes.txt"), "a user's");
  platform::CreateFolder(dir / "vemtra-run-x");
  WriteFile(At(dir / "vemtra-run-x", "QVX0.tmp"), "x");
  WriteFile(dir / "QVX3.tmp", "another program's");
  // A link of a run folder's name to a folder outside.
  test::TempDir outside;
  WriteFile(outside / "QVX0.tmp", "outside");
  const bool linked = test::MakeLink(outside.Path(), dir / "vemtra-run-8", true);

  RemoveEndedRunFolders(dir.Path(), run.Style);
  EXPECT_FALSE(platform::FolderExists(dir / "vemtra-run-2")) << "an ended run's folder goes";
  EXPECT_EQ(ReadFile(At(dir / "vemtra-run-0", "QVX0.tmp")), test::Bytes("live"));
  EXPECT_FALSE(platform::FileExists(At(dir / "vemtra-run-7", "QVX0.tmp")));
  EXPECT_EQ(ReadFile(At(dir / "vemtra-run-7", "notes.txt")), test::Bytes("a user's"));
  EXPECT_TRUE(platform::FileExists(At(dir / "vemtra-run-x", "QVX0.tmp")));
  EXPECT_TRUE(platform::FileExists(dir / "QVX3.tmp"));
  EXPECT_TRUE(platform::FileExists(outside / "QVX0.tmp"));
  if (linked) {
    EXPECT_EQ(platform::KindOfPath(dir / "vemtra-run-8", false), platform::PathKind::Symlink);
  }
  platform::RemoveFile(At(dir / "vemtra-run-0", "QVX0.tmp"));
  platform::RemoveFile(dir / "vemtra-run-8");
}

// Where the temp folder takes no folder, the run works in it directly, as
// temp files there still may be made.
TEST_F(TempFilesTest, WithoutAFolderOfItsOwnTheRunUsesTheTempFolder) {
  const test::ScopedTempEnvironment environment(dir.Path());
  platform::FailNthCallOf(platform::NativeCall::CreateFolder, 1);
  GetTempFolder(run);
  EXPECT_EQ(run.TempFolder, dir.Path() + platform::NativeSeparator());
}

}  // namespace
}  // namespace vemtra
