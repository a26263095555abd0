#include "builder/make/make_options.h"

#include <gtest/gtest.h>

#include "builder/build_error.h"

namespace vemtra::builder {
namespace {

using Args = std::vector<std::string>;

TEST(MakeOptionsTest, ReadsEveryOption) {
  const MakeOptions o = ParseMakeArguments({"--stub",
                                            "vemtra.exe",
                                            "v1",
                                            "--creator-text=notes.txt",
                                            "v2",
                                            "--backup-folder",
                                            "old/saved",
                                            "--registry",
                                            "Software\\Maker\\App",
                                            "InstallDir",
                                            "--optional",
                                            "*.hlp",
                                            "--optional",
                                            "docs/**",
                                            "--embed",
                                            "*.ico",
                                            "--exclude",
                                            "bin/app.exe:0x1F40:32",
                                            "-j",
                                            "4",
                                            "--effort",
                                            "3",
                                            "-q",
                                            "--follow-symlinks",
                                            "new",
                                            "-o",
                                            "out.vpt"});
  EXPECT_EQ(o.Action, MakeOptions::Command::Make);
  EXPECT_EQ(o.OldPaths, (Args{"v1", "v2"}));
  EXPECT_EQ(o.NewPath, "new");
  EXPECT_EQ(o.OutputPath, "out.vpt");
  EXPECT_EQ(o.StubPath, "vemtra.exe");
  EXPECT_EQ(o.CreatorTextPath, "notes.txt");
  EXPECT_EQ(o.BackupFolder, "old\\saved");
  EXPECT_TRUE(o.HasRegistry);
  EXPECT_EQ(o.RegistryKey, "Software\\Maker\\App");
  EXPECT_EQ(o.RegistryValue, "InstallDir");
  EXPECT_EQ(o.OptionalPatterns, (Args{"*.hlp", "docs/**"}));
  EXPECT_EQ(o.EmbedPatterns, (Args{"*.ico"}));
  ASSERT_EQ(o.Excludes.size(), 1u);
  EXPECT_EQ(o.Excludes[0].File, "bin\\app.exe");
  EXPECT_EQ(o.Excludes[0].Start, 0x1F40);
  EXPECT_EQ(o.Excludes[0].Length, 32);
  EXPECT_EQ(o.Threads, 4);
  EXPECT_EQ(o.Effort, 3);
  EXPECT_TRUE(o.Quiet);
  EXPECT_TRUE(o.FollowSymlinks);
}

TEST(MakeOptionsTest, DefaultsAndOtherForms) {
  const MakeOptions plain = ParseMakeArguments({"old", "new", "-o", "p"});
  EXPECT_EQ(plain.BackupFolder, "backup");
  EXPECT_EQ(plain.Threads, 0) << "all cores";
  EXPECT_EQ(plain.Effort, 9);
  EXPECT_FALSE(plain.HasRegistry || plain.Quiet || plain.FollowSymlinks || plain.StubPath ||
               plain.CreatorTextPath);

  const MakeOptions joined = ParseMakeArguments({"-j8", "--output=p", "--", "-old-", "new"});
  EXPECT_EQ(joined.Threads, 8);
  EXPECT_EQ(joined.OutputPath, "p");
  EXPECT_EQ(joined.OldPaths, Args{"-old-"}) << "after -- a leading dash is a name";
  // A file name may hold colons: START and LENGTH are the last two fields.
  EXPECT_EQ(ParseMakeArguments({"a", "b", "-o", "p", "--exclude", "c:d.bin:7:9"}).Excludes[0].File,
            "c:d.bin");
  // A value for the default registry value may be empty.
  EXPECT_EQ(ParseMakeArguments({"a", "b", "-o", "p", "--registry", "Software\\X", ""}).RegistryValue, "");

  EXPECT_EQ(ParseMakeArguments({"a", "--help", "b"}).Action, MakeOptions::Command::Help);
  const MakeOptions inspect = ParseMakeArguments({"inspect", "patch.exe"});
  EXPECT_EQ(inspect.Action, MakeOptions::Command::Inspect);
  EXPECT_EQ(inspect.InspectPath, "patch.exe");
  EXPECT_FALSE(inspect.InspectJson);
  for (const Args& args : {Args{"inspect", "--json", "patch.exe"}, Args{"inspect", "patch.exe", "--json"}}) {
    const MakeOptions json = ParseMakeArguments(args);
    EXPECT_EQ(json.InspectPath, "patch.exe");
    EXPECT_TRUE(json.InspectJson);
  }
}

// Names beyond ASCII, and long ones, are taken where the container carries
// names in UTF-8 (compressed, the default).
TEST(MakeOptionsTest, TakesNamesInUtf8) {
  const std::string longName = std::string(200, 'b') + "/" + std::string(200, 'c');
  const MakeOptions o =
      ParseMakeArguments({"a", "b", "-o", "p", "--backup-folder", "Sicherung/\xC3\x84lter", "--registry",
                          "Software\\\xE3\x83\xA1\xE3\x83\xBC\xE3\x82\xAB",
                          "\xCE\x94\xCE\xB9\xCE\xB1\xCE\xB4\xCF\x81\xCE\xBF\xCE\xBC\xCE\xAE"});
  EXPECT_EQ(o.BackupFolder, "Sicherung\\\xC3\x84lter");
  EXPECT_EQ(o.RegistryKey, "Software\\\xE3\x83\xA1\xE3\x83\xBC\xE3\x82\xAB");
  EXPECT_EQ(ParseMakeArguments({"a", "b", "-o", "p", "--backup-folder", longName}).BackupFolder.size(), 401u);
}

// The key is stored with "\" whichever separator it was typed with, as the
// backup folder is: the applier's registry calls take "\" only.
TEST(MakeOptionsTest, RegistryKeyTakesEitherSeparator) {
  for (const char* typed : {"Software/Maker/App", "Software\\Maker/App", "Software\\Maker\\App"})
    EXPECT_EQ(ParseMakeArguments({"a", "b", "-o", "p", "--registry", typed, "Dir"}).RegistryKey,
              "Software\\Maker\\App")
        << typed;
}

TEST(MakeOptionsTest, RefusesWhatCannotRun) {
  const struct {
    Args args;
    const char* error;
  } cases[] = {
      {{"new", "-o", "p"}, "give at least one OLD version and the NEW version"},
      {{"old", "new"}, "-o OUTPUT is missing"},
      {{"old", "new", "-o"}, "-o needs a value"},
      {{"old", "new", "-o", "p", "-o", "q"}, "-o is given twice"},
      {{"old", "new", "-o", "p", "--frobnicate"}, "unknown option --frobnicate"},
      {{"old", "new", "-o", "p", "-q=1"}, "unknown option -q=1"},
      {{"old", "new", "-o", "p", "--quiet=yes"}, "--quiet takes no value"},
      {{"old", "new", "-o", "p", "-j", "0"}, "-j must be a number from 1 to 1024, not \"0\""},
      {{"old", "new", "-o", "p", "-j", "many"}, "-j must be a number"},
      {{"old", "new", "-o", "p", "--effort", "10"}, "--effort must be a number from 1 to 9"},
      {{"old", "new", "-o", "p", "--backup-folder", "."}, "--backup-folder \".\" has the part \".\""},
      {{"old", "new", "-o", "p", "--backup-folder", "../up"}, "has the part \"..\""},
      {{"old", "new", "-o", "p", "--backup-folder", "/abs"}, "has an empty part"},
      {{"old", "new", "-o", "p", "--backup-folder", "c:old"}, "holds ':'"},
      {{"old", "new", "-o", "p", "--backup-folder", ".VEMTRA-lock"},
       "has the part \".VEMTRA-lock\", a name the applier keeps for its own files"},
      {{"old", "new", "-o", "p", "--backup-folder", "old/vemtra-run-2"}, "a name the applier keeps"},
      {{"old", "new", "-o", "p", "--backup-folder", "Clock$"}, "has the part \"Clock$\", a device name"},
      {{"old", "new", "-o", "p", "--backup-folder", "old/Nul.bak"},
       "has the part \"Nul.bak\", a device name"},
      {{"old", "new", "-o", "p", "--backup-folder", "old."}, "ends in a dot or space"},
      // Names beyond ASCII or longer than 255 bytes in UTF-8, which a --no-compress container cannot carry.
      {{"old", "new", "-o", "p", "--no-compress", "--backup-folder", "sicherung\xC3\xA4"},
       "holds \"\xC3\xA4\", beyond ASCII: a --no-compress container keeps to the classic names"},
      {{"old", "new", "-o", "p", "--no-compress", "--backup-folder", std::string(256, 'b')},
       "is 256 bytes long, more than 255: a --no-compress container"},
      {{"old", "new", "-o", "p", "--no-compress", "--registry", "Software\\Caf\xC3\xA9", "v"},
       "--registry KEY \"Software\\Caf\xC3\xA9\" holds \"\xC3\xA9\", beyond ASCII"},
      {{"old", "new", "-o", "p", "--backup-folder", "sicherung\xE4"},
       "holds the byte 0xE4, which is no UTF-8 text"},
      {{"old", "new", "-o", "p", "--backup-folder", "a\xC2\x85"}, "holds the control character U+0085"},
      {{"old", "new", "-o", "p", "--backup-folder", std::string(256, 'b')},
       "has a part of 256 characters; a Windows name holds at most 255"},
      {{"old", "new", "-o", "p", "--backup-folder", "\xE3\x83\x90\xE3\x83\x83\xE3\x82\xAF/Con.\xE6\x97\xA5"},
       "has the part \"Con.\xE6\x97\xA5\", a device name"},
      {{"old", "new", "-o", "p", "--registry", "Software\\X", "a\tb"}, "holds the control character U+0009"},
      {{"old", "new", "-o", "p", "--registry", "Software\\X"}, "--registry needs a value"},
      {{"old", "new", "-o", "p", "--registry", "HKLM\\Software\\X", "v"}, "without that root"},
      {{"old", "new", "-o", "p", "--registry", "", "v"}, "--registry KEY \"\" is empty"},
      {{"old", "new", "-o", "p", "--registry", "/Software/X", "v"}, "without that root"},
      {{"old", "new", "-o", "p", "--registry", "a", "v", "--registry", "b", "w"},
       "--registry is given twice"},
      {{"old", "new", "-o", "p", "--exclude", "app.exe:12"}, "--exclude takes FILE:START:LENGTH"},
      {{"old", "new", "-o", "p", "--exclude", ":1:2"}, "--exclude takes FILE:START:LENGTH"},
      {{"old", "new", "-o", "p", "--exclude", "app.exe:x:2"}, "--exclude START must be a number"},
      {{"old", "new", "-o", "p", "--exclude", "app.exe:1:0"}, "--exclude LENGTH must be a number from 1"},
      {{"old", "new", "-o", "p", "--exclude", "app.exe:2147483647:1"},
       "--exclude LENGTH must be a number from 1 to 0"},
      {{"old", "new", "-o", "p", "--exclude", "a/b:1:2", "--exclude", "A\\B:5:6"}, "names \"A\\B\" twice"},
      {{"old", "new", "-o", "p", "--optional", ""}, "--optional needs a pattern"},
      {{"old", "new", "-o", "p", "--icon", "a.ico"},
       "brand the applier of a self-applying patch: give --stub"},
      {{"old", "new", "-o", "p", "--product-version", "2.1.0"}, "give --stub too"},
      {{"old", "new", "-o", "p", "--stub", "s", "--company", ""}, "--company needs a text"},
      {{"old", "new", "-o", "p", "--stub", "s", "--company", "a", "--company", "b"},
       "--company is given twice"},
      {{"old", "new", "-o", "p", "--stub", "s", "--product-name", std::string(129, 'n')},
       "--product-name takes at most 128 characters, not 129"},
      {{"old", "new", "-o", "p", "--stub", "s", "--description", "line\nbreak"}, "holds a control character"},
      {{"old", "new", "-o", "p", "--stub", "s", "--description", "caf\xE9"}, "is no UTF-8 text"},
      {{"old", "new", "-o", "p", "--stub", "s", "--product-version", "2.1"}, "takes 3 or 4 numbers"},
      {{"old", "new", "-o", "p", "--stub", "s", "--product-version", "2.1.0.0.1"}, "not \"2.1.0.0.1\""},
      {{"old", "new", "-o", "p", "--stub", "s", "--product-version", "2.65536.0"}, "from 0 to 65535"},
      {{"old", "new", "-o", "p", "--stub", "s", "--product-version", "2..0"}, "joined by dots"},
      {{"old", "new", "-o", "p", "--stub", "s", "--product-version", "2.1.0."}, "joined by dots"},
      {{"old", "new", "-o", "p", "--stub", "s", "--product-version", "+2.1.0"}, "joined by dots"},
      {{"inspect"}, "inspect takes one container file"},
      {{"inspect", "a", "b"}, "inspect takes one container file"},
      {{"inspect", "-q", "a"}, "inspect takes no option -q"},
      {{"inspect", "--json", "--json", "a"}, "--json is given twice"},
  };
  for (const auto& c : cases) {
    try {
      ParseMakeArguments(c.args);
      ADD_FAILURE() << "accepted: " << testing::PrintToString(c.args);
    } catch (const BuildError& error) {
      EXPECT_EQ(error.Kind(), BuildErrorKind::Usage);
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
          << error.what() << "\n  expected: " << c.error;
    }
  }
}

}  // namespace
}  // namespace vemtra::builder

namespace vemtra::builder {
namespace {

// The plain format holds no checksum of a file carried whole: --help says so where it offers it.
TEST(MakeOptionsTest, HelpSaysWhatNoCompressLeavesUnchecked) {
  const std::string usage = UsageText();
  const size_t option = usage.find("  --no-compress");
  ASSERT_NE(option, std::string::npos);
  const std::string text = usage.substr(option, usage.find("\n  -q", option) - option);
  EXPECT_NE(text.find("no checksum"), std::string::npos) << text;
  EXPECT_NE(text.find("written\n                           unnoticed"), std::string::npos) << text;
}

}  // namespace
}  // namespace vemtra::builder
