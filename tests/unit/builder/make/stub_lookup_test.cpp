#include "builder/make/stub_lookup.h"

#include <gtest/gtest.h>

#include "builder/build_error.h"

#include "messages/errors.h"
#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace vemtra::builder {
namespace {

// Folders laid out like an installation with both appliers, one with the
// 32-bit applier only, one like nothing, and a build tree.
struct StubLookupTest : ::testing::Test {
  test::TempDir dir;
  const std::string installed = dir / "usr/bin/vemtra-make";
  const std::string installed32 = dir / "usr/share/vemtra/vemtra-i686.exe";
  const std::string installed64 = dir / "usr/share/vemtra/vemtra-x86_64.exe";
  const std::string partial = dir / "opt/bin/vemtra-make";
  const std::string partial32 = dir / "opt/share/vemtra/vemtra-i686.exe";
  const std::string bare = dir / "bare/vemtra-make";
  const std::string built = dir / "build/builder/make/vemtra-make";
  const std::string built32 = dir / "build/windows-i686/app/vemtra.exe";
  const std::string built64 = dir / "build/windows-x86_64/app/vemtra.exe";

  StubLookupTest() {
    for (const char* folder : {"usr", "usr/bin", "usr/share", "usr/share/vemtra", "opt", "opt/bin",
                               "opt/share", "opt/share/vemtra", "bare", "build", "build/builder",
                               "build/builder/make", "build/windows-i686", "build/windows-i686/app"})
      EXPECT_TRUE(platform::CreateFolder(dir / folder)) << folder;
    for (const std::string& file :
         {installed, installed32, installed64, partial, partial32, bare, built, built32})
      test::WriteFile(file, "MZ " + file);
  }

  StubPlaces Installed(const std::string& program) const { return {program, built, built32, built64}; }
};

TEST_F(StubLookupTest, WordsNameTheInstalledAppliers) {
  EXPECT_EQ(ResolveStub("win32", Installed(installed)), installed32);
  EXPECT_EQ(ResolveStub("win64", Installed(installed)), installed64);
  EXPECT_EQ(ResolveStub("win32", Installed(partial)), partial32);
  // Any other text is a path, a file named like a word included.
  for (const char* path : {"./win32", "win32.exe", "Win64", "vemtra.exe", ""})
    EXPECT_EQ(ResolveStub(path, Installed(bare)), path);
}

TEST_F(StubLookupTest, TheBuildTreeProgramTakesItsBuildsAppliers) {
  // The program's path from the system may be spelt otherwise than the build's.
  const std::string builtOtherwise = dir / "build/builder/../builder/make/vemtra-make";
  EXPECT_EQ(ResolveStub("win32", {builtOtherwise, built, built32, built64}), built32);
  // Where an installed program would look is not looked at.
  EXPECT_TRUE(platform::CreateFolder(dir / "build/builder/share"));
  EXPECT_TRUE(platform::CreateFolder(dir / "build/builder/share/vemtra"));
  test::WriteFile(dir / "build/builder/share/vemtra/vemtra-i686.exe", "MZ not this one");
  EXPECT_EQ(ResolveStub("win32", {built, built, built32, built64}), built32);
}

TEST_F(StubLookupTest, NamesTheMissingApplier) {
  const std::string tail = "; give the applier's path instead, as --stub PROGRAM";
  const struct {
    const char* what;
    const char* word;
    StubPlaces places;
    std::string error;
  } cases[] = {
      {"installed without the 64-bit applier", "win64", Installed(partial),
       "--stub win64: the 64-bit Windows applier is missing (\"" +
           (dir / "opt/share/vemtra/vemtra-x86_64.exe") + "\" does not exist)" + tail},
      // The build tree's appliers exist, but this program is not the build tree's.
      {"a folder like nothing", "win32", Installed(bare),
       "--stub win32: the 32-bit Windows applier is missing (\"" + (dir / "share/vemtra/vemtra-i686.exe") +
           "\" does not exist)" + tail},
      {"a build tree whose applier is not built", "win64", Installed(built),
       "--stub win64: the 64-bit Windows applier is missing (\"" + built64 + "\" does not exist)" + tail},
      {"a build without the applier",
       "win32",
       {built, built, "", built64},
       "--stub win32: the 32-bit Windows applier is missing (this build of vemtra-make was configured "
       "without it)" +
           tail},
      {"no program path",
       "win32",
       {},
       "--stub win32: the 32-bit Windows applier is missing (the folder of the running vemtra-make is "
       "unknown)" +
           tail},
  };
  for (const auto& c : cases) {
    try {
      const std::string path = ResolveStub(c.word, c.places);
      ADD_FAILURE() << c.what << ": resolved to " << path;
    } catch (const BuildError& error) {
      EXPECT_EQ(std::string(error.what()), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace vemtra::builder
