#include "builder/make/stub_lookup.h"

#include <gtest/gtest.h>

#include "builder/build_error.h"

#include "messages/errors.h"
#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace vemtra::builder {
namespace {

// Folders laid out like an installation with both appliers, one with the
// 32-bit applier only, one like an unpacked zip (all in one folder), one
// like nothing, and a build tree.
struct StubLookupTest : ::testing::Test {
  test::TempDir dir;
  // dir / `name`, its "/" the system's separator.
  std::string In(std::string name) const {
    for (char& c : name)
      if (c == '/') c = platform::NativeSeparator();
    return dir / name;
  }
  const std::string installed = In("usr/bin/vemtra-make");
  const std::string installed32 = In("usr/share/vemtra/vemtra-i686.exe");
  const std::string installed64 = In("usr/share/vemtra/vemtra-x86_64.exe");
  const std::string partial = In("opt/bin/vemtra-make");
  const std::string partial32 = In("opt/share/vemtra/vemtra-i686.exe");
  const std::string zipped = In("zip/vemtra-make.exe");
  const std::string zipped32 = In("zip/vemtra-i686.exe");
  const std::string zipped64 = In("zip/vemtra-x86_64.exe");
  const std::string bare = In("bare/vemtra-make");
  const std::string built = In("build/builder/make/vemtra-make");
  const std::string built32 = In("build/windows-i686/app/vemtra.exe");
  const std::string built64 = In("build/windows-x86_64/app/vemtra.exe");

  StubLookupTest() {
    for (const char* folder : {"usr", "usr/bin", "usr/share", "usr/share/vemtra", "opt", "opt/bin",
                               "opt/share", "opt/share/vemtra", "zip", "bare", "build", "build/builder",
                               "build/builder/make", "build/windows-i686", "build/windows-i686/app"})
      EXPECT_TRUE(platform::CreateFolder(In(folder))) << folder;
    for (const std::string& file : {installed, installed32, installed64, partial, partial32, zipped, zipped32,
                                    zipped64, bare, built, built32})
      test::WriteFile(file, "MZ " + file);
  }

  StubPlaces Installed(const std::string& program) const { return {program, built, built32, built64}; }
};

TEST_F(StubLookupTest, WordsNameTheInstalledAppliers) {
  EXPECT_EQ(ResolveStub("win32", Installed(installed)), installed32);
  EXPECT_EQ(ResolveStub("win64", Installed(installed)), installed64);
  EXPECT_EQ(ResolveStub("win32", Installed(partial)), partial32);
  EXPECT_EQ(ResolveStub("win32", Installed(zipped)), zipped32);
  EXPECT_EQ(ResolveStub("win64", Installed(zipped)), zipped64);
  // The installed layout comes first; the program's own folder holds what it lacks.
  test::WriteFile(In("opt/bin/vemtra-i686.exe"), "MZ not this one");
  test::WriteFile(In("opt/bin/vemtra-x86_64.exe"), "MZ beside the program");
  EXPECT_EQ(ResolveStub("win32", Installed(partial)), partial32);
  EXPECT_EQ(ResolveStub("win64", Installed(partial)), In("opt/bin/vemtra-x86_64.exe"));
  // Any other text is a path, a file named like a word included.
  for (const char* path : {"./win32", "win32.exe", "Win64", "vemtra.exe", ""})
    EXPECT_EQ(ResolveStub(path, Installed(bare)), path);
}

TEST_F(StubLookupTest, TheBuildTreeProgramTakesItsBuildsAppliers) {
  // The program's path from the system may be spelt otherwise than the build's.
  const std::string builtOtherwise = In("build/builder/../builder/make/vemtra-make");
  EXPECT_EQ(ResolveStub("win32", {builtOtherwise, built, built32, built64}), built32);
  // Where an installed program would look is not looked at.
  EXPECT_TRUE(platform::CreateFolder(In("build/builder/share")));
  EXPECT_TRUE(platform::CreateFolder(In("build/builder/share/vemtra")));
  test::WriteFile(In("build/builder/share/vemtra/vemtra-i686.exe"), "MZ not this one");
  test::WriteFile(In("build/builder/make/vemtra-i686.exe"), "MZ not this one either");
  EXPECT_EQ(ResolveStub("win32", {built, built, built32, built64}), built32);
}

// A Windows build knows its programs' places in its tree only: run from
// there, vemtra-make takes its build's applier; copied elsewhere, the
// installed ones.
TEST_F(StubLookupTest, AWindowsBuildTreeProgramTakesItsBuildsApplier) {
  const StubPlaces tree{In("wbuild/builder/make/vemtra-make.exe"), "builder/make/vemtra-make.exe", "",
                        "app/vemtra.exe"};
  EXPECT_TRUE(platform::CreateFolder(In("wbuild")));
  EXPECT_TRUE(platform::CreateFolder(In("wbuild/app")));
  for (const char* folder : {"zip/xbuilder", "zip/xbuilder/make"})
    EXPECT_TRUE(platform::CreateFolder(In(folder)));
  test::WriteFile(In("wbuild/app/vemtra.exe"), "MZ the build's applier");
  EXPECT_EQ(ResolveStub("win64", tree), In("wbuild/app/vemtra.exe"));
  StubPlaces otherCase = tree;
  otherCase.ProgramPath = In("wbuild/Builder/Make/VEMTRA-MAKE.EXE");
  EXPECT_EQ(ResolveStub("win64", otherCase), In("wbuild/app/vemtra.exe")) << "case ignored";
  try {
    ResolveStub("win32", tree);
    ADD_FAILURE() << "the other architecture's applier found";
  } catch (const BuildError& error) {
    EXPECT_NE(std::string(error.what()).find("(this build of vemtra-make was configured without it)"),
              std::string::npos)
        << error.what();
  }
  StubPlaces unpacked = tree;
  unpacked.ProgramPath = zipped;
  EXPECT_EQ(ResolveStub("win64", unpacked), zipped64);
  // A path that only ends like the tree's place is no build tree: the installed places are looked in.
  test::WriteFile(In("zip/xbuilder/make/vemtra-x86_64.exe"), "MZ beside the program");
  unpacked.ProgramPath = In("zip/xbuilder/make/vemtra-make.exe");
  EXPECT_EQ(ResolveStub("win64", unpacked), In("zip/xbuilder/make/vemtra-x86_64.exe"));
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
       "--stub win64: the 64-bit Windows applier is missing (\"" + In("opt/share/vemtra/vemtra-x86_64.exe") +
           "\" does not exist, nor \"" + In("opt/bin/vemtra-x86_64.exe") + "\")" + tail},
      // The build tree's appliers exist, but this program is not the build tree's.
      {"a folder like nothing", "win32", Installed(bare),
       "--stub win32: the 32-bit Windows applier is missing (\"" + In("share/vemtra/vemtra-i686.exe") +
           "\" does not exist, nor \"" + In("bare/vemtra-i686.exe") + "\")" + tail},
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
