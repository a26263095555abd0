// The console applier run whole, in-process: containers written by the
// container writer, applied to folders, stdout compared line by line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <sys/mount.h>
#endif

#include "app/console_applier.h"
#include "core/path_rules.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "tests/integration/apply_fixture.h"
#include "tests/support/environment.h"

namespace vemtra::test {
namespace {

constexpr const char* V1 = "version one of the file, with a common end";
constexpr const char* V2 = "version two of the file, with a common end";
constexpr const char* V3 = "version three of it, with a common end";
constexpr const char* V4 = "the newest version, with a common end";

std::string Checking(const std::string& target) {
  return "Checking if the patch can be applied to \"" + target + "\" ...";
}

// The system's text for a missing file or folder.
#ifdef _WIN32
constexpr int FileNotFound = ERROR_FILE_NOT_FOUND, PathNotFound = ERROR_PATH_NOT_FOUND;
std::string ReasonText(int code) { return platform::SystemErrorText(code); }
#else
constexpr int FileNotFound = ENOENT, PathNotFound = ENOENT;
std::string ReasonText(int code) { return std::strerror(code); }
#endif

const char* const Applying = "Tests Ok. Now applying the patch.";
const char* const Applied = "Ok, patch applied successfully.";

struct ConsoleApplyTest : ApplyFixture {
  builder::ContainerSpec Directory(std::vector<builder::EntrySpec> entries) {
    builder::ContainerSpec layout;
    layout.BackupFolderName = "backup";
    layout.Entries = std::move(entries);
    return layout;
  }
};

TEST_F(ConsoleApplyTest, DirectoryModeAppliesEveryKindOfEntry) {
  Put("a.txt", V1);
  Put("same.txt", V2);
  Put("emb.txt", "the embedded file's old content");
  Put("sub\\deep.txt", V1);
  builder::PatchedEntrySpec optional = Entry("opt.txt", {V1, V2});
  optional.OptionalFile = true;
  Write(Directory({Entry("a.txt", {V1, V2}), Entry("same.txt", {V1, V2}), optional,
                   builder::EmbeddedEntrySpec("emb.txt", SampleDosTime(), {'n', 'e', 'w'}),
                   Entry("sub\\deep.txt", {V1, V2})}));

  const ApplyResult r = Apply({container, target});
  EXPECT_EQ(r.out, Lines({Checking(target), "", Applying, "", "Patching file \"a.txt\": (ok)",
                          "Patching file \"same.txt\": (ok, already updated)",
                          "Patching file \"opt.txt\": (no matching source)",
                          "Warning, cannot create new file, but patched software will work without it.",
                          "Writing embedded file \"emb.txt\".", "Patching file \"sub\\deep.txt\": (ok)", "",
                          Applied}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, ExitApplied);

  EXPECT_EQ(Get("a.txt"), V2);
  EXPECT_EQ(Get("backup\\a.txt"), V1);
  EXPECT_EQ(Get("same.txt"), V2);
  EXPECT_EQ(Get("backup\\same.txt"), std::nullopt) << "an updated file is left alone";
  EXPECT_EQ(Get("opt.txt"), std::nullopt);
  EXPECT_EQ(Get("emb.txt"), "new");
  EXPECT_EQ(Get("backup\\emb.txt"), "the embedded file's old content");
  EXPECT_EQ(Get("sub\\deep.txt"), V2);
  EXPECT_EQ(Get("backup\\sub\\deep.txt"), V1);
  for (const char* name : {"a.txt", "emb.txt", "sub\\deep.txt"})
    EXPECT_EQ(platform::DosTimeOfPath(Path(name)), SampleDosTime()) << name;
  EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << "a successful run leaves no temp file";

  // Run again: everything is already there.
  const ApplyResult again = Apply({container, target});
  EXPECT_NE(again.out.find("Patching file \"a.txt\": (ok, already updated)"), std::string::npos);
  EXPECT_EQ(again.exitCode, ExitApplied);
}

TEST_F(ConsoleApplyTest, ChainStartsAtTheVersionFound) {
  Put("a.txt", V2);  // the second of three old versions
  Write(Directory({Entry("a.txt", {V1, V2, V3, V4})}));
  const ApplyResult r = Apply({container, target});
  EXPECT_EQ(r.out, Lines({Checking(target), "", Applying, "", "Patching file \"a.txt\": (ok)", "", Applied}));
  EXPECT_EQ(Get("a.txt"), V4);
  EXPECT_EQ(Get("backup\\a.txt"), V2);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

TEST_F(ConsoleApplyTest, OldFileFoundOnlyInBackupFolder) {
  // An apply pass that stopped after the backup move leaves the old file there.
  Put("backup\\a.txt", V1);
  Write(Directory({Entry("a.txt", {V1, V2})}));
  const ApplyResult r = Apply({container, target});
  EXPECT_EQ(r.out, Lines({Checking(target), "", Applying, "", "Patching file \"a.txt\": (ok)", "", Applied}));
  EXPECT_EQ(Get("a.txt"), V2);
  EXPECT_EQ(Get("backup\\a.txt"), V1);
}

TEST_F(ConsoleApplyTest, RequiredFileMissingEndsWithTheSearchFailing) {
  Put("other.txt", V1);
  Write(Directory({Entry("a.txt", {V1, V2}), Entry("other.txt", {V1, V2})}));
  const ApplyResult r = Apply({container, target});
  const std::vector<std::string> message17 = {
      "", "The patch is not applicable to it or you denied to do so. Please use",
      "the \"Browse\" button to choose the target software and then press the", "\"Apply\" button."};
  std::vector<std::string> expected = {Checking(target)};
  expected.insert(expected.end(), message17.begin(), message17.end());
  EXPECT_EQ(r.out, Lines(expected));
  EXPECT_EQ(r.exitCode, ExitRunFailed);
  EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
  EXPECT_EQ(Get("other.txt"), V1) << "nothing is changed";
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// Every file and folder below `folder`, with each file's content: the
// picture of a folder that a run must leave as it found it.
std::map<std::string, std::string> TreeOf(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const platform::FolderEntry& e : platform::ListFolder(folder)) {
    if (e.name == "." || e.name == "..") continue;
    const std::string path = JoinPath(folder, e.name, HostPathStyle);
    if (e.isFolder) {
      tree[e.name + "/"] = "";
      for (const auto& [name, content] : TreeOf(path)) tree[e.name + "/" + name] = content;
    } else {
      const std::vector<uint8_t> bytes = ReadFile(path);
      tree[e.name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return tree;
}

TEST_F(ConsoleApplyTest, CheckTellsWhetherThePatchWouldApplyAndWritesNothing) {
  const std::vector<std::string> message17 = {
      "", "The patch is not applicable to it or you denied to do so. Please use",
      "the \"Browse\" button to choose the target software and then press the", "\"Apply\" button."};
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;  // the target's files; none: no target folder
    std::vector<std::string> lines;                          // after the check line (and before message 17)
    int exitCode;
  } const cases[] = {
      {"an untouched old version", {{"a.txt", V1}, {"b.txt", V1}, {"sub\\c.txt", V1}}, {}, ExitApplied},
      {"an updated version", {{"a.txt", V2}, {"b.txt", V2}, {"sub\\c.txt", V2}}, {}, ExitApplied},
      {"a lock file and a file beside a place left by an ended run",
       {{"a.txt", V1}, {"b.txt", V1}, {"sub\\c.txt", V1}, {LockFileName, ""}, {"a.txt.vemtra-new-1", V2}},
       {},
       ExitApplied},
      {"a changed file and a missing one",
       {{"a.txt", "changed by the user"}, {"b.txt", V1}},
       {"In the way: \"a.txt\" (changed)", "In the way: \"sub\\c.txt\" (missing)"},
       ExitWouldNotApply},
      // The place is refused before any version is looked at: an error, as in an apply.
      {"a folder at a file's name",
       {{"a.txt\\inside.txt", V1}, {"b.txt", V1}, {"sub\\c.txt", V2}},
       {"Error, cannot create file \"a.txt\": a folder or other non-file has its name!"},
       ExitRunFailed},
      {"no target folder", {}, {}, ExitWouldNotApply},
  };
  Write(Directory({Entry("a.txt", {V1, V2}), Entry("b.txt", {V1, V2}),
                   builder::EmbeddedEntrySpec("emb.txt", SampleDosTime(), {'n', 'e', 'w'}),
                   Entry("sub\\c.txt", {V1, V2})}));
  // An ended run's folder in the temp folder: an apply would remove it, a check leaves it.
  const std::string endedRun = JoinPath(temp, "vemtra-run-7", HostPathStyle);
  ASSERT_TRUE(platform::CreateFolder(endedRun));
  WriteFile(JoinPath(endedRun, "QVX0.tmp", HostPathStyle), "an ended run's temporary file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(target);
    for (const auto& [name, content] : c.files) Put(name, content);
    const auto targetBefore = TreeOf(target), tempBefore = TreeOf(temp);

    const ApplyResult r = Apply({"--no", "--check", container, target});
    std::vector<std::string> expected = {Checking(target)};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    if (c.exitCode == ExitWouldNotApply) expected.insert(expected.end(), message17.begin(), message17.end());
    EXPECT_EQ(r.out, Lines(expected));
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err.empty(), c.exitCode == ExitApplied) << r.err;
    EXPECT_EQ(TreeOf(target), targetBefore);
    EXPECT_EQ(TreeOf(temp), tempBefore);
  }

  // The check's answer holds: the untouched old version applies.
  RemoveTree(target);
  for (const char* name : {"a.txt", "b.txt", "sub\\c.txt"}) Put(name, V1);
  const ApplyResult applied = Apply({container, target});
  EXPECT_EQ(applied.exitCode, ExitApplied) << applied.out;
  EXPECT_EQ(Get("sub\\c.txt"), V2);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << "an apply removes the ended run's folder";
}

TEST_F(ConsoleApplyTest, CheckOfASingleFileNamesTheFileGiven) {
  WriteSingleFile({V1, V2});
  const std::string file = Path("app.bin");
  const std::vector<std::string> message17 = {
      "", "The patch is not applicable to it or you denied to do so. Please use",
      "the \"Browse\" button to choose the target software and then press the", "\"Apply\" button."};
  for (const char* content : {V1, V2, "changed by the user"}) {
    SCOPED_TRACE(content);
    Put("app.bin", content);
    const auto before = TreeOf(target);
    const ApplyResult r = Apply({"--check", "--no", container, file});
    const bool fits = content != std::string("changed by the user");
    std::vector<std::string> expected = {Checking(file)};
    if (!fits) {
      expected.push_back("In the way: \"" + file + "\" (changed)");
      expected.insert(expected.end(), message17.begin(), message17.end());
    }
    EXPECT_EQ(r.out, Lines(expected));
    EXPECT_EQ(r.exitCode, fits ? ExitApplied : ExitWouldNotApply);
    EXPECT_EQ(TreeOf(target), before);
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

TEST_F(ConsoleApplyTest, SingleFileModeReplacesTheFileWithoutBackup) {
  Put("app.bin", V1);
  WriteSingleFile({V1, V2});
#ifndef _WIN32
  ASSERT_TRUE(platform::SetFilePermissions(Path("app.bin"), 0750));
#endif
  const std::string file = Path("app.bin");
  const ApplyResult r = Apply({container, file});
  EXPECT_EQ(r.out,
            Lines({Checking(file), "", Applying, "", "Patching file \"" + file + "\": (ok)", "", Applied}));
  EXPECT_EQ(r.exitCode, ExitApplied);
  EXPECT_EQ(Get("app.bin"), V2);
  EXPECT_FALSE(platform::FolderExists(Path("backup")));
  EXPECT_EQ(platform::DosTimeOfPath(file), SampleDosTime());
#ifndef _WIN32
  EXPECT_EQ(platform::FilePermissions(file), 0750u) << "a replaced file keeps its permission bits";
#endif
  const auto left = platform::ListFolder(target);
  EXPECT_EQ(left.size(), 3u) << "only app.bin (and . ..) remain";
}

TEST_F(ConsoleApplyTest, SingleFileModeKeepsTheOldFileWhenTheCopyFails) {
  Put("app.bin", V1);
  WriteSingleFile({V1, V2});
  platform::FailNthCallOf(platform::NativeCall::Rename, 1);  // the new file cannot take the old one's place
  const ApplyResult r = Apply({container, Path("app.bin")});
  platform::ClearFaults();
  EXPECT_EQ(r.exitCode, ExitRunFailed);
  EXPECT_NE(r.out.find("Error, access denied for replacing this file"), std::string::npos) << r.out;
  EXPECT_EQ(Get("app.bin"), V1) << "the old file is still there";
}

TEST_F(ConsoleApplyTest, SearchAsksAboutEachCandidate) {
  // The software is in the start folder and in a folder inside it: the start
  // folder is asked about first.
  Put("a.txt", V1);
  Put("copy\\a.txt", V1);
  Write(Directory({Entry("a.txt", {V1, V2})}));
  ScopedCurrentFolder inTarget(target);

  struct Case {
    const char* input;
    std::vector<const char*> args;
    int exitCode;
    const char* changedCopy;  // where the patch went: "a.txt" or "copy\\a.txt"
  } cases[] = {
      {"y\n", {}, ExitApplied, "a.txt"},      {"n\ny\n", {}, ExitApplied, "copy\\a.txt"},
      {"n\nn\n", {}, ExitRunFailed, nullptr}, {"", {}, ExitRunFailed, nullptr},  // end of input answers No
      {"", {"--yes"}, ExitApplied, "a.txt"},  {"y\n", {"--no"}, ExitRunFailed, nullptr},
  };
  for (const Case& c : cases) {
    Put("a.txt", V1);
    Put("copy\\a.txt", V1);
    std::vector<std::string> args(c.args.begin(), c.args.end());
    args.push_back(container);
    const ApplyResult r = Apply(args, c.input);
    SCOPED_TRACE(std::string("input ") + c.input + "\nout: " + r.out + "\nerr: " + r.err);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), Checking("current directory"));
    EXPECT_NE(r.err.find("Patch target found: The patch is applicable to \"current directory\". "
                         "Do you want to apply the patch to it?"),
              std::string::npos)
        << r.err;
    for (const char* name : {"a.txt", "copy\\a.txt"}) {
      const bool changed = c.changedCopy && std::string(c.changedCopy) == name;
      EXPECT_EQ(Get(name), changed ? V2 : V1) << name;
    }
    if (c.exitCode == ExitRunFailed) {
      EXPECT_NE(r.out.find("The patch is not applicable to it or you denied to do so."), std::string::npos);
      EXPECT_NE(r.err.find("\"copy\""), std::string::npos) << "the second candidate is asked about";
    }
    RemoveTree(Path("backup"));
    RemoveTree(Path("copy\\backup"));
  }
}

TEST_F(ConsoleApplyTest, NamesLeavingTheTargetAreRefused) {
  Put("inside.txt", V1);
  WriteFile(dir / "outside.txt", V1);
  // The system ends a name at a NUL byte: "inside.txt\0x" would be inside.txt, "..\0\\x" the folder above.
  const std::string names[] = {"..\\outside.txt",
                               "/etc/vemtra-x",
                               "C:\\vemtra-x",
                               "a\\..\\..\\outside.txt",
                               "x:y",
                               "\\\\host\\share\\x",
                               "",
                               ".",
                               "sub\\",
                               std::string("inside.txt\0x", 12),
                               std::string("..\0\\x", 5)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (bool embedded : {false, true}) {
      builder::EntrySpec entry = embedded ? builder::EntrySpec(builder::EmbeddedEntrySpec(name, 0, {'x'}))
                                          : builder::EntrySpec(Entry(name, {V1, V2}));
      Write(Directory({Entry("inside.txt", {V1, V2}), entry}));
      const ApplyResult r = Apply({container, target});
      EXPECT_EQ(r.exitCode, ExitRunFailed);
      EXPECT_NE(r.out.find("Error, patch is corrupted!"), std::string::npos) << r.out;
      EXPECT_EQ(Get("inside.txt"), V1) << "refused before any file is touched";
    }
  }
  // A variant read from outside, and backup folders that leave or are the target.
  builder::PatchedEntrySpec escaping = Entry("inside.txt", {V1, V2});
  escaping.Variants[0].Name = "..\\outside.txt";
  Write(Directory({escaping}));
  EXPECT_EQ(Apply({container, target}).exitCode, ExitRunFailed);
  for (const std::string& backup :
       {std::string(), std::string("."), std::string(".\\"), std::string(".."), std::string("..\\elsewhere"),
        std::string("C:\\backup"), std::string("inside.txt\0b", 12)}) {
    builder::ContainerSpec layout = Directory({Entry("inside.txt", {V1, V2})});
    layout.BackupFolderName = backup;
    Write(layout);
    const ApplyResult r = Apply({container, target});
    EXPECT_EQ(r.exitCode, ExitRunFailed) << backup;
    EXPECT_EQ(Get("inside.txt"), V1) << backup;
  }
  EXPECT_EQ(ReadFile(dir / "outside.txt"), ByteString(V1, V1 + std::string(V1).size()));
  EXPECT_FALSE(platform::FolderExists(dir / "elsewhere"));
}

// Were refused as corrupt: a doubled separator inside a name, and a backup
// folder name that ends in one.
TEST_F(ConsoleApplyTest, NamesWindowsResolvesInsideTheTargetAreAccepted) {
  for (const char* backup : {"backup\\", "old\\\\backup\\"}) {
    SCOPED_TRACE(backup);
    Put("sub\\deep.txt", V1);
    Put("docs\\notes.txt", "the old notes");
    const builder::EmbeddedEntrySpec notes("docs\\\\notes.txt", 0, {'n', 'e', 'w'});
    builder::ContainerSpec layout = Directory({Entry("sub\\\\deep.txt", {V1, V2}), notes});
    layout.BackupFolderName = backup;
    Write(layout);
    const ApplyResult r = Apply({container, target});
    EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
    EXPECT_EQ(Get("sub\\deep.txt"), V2);
    EXPECT_EQ(Get("docs\\notes.txt"), "new");
    const std::string folder = std::string(backup) == "backup\\" ? "backup" : "old\\backup";
    EXPECT_EQ(Get(folder + "\\sub\\deep.txt"), V1);
    EXPECT_EQ(Get(folder + "\\docs\\notes.txt"), "the old notes");
    RemoveTree(Path("backup"));
    RemoveTree(Path("old"));
  }
}

// A file that another program holds (under Windows opened without sharing,
// here unreadable) was reported as "not applicable".
TEST_F(ConsoleApplyTest, AFileThatCannotBeOpenedIsInUse) {
  Put("a.txt", V1);
  Put("b.txt", V1);
  Write(Directory({Entry("a.txt", {V1, V2}), Entry("b.txt", {V1, V2})}));
  {
    const ScopedRefusedFile held(Path("b.txt"));
    const ApplyResult r = Apply({container, target});
    EXPECT_EQ(r.exitCode, ExitRunFailed);
    EXPECT_NE(r.out.find("Error, access denied for moving this file to backup dir."), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("not applicable"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Get("a.txt"), V1) << "refused in the test pass, before any file is changed";
  EXPECT_EQ(Get("b.txt"), V1);
  const ApplyResult again = Apply({container, target});
  EXPECT_EQ(again.exitCode, ExitApplied) << again.out;
  EXPECT_EQ(Get("b.txt"), V2);
}

TEST_F(ConsoleApplyTest, HelpOnStdoutUsageOnStderr) {
  Put("a.txt", V1);
  Write(Directory({Entry("a.txt", {V1, V2})}));
  const std::string usage = "Commandline usage: Usage: Patchname [old] \n\nold: path to older data\n";
  struct Case {
    std::vector<std::string> args;
    bool help;  // else -h
  } cases[] = {
      {{"--help"}, true}, {{"--no", "--help", container, target}, true}, {{"--help", "-h"}, true},
      {{"-h"}, false},    {{"--yes", "-h", container}, false},           {{container, target, "-h"}, false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const ApplyResult r = Apply(c.args);
    if (c.help) {
      EXPECT_EQ(r.exitCode, ExitHelp);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.rfind("Usage: vemtra-apply [--yes|--no] CONTAINER [TARGET]\n", 0), 0u) << r.out;
      for (const char* part :
           {"vemtra-apply [--yes|--no] [TARGET]", "vemtra-apply --check [--yes|--no]", "--yes", "--no",
            "current folder", "0 applied", "1 usage", "2 the run ended with an error",
            "3 with --check: would not apply", "255 the container"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    } else {
      EXPECT_EQ(r.exitCode, ExitUsage);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, usage);
    }
    EXPECT_EQ(Get("a.txt"), V1) << "nothing is applied";
  }
}

TEST_F(ConsoleApplyTest, TheCommandLineIsSplitAtSpacesOnly) {
  Put("a.txt", V1);
  Write(Directory({Entry("a.txt", {V1, V2})}));

  // A tab joins the container and the target into one argument: a container
  // that cannot be opened.
  ApplyResult r = ApplyLine("vemtra-apply " + container + "\t" + target);
  EXPECT_EQ(r.exitCode, ExitUnusableContainer);
  const std::string joined = container + "\t" + target;
  const std::string message =
      "Patch Error: \nError, cannot open patchfile \"" + joined + "\" for reading! \n";
  EXPECT_EQ(r.err.substr(0, message.size() + joined.size()), message + joined) << "and the system's reason";

  // A quoted target with a final backslash keeps it, and what follows is
  // an argument of its own.
  r = ApplyLine("vemtra-apply \"" + container + "\" \"" + target + "\\\" extra");
  EXPECT_EQ(r.exitCode, ExitUsage) << r.out;
  r = ApplyLine("vemtra-apply \"" + container + "\" \"" + target + "\\\"");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), Checking(target + "\\"));
  EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
  EXPECT_EQ(Get("a.txt"), V2);
}

// Where a file operation was refused, the system's reason and the path it
// concerns follow the message: a temp folder that cannot be written, a full
// disk.
TEST_F(ConsoleApplyTest, TheSystemsReasonFollowsARefusedFileOperation) {
  Put("a.txt", V1);
  Write(Directory({Entry("a.txt", {V1, V2})}));
  const std::string missing = dir / "no-temp";
  tempEnvironment.emplace(missing);
  ApplyResult r = Apply({container, target});
  EXPECT_EQ(r.exitCode, ExitUnusableContainer);
  EXPECT_EQ(r.err, "Patch Error: Internal error occured! (code 35)! \n" + missing +
                       platform::NativeSeparator() + ": " + ReasonText(PathNotFound) + "\n");

#ifdef __linux__
  // A disk too small for the spool: a file system of 8 KiB as the temp folder.
  const std::string small = dir / "small";
  platform::CreateFolder(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "no right to mount a small file system here";
  tempEnvironment.emplace(small);
  Write(Directory({builder::EmbeddedEntrySpec("big.bin", SampleDosTime(), ByteString(64 * 1024, 7))}));
  r = Apply({container, target});
  ::umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(r.exitCode, ExitUnusableContainer);
  const std::string message =
      "Patch Error: Internal error occured! (code 35)! \n" + small + "/vemtra-run-0/QVX0.tmp: ";
  EXPECT_EQ(r.err, message + std::strerror(ENOSPC) + "\n");
  EXPECT_FALSE(Get("big.bin"));

  // A target too small for a new file: the spool fits, the file does not,
  // which the test pass finds before anything is written.
  tempEnvironment.emplace(temp);
  platform::CreateFolder(target);
  ASSERT_EQ(::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=16k"), 0);
  r = Apply({container, target});
  const ApplyResult again = Apply({container, target});
  const std::vector<platform::FolderEntry> left = platform::ListFolder(target);
  ::umount2(target.c_str(), MNT_DETACH);
  EXPECT_EQ(r.exitCode, ExitRunFailed);
  EXPECT_EQ(r.err, "Error: Error, not enough free disk space for \"" + target +
                       "\": the patch writes 64 KB there, but only 16 KB are free! Please make room, then "
                       "apply the patch again. \n");
  EXPECT_EQ(r.out.find("Tests Ok"), std::string::npos) << r.out;
  EXPECT_EQ(again.err, r.err) << "nothing was left that changes the next run";
  for (const platform::FolderEntry& e : left) EXPECT_TRUE(e.name == "." || e.name == "..") << e.name;
#endif
}

TEST_F(ConsoleApplyTest, UsageAndUnusableContainer) {
  ApplyResult r = Apply({});
  EXPECT_EQ(r.exitCode, ExitUsage);
  EXPECT_EQ(r.err, "Commandline usage: Usage: Patchname [old] \n\nold: path to older data\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Apply({container, "-h"}).exitCode, ExitUsage);
  EXPECT_EQ(Apply({"a", "b", "c"}).exitCode, ExitUsage);

  r = Apply({dir / "missing.vpt"});
  EXPECT_EQ(r.exitCode, ExitUnusableContainer);
  // The message, then the path and the system's reason.
  const std::string message = "Patch Error: \nError, cannot open patchfile \"" + dir / "missing.vpt" +
                              "\" for reading! \n" + dir / "missing.vpt" + ": ";
  EXPECT_EQ(r.err.substr(0, message.size()), message);
  EXPECT_EQ(r.err, message + ReasonText(FileNotFound) + "\n");
  WriteFile(container, "no container here");
  r = Apply({container});
  EXPECT_EQ(r.exitCode, ExitUnusableContainer);
  EXPECT_NE(r.err.find("unreadable or not a patchfile."), std::string::npos) << r.err;
  builder::ContainerSpec layout = Directory({});
  layout.Override.TrailerMagic = 0x12345678;
  Write(layout);
  r = Apply({container});
  EXPECT_EQ(r.exitCode, ExitUnusableContainer);
  EXPECT_NE(r.err.find("is no patchfile."), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vemtra::test
