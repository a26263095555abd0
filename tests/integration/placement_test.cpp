// Placement under hostile conditions: runs killed between two steps (their
// state left on disk, then run again), names planted beside a file, links
// that lead out of the target, read-only files, places a file cannot take.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "app/console_applier.h"
#include "app/target_lock.h"
#include "engine/file_placement.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "tests/integration/apply_fixture.h"
#include "tests/support/error_text.h"

namespace vemtra::test {
namespace {

using Names = std::vector<std::string>;

constexpr const char* V0 = "version zero, from an earlier patch, common end";
constexpr const char* V1 = "version one of the file, with a common end";
constexpr const char* V2 = "version two of the file, with a common end";
constexpr const char* V3 = "version three of it, with a common end";

struct PlacementTest : ApplyFixture {
  const std::string outside = dir / "outside";
  PlacementTest() { platform::CreateFolder(outside); }
  ~PlacementTest() override { platform::ClearFaults(); }

  void WriteDirectory(std::vector<builder::EntrySpec> entries) {
    builder::ContainerSpec layout;
    layout.BackupFolderName = "backup";
    layout.Entries = std::move(entries);
    Write(layout);
  }
  // Every name in a folder of the target ("" for the target itself).
  std::vector<std::string> Listing(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : platform::ListFolder(folder.empty() ? target : Path(folder)))
      if (e.name != "." && e.name != "..") names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // A run that created `beside`, the beside file of a.txt, wrote the first
  // `written` bytes of V2 into it, added `records()` to its journal and
  // ended: the lock file and everything in it stay.
  void EndRunBeside(const std::string& beside, int32_t written,
                    const std::function<std::string()>& records = {}) {
    PatchRun ended;
    ended.DirectoryMode = true;
    ended.DestinationPath = target;
    TargetLock lock;
    test::Ok(LockTarget(ended, lock));
    platform::File file;
    std::string path;
    ASSERT_TRUE(CreateBesideFile(ended, Path("a.txt"), file, path));
    ASSERT_EQ(path, beside);
    if (written > 0) {
      ASSERT_EQ(file.Write(V2, written), written);
    }
    file.Close();
    const std::string added = records ? records() : std::string();
    ASSERT_TRUE(added.empty() || lock.Lock.Append(added));
    lock.Run = nullptr;
    lock.Lock.Release(true);
  }
  std::vector<std::string> OutsideNames() const {
    std::vector<std::string> names;
    for (const auto& e : platform::ListFolder(outside))
      if (e.name != "." && e.name != "..") names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Outside(const std::string& name) const { return outside + platform::NativeSeparator() + name; }
};

TEST_F(PlacementTest, ARunKilledBetweenTwoStepsLosesNoVersion) {
  // What a run that ended at some step left on disk; the rerun must end
  // with the new file and every old version kept.
  struct Case {
    const char* killedWhere;
    std::optional<std::string> placed, backup, beside;
    Names backupNames;  // afterwards, in the backup folder
    std::vector<std::optional<std::string>> backupContents;
  } cases[] = {
      {"an older applier, while it wrote the new file over the backed-up one",
       "half of the new",
       V1,
       std::nullopt,
       {"a.txt", "a.txt.1"},
       {V1, "half of the new"}},
      {"after the backup, before the new file took its name",
       std::nullopt,
       V1,
       "all of V2 or a part",
       {"a.txt"},
       {V1}},
      {"while the new file was written beside the old one",
       V1,
       V0,
       "a part of V2",
       {"a.txt", "a.txt.1"},
       {V1, V0}},
      {"before anything", V1, std::nullopt, std::nullopt, {"a.txt"}, {V1}},
      {"as the first, with a user's a.txt.1 in the backup folder",
       "half of the new",
       V1,
       std::nullopt,
       {"a.txt", "a.txt.1", "a.txt.2"},
       {V1, "the user's", "half of the new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killedWhere);
    RemoveTree(target);
    platform::CreateFolder(target);
    if (c.placed) Put("a.txt", *c.placed);
    if (c.backup) Put("backup\\a.txt", *c.backup);
    if (c.beside) Put("a.txt.vemtra-new-1", *c.beside);
    if (c.backupNames.size() == 3) Put("backup\\a.txt.1", "the user's");
    WriteDirectory({Entry("a.txt", {V1, V2})});
    const ApplyResult r = Apply({container, target});
    EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
    EXPECT_EQ(Get("a.txt"), V2);
    EXPECT_EQ(Listing("backup"), c.backupNames);
    for (size_t i = 0; i < c.backupNames.size(); ++i)
      EXPECT_EQ(Get("backup\\" + c.backupNames[i]), c.backupContents[i]) << c.backupNames[i];
    EXPECT_EQ(Get("a.txt.vemtra-new-1"), c.beside) << "a file of any name is left alone";
    EXPECT_EQ(TempFiles(), Names{});
  }
}

// A run that ended after it made a.txt.vemtra-new-1 (its journal in the lock
// file, the file written in part), and what happened to the name before the
// next run: only a file the journal proves the run's own is removed.
TEST_F(PlacementTest, TheNextRunRemovesOnlyWhatTheJournalProvesAnEndedRunsOwn) {
  const std::string left = "a.txt.vemtra-new-1";
  const auto identityRecord = [](const std::string& path, const std::string& name) {
    const std::optional<platform::FileIdentity> id = platform::IdentityOfFile(path);
    std::ostringstream record;
    record << std::hex << '=' << id->Volume << ' ' << id->Number << ' ' << name << '\0';
    return record.str();
  };
  struct Case {
    const char* since;
    // Changes what the ended run left (its file at `beside`), or adds to its journal (returned).
    std::function<std::string(PlacementTest&, const std::string& beside)> change;
    Names removed;
  } cases[] = {
      {"nothing", [](PlacementTest&, const std::string&) { return std::string(); }, {left}},
      {"made read-only",
       [](PlacementTest&, const std::string& beside) {
         platform::SetReadOnly(beside, true);
         return std::string();
       },
       {left}},
      {"replaced by a user's file",
       [](PlacementTest& t, const std::string& beside) {
         t.Put("mine", "the user's");
         platform::MoveFileTo(t.Path("mine"), beside, true);
         return std::string();
       },
       {}},
      {"a folder took the name",
       [](PlacementTest&, const std::string& beside) {
         platform::RemoveFile(beside);
         platform::CreateFolder(beside);
         return std::string();
       },
       {}},
      {"a link to an outside file took the name (where there are links)",
       [](PlacementTest& t, const std::string& beside) {
         WriteFile(t.Outside("victim"), "outside");
         t.Put("other", "no links here");
         platform::RemoveFile(beside);
         if (MakeLink(t.Outside("victim"), beside)) {
           platform::RemoveFile(t.Path("other"));
         } else {
           platform::MoveFileTo(t.Path("other"), beside, false);
         }
         return std::string();
       },
       {}},
      // The records a run makes beside those of the journal.
      {"recorded before its creation only, and empty (the run ended right after creating it)",
       [&](PlacementTest& t, const std::string&) {
         t.Put("a.txt.vemtra-new-2", "");
         return "+a.txt.vemtra-new-2" + std::string(1, '\0');
       },
       {left, "a.txt.vemtra-new-2"}},
      {"recorded before its creation only, and written (a user's file took the name)",
       [&](PlacementTest& t, const std::string&) {
         t.Put("a.txt.vemtra-new-2", "the user's");
         return "+a.txt.vemtra-new-2" + std::string(1, '\0');
       },
       {left}},
      {"recorded as taken",
       [&](PlacementTest& t, const std::string&) {
         t.Put("a.txt.vemtra-new-2", "");
         return "+a.txt.vemtra-new-2" + std::string(1, '\0') + "-a.txt.vemtra-new-2" + std::string(1, '\0');
       },
       {left}},
      // Records no run makes, written into the lock file by someone else.
      {"a record of a file outside, and of one not named like a new file",
       [&](PlacementTest& t, const std::string&) {
         WriteFile(t.Outside("victim.vemtra-new-1"), "outside");
         t.Put("user.txt", "the user's");
         return identityRecord(t.Outside("victim.vemtra-new-1"), "../outside/victim.vemtra-new-1") +
                identityRecord(t.Path("user.txt"), "user.txt");
       },
       {left}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since);
    RemoveTree(target);
    RemoveTree(outside);
    platform::CreateFolder(target);
    platform::CreateFolder(outside);
    Put("a.txt", V1);
    const std::string beside = Path(left);
    ASSERT_NO_FATAL_FAILURE(EndRunBeside(beside, 10, [&] { return c.change(*this, beside); }));
    const auto before = [&] {
      Names names = Listing("");
      names.erase(std::remove(names.begin(), names.end(), "a.txt"), names.end());
      names.erase(std::remove(names.begin(), names.end(), LockFileName), names.end());
      return names;
    }();
    WriteDirectory({Entry("a.txt", {V1, V2})});
    const ApplyResult r = Apply({container, target});
    EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
    EXPECT_EQ(Get("a.txt"), V2);
    Names after = Listing(""), expected;
    after.erase(std::remove(after.begin(), after.end(), "a.txt"), after.end());
    after.erase(std::remove(after.begin(), after.end(), "backup"), after.end());
    for (const std::string& name : before)
      if (std::find(c.removed.begin(), c.removed.end(), name) == c.removed.end()) expected.push_back(name);
    EXPECT_EQ(after, expected) << "the lock file is gone too";
    if (platform::FileExists(Outside("victim"))) {
      EXPECT_EQ(ReadFile(Outside("victim")), Bytes("outside"));
    }
    if (platform::FileExists(Outside("victim.vemtra-new-1"))) {
      EXPECT_EQ(ReadFile(Outside("victim.vemtra-new-1")), Bytes("outside"));
    }
  }
}

// The next run cannot tell whether the file an ended run left is its own (the
// system refuses the query of its identity, or its removal): it leaves the
// file, and the journal with it, to the run after it, which removes it.
TEST_F(PlacementTest, AFileTheNextRunCannotRemoveStaysInTheJournal) {
  const std::string left = Path("a.txt.vemtra-new-1");
  for (const platform::NativeCall refused : {platform::NativeCall::Identity, platform::NativeCall::Delete}) {
    SCOPED_TRACE(platform::NativeCallName(refused));
    RemoveTree(target);
    platform::CreateFolder(target);
    Put("a.txt", V1);
    ASSERT_NO_FATAL_FAILURE(EndRunBeside(left, 0));
    WriteDirectory({Entry("a.txt", {V1, V2})});
    platform::FailNthCallOf(refused, 1);  // the next run's first: of the file it left
    ApplyResult r = Apply({container, target});
    platform::ClearFaults();
    EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
    EXPECT_EQ(Get("a.txt"), V2);
    EXPECT_TRUE(platform::FileExists(left));
    EXPECT_TRUE(platform::FileExists(Path(LockFileName))) << "the journal that names it";

    r = Apply({container, target});
    EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
    EXPECT_FALSE(platform::FileExists(left));
    EXPECT_FALSE(platform::FileExists(Path(LockFileName)));
  }
}

// Names as long as the system takes, made by the builder itself: the new file
// beside such a place gets a short name, and nothing is left of it.
TEST_F(PlacementTest, PlacesAtTheSystemsNameLimitsArePatched) {
  struct Case {
    bool directory;
    size_t length;
  };
  const Case cases[] = {{false, 250}, {true, 243}, {true, 250}, {true, 255}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.length - 4, 'n') + ".dll";
    SCOPED_TRACE((c.directory ? "directory, a name of " : "single file, a name of ") +
                 std::to_string(c.length));
    RemoveTree(target);
    platform::CreateFolder(target);
    Put(name, V1);
    if (c.directory) {
      WriteDirectory({Entry(name, {V1, V2})});
    } else {
      WriteSingleFile({V1, V2});
    }
    const ApplyResult r = Apply({container, c.directory ? target : Path(name)});
    EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
    EXPECT_EQ(Get(name), V2);
    EXPECT_EQ(Listing(""), c.directory ? Names({"backup", name}) : Names({name}));
  }
}

// A path of 400 characters and more (on Windows past MAX_PATH, by the wide
// calls): an install folder deep in folders of long names, entries in folders
// of long names below it, their backups and the new files beside them.
TEST_F(PlacementTest, PathsOfFourHundredCharactersArePatched) {
  const std::string install = std::string(120, 'i') + "\\" + std::string(60, 'j');
  // (An entry's name takes up to 255 bytes.)
  const std::string folder = std::string(100, 'f') + "\\" + std::string(48, 'g');
  const std::string changed = folder + "\\" + std::string(96, 'c') + ".dll";
  const std::string added = folder + "\\" + std::string(96, 'a') + ".txt";
  ASSERT_GE(Path(install + "\\" + changed).size(), 400u);
  Put(install + "\\" + changed, V1);
  WriteDirectory(
      {Entry(changed, {V1, V2}), builder::EmbeddedEntrySpec(added, SampleDosTime(), {'n', 'e', 'w'})});
  const ApplyResult r = Apply({container, Path(install)});
  EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
  EXPECT_EQ(Get(install + "\\" + changed), V2);
  EXPECT_EQ(Get(install + "\\" + added), "new");
  EXPECT_EQ(Get(install + "\\backup\\" + changed), V1);
  EXPECT_EQ(Listing(install + "\\" + folder),
            Names({std::string(96, 'a') + ".txt", std::string(96, 'c') + ".dll"}));
}

TEST_F(PlacementTest, NamesPlantedBesideASingleFileAreLeftAlone) {
  Put("app.bin", V1);
  Put("app.bin.vemtra-new", "the user's own file");
  Put("app.bin.vemtra-new-1", "a file of the first new name");
  platform::CreateFolder(Path("app.bin.vemtra-new-2"));
  WriteFile(Outside("victim"), "outside");
  const bool links = MakeLink(Outside("victim"), Path("app.bin.vemtra-new-3")) &&
                     MakeLink(Outside("created"), Path("app.bin.vemtra-new-4"));
  WriteSingleFile({V1, V2});
  const ApplyResult r = Apply({container, Path("app.bin")});
  EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
  EXPECT_EQ(Get("app.bin"), V2);
  EXPECT_EQ(platform::KindOfPath(Path("app.bin"), false), platform::PathKind::File);
  EXPECT_EQ(Get("app.bin.vemtra-new"), "the user's own file");
  EXPECT_EQ(Get("app.bin.vemtra-new-1"), "a file of the first new name");
  EXPECT_TRUE(platform::FolderExists(Path("app.bin.vemtra-new-2")));
  EXPECT_EQ(ReadFile(Outside("victim")), Bytes("outside"));
  EXPECT_EQ(OutsideNames(), Names{"victim"}) << "no file is created through a link";
  Names expected = {"app.bin", "app.bin.vemtra-new", "app.bin.vemtra-new-1", "app.bin.vemtra-new-2"};
  if (links) expected.insert(expected.end(), {"app.bin.vemtra-new-3", "app.bin.vemtra-new-4"});
  EXPECT_EQ(Listing(""), expected) << "the new file's own name is gone";
}

TEST_F(PlacementTest, AFailedReplaceKeepsTheOldFileAndLeavesNothing) {
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "directory" : "single file");
    RemoveTree(target);
    platform::CreateFolder(target);
    Put("app.bin", V1);
    if (directory) {
      WriteDirectory({Entry("app.bin", {V1, V2})});
    } else {
      WriteSingleFile({V1, V2});
    }
    // The one rename of single-file mode; in directory mode the second, after the backup.
    platform::FailNthCallOf(platform::NativeCall::Rename, directory ? 2 : 1);
    const ApplyResult r = Apply({container, directory ? target : Path("app.bin")});
    platform::ClearFaults();
    EXPECT_EQ(r.exitCode, ExitRunFailed);
    EXPECT_NE(r.out.find("Error, access denied for replacing this file"), std::string::npos) << r.out;
    EXPECT_EQ(Get(directory ? "backup\\app.bin" : "app.bin"), V1) << "the old version is kept";
    EXPECT_EQ(Listing(""), directory ? Names{"backup"} : Names{"app.bin"}) << "no new file is left beside";
    if (!directory) continue;
    const ApplyResult again = Apply({container, target});
    EXPECT_EQ(again.exitCode, ExitApplied) << again.out;
    EXPECT_EQ(Get("app.bin"), V2);
    EXPECT_EQ(Get("backup\\app.bin"), V1);
  }
}

TEST_F(PlacementTest, LinksLeadingOutsideAreRefusedBeforeAnythingIsTouched) {
  WriteFile(Outside("a.txt"), V1);
  platform::CreateFolder(Outside("folder"));
  if (!MakeLink(Outside("folder"), dir / "probe", true)) GTEST_SKIP() << "no links here";
  struct Case {
    const char* what;
    const char* link;  // below the target
    std::string leadsTo;
    bool toFolder;
    std::vector<builder::EntrySpec> entries;
  } cases[] = {
      {"the backup folder", "backup", Outside("folder"), true, {Entry("a.txt", {V1, V2})}},
      {"a folder on the way", "sub", Outside("folder"), true, {Entry("sub\\b.txt", {V1, V2})}},
      {"the destination", "c.txt", Outside("a.txt"), false, {Entry("c.txt", {V1, V2})}},
      {"a dangling link at a new file's place",
       "new.txt",
       Outside("created"),
       false,
       {builder::EmbeddedEntrySpec("new.txt", SampleDosTime(), {'n'})}},
      {"a folder of the backup path",
       "backup",
       Outside("folder"),
       true,
       {builder::EmbeddedEntrySpec("a.txt", SampleDosTime(), {'n'})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(target);
    platform::CreateFolder(target);
    Put("a.txt", V1);
    ASSERT_TRUE(MakeLink(c.leadsTo, Path(c.link), c.toFolder));
    std::vector<builder::EntrySpec> entries = {Entry("first.txt", {V1, V2})};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    Put("first.txt", V1);
    WriteDirectory(entries);
    const ApplyResult r = Apply({container, target});
    EXPECT_EQ(r.exitCode, ExitRunFailed);
    EXPECT_NE(r.out.find("\"" + Path(c.link) +
                         "\" is a link that leads outside the folder of the patched "
                         "software!"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Tests Ok"), std::string::npos) << "refused in the test pass";
    EXPECT_EQ(Get("first.txt"), V1);
    EXPECT_EQ(Get("a.txt"), V1);
    EXPECT_EQ(ReadFile(Outside("a.txt")), Bytes(V1));
    EXPECT_EQ(OutsideNames(), (Names{"a.txt", "folder"}));
    EXPECT_EQ(platform::ListFolder(Outside("folder")).size(), 2u) << "only . and ..";
  }
}

TEST_F(PlacementTest, LinksThatStayInsideAreFollowed) {
  if (!MakeLink(dir / "x", dir / "probe")) GTEST_SKIP() << "no links here";
  platform::CreateFolder(Path("realbackup"));
  platform::CreateFolder(Path("realsub"));
  ASSERT_TRUE(MakeLink(Path("realbackup"), Path("backup"), true));
  ASSERT_TRUE(MakeLink(Path("realsub"), Path("sub"), true));
  Put("real.txt", V1);
  ASSERT_TRUE(MakeLink(Path("real.txt"), Path("a.txt")));
  Put("realsub\\b.txt", V1);
  WriteDirectory({Entry("a.txt", {V1, V2}), Entry("sub\\b.txt", {V1, V2})});
  const ApplyResult r = Apply({container, target});
  EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
  EXPECT_EQ(platform::KindOfPath(Path("a.txt"), false), platform::PathKind::Symlink) << "the link stays";
  EXPECT_EQ(Get("real.txt"), V2) << "the file it leads to is patched";
  EXPECT_EQ(Get("realsub\\b.txt"), V2);
  EXPECT_EQ(Get("realbackup\\a.txt"), V1);
  EXPECT_EQ(Get("realbackup\\sub\\b.txt"), V1);
}

TEST_F(PlacementTest, ASingleFileTargetThatIsALinkPatchesTheFileItLeadsTo) {
  WriteFile(Outside("app.bin"), V1);
  if (!MakeLink(Outside("app.bin"), Path("app.lnk"))) GTEST_SKIP() << "no links here";
  WriteSingleFile({V1, V2});
  const ApplyResult r = Apply({container, Path("app.lnk")});
  EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
  EXPECT_EQ(platform::KindOfPath(Path("app.lnk"), false), platform::PathKind::Symlink) << "the link stays";
  EXPECT_EQ(ReadFile(Outside("app.bin")), Bytes(V2));
  EXPECT_EQ(OutsideNames(), Names{"app.bin"}) << "nothing left beside the real file";
  EXPECT_EQ(Listing(""), Names{"app.lnk"});
}

TEST_F(PlacementTest, ReadOnlyFilesArePatchedAgainAndAgain) {
  // A read-only file patched twice: each backup is writable (the next
  // patch may move it), the new file is read-only like the old one.
  Put("a.txt", V1);
  ASSERT_TRUE(platform::SetReadOnly(Path("a.txt"), true));
  WriteDirectory({Entry("a.txt", {V1, V2})});
  ApplyResult r = Apply({container, target});
  EXPECT_EQ(r.exitCode, ExitApplied) << r.out;
  EXPECT_EQ(Get("a.txt"), V2);
  EXPECT_EQ(platform::IsReadOnly(Path("a.txt")), true);
  EXPECT_EQ(platform::IsReadOnly(Path("backup\\a.txt")), false);
  EXPECT_EQ(platform::DosTimeOfPath(Path("a.txt")), SampleDosTime());

  ASSERT_TRUE(platform::SetReadOnly(Path("backup\\a.txt"), true));  // as an older applier left it
  WriteDirectory({Entry("a.txt", {V2, V3})});
  r = Apply({container, target});
  EXPECT_EQ(r.exitCode, ExitApplied) << r.out;
  EXPECT_EQ(Get("a.txt"), V3);
  EXPECT_EQ(platform::IsReadOnly(Path("a.txt")), true);
  EXPECT_EQ(Get("backup\\a.txt"), V2);
  EXPECT_EQ(Get("backup\\a.txt.1"), V1) << "the earlier backup is kept beside";

  Put("app.bin", V1);
  ASSERT_TRUE(platform::SetReadOnly(Path("app.bin"), true));
  WriteSingleFile({V1, V2});
  r = Apply({container, Path("app.bin")});
  EXPECT_EQ(r.exitCode, ExitApplied) << r.out;
  EXPECT_EQ(Get("app.bin"), V2);
  EXPECT_EQ(platform::IsReadOnly(Path("app.bin")), true);
  EXPECT_EQ(Listing(""), (Names{"a.txt", "app.bin", "backup"})) << "nothing left beside";
}

// The order the placement keeps: the data of every new file reaches the disk
// before any new file takes its name, and before any is made read-only: one
// made so first could not be opened again for the flush of its own that a
// file takes where its file system is not flushed whole (Windows, whose
// FlushFileBuffers asks for write access; on Linux where syncfs fails). Both
// ways here: the file system flushed once, and that flush refused, so that
// each file is flushed by itself. The files are read-only, like their old
// versions, and the old versions are in the backup folder.
TEST_F(PlacementTest, EveryNewFileIsFlushedBeforeAnyTakesItsNameOrItsReadOnlyState) {
  using platform::NativeCall;
  const std::vector<std::string> names = {"a.txt", "sub\\b.txt"};
  const auto apply = [&](int64_t failCall) {
    for (const std::string& name : names) {
      platform::RemoveFile(Path("backup\\" + name));
      Put(name, V1);
      EXPECT_TRUE(platform::SetReadOnly(Path(name), true));
    }
    platform::PlanFaults({.Nth = failCall});
    const ApplyResult r = Apply({container, target});
    const std::vector<NativeCall> calls = platform::NativeCallsMade();
    platform::ClearFaults();
    EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
    for (const std::string& name : names) {
      EXPECT_EQ(Get(name), V2) << name;
      EXPECT_EQ(platform::IsReadOnly(Path(name)), true) << name;
      EXPECT_EQ(Get("backup\\" + name), V1) << name;
    }
    return calls;
  };
  WriteDirectory({Entry(names[0], {V1, V2}), Entry(names[1], {V1, V2})});
  const std::vector<NativeCall> whole = apply(0);
  const auto fileSystemFlush = std::find(whole.begin(), whole.end(), NativeCall::SyncFileSystem);
  // Where the system flushes no whole file system, each file is flushed by itself already.
  const bool both = fileSystemFlush != whole.end();
  for (const bool eachFile : {false, true}) {
    if (eachFile && !both) break;
    SCOPED_TRACE(eachFile ? "each file flushed by itself" : "the files flushed together");
    const std::vector<NativeCall> calls = eachFile ? apply(fileSystemFlush - whole.begin() + 1) : whole;
    int flushes = 0, fileFlushes = 0, moves = 0, states = 0;
    for (const NativeCall call : calls) {
      if (call == NativeCall::Sync || call == NativeCall::SyncFileSystem) {
        ++flushes;
        fileFlushes += call == NativeCall::Sync;
        EXPECT_EQ(moves, 0) << "a new file's data flushed after a move";
        EXPECT_EQ(states, 0) << "a new file's data flushed after a file's state was set";
      }
      moves += call == NativeCall::Rename;
      states += call == NativeCall::SetAttributes;
    }
    EXPECT_EQ(fileFlushes, eachFile || !both ? 2 : 0);
    EXPECT_GT(flushes, 0);
    EXPECT_EQ(moves, 4) << "each old file into the backup folder, each new one into its place";
    EXPECT_GE(states, 2) << "each new file made read-only";
  }
}

TEST_F(PlacementTest, ThePlaceOfEveryFileIsCheckedBeforeAnyChange) {
  struct Case {
    const char* what;
    builder::EntrySpec entry;
    const char* folder;  // made below the target
    const char* file;    // written below the target
    std::string expected;
  } cases[] = {
      {"a folder at an embedded file's place", builder::EmbeddedEntrySpec("emb.txt", SampleDosTime(), {'n'}),
       "emb.txt", nullptr, "Error, cannot create file \"emb.txt\": a folder or other non-file has its name!"},
      {"a folder at a new file's place", Entry("new.txt", {V1, V2}), "new.txt", "backup\\new.txt",
       "Error, cannot create file \"new.txt\": a folder or other non-file has its name!"},
      {"a file where a folder must be", builder::EmbeddedEntrySpec("sub\\x.txt", SampleDosTime(), {'n'}),
       nullptr, "sub",
       "Error, cannot create file \"sub\\x.txt\": \"" + Path("sub") + "\" is in the way and is no folder!"},
      {"a file where the backup folder must be", builder::EmbeddedEntrySpec("o.txt", SampleDosTime(), {'n'}),
       nullptr, "backup",
       "Error, cannot create the backup of \"first.txt\": \"" + Path("backup") +
           "\" is in the way and is no folder!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(target);
    platform::CreateFolder(target);
    Put("first.txt", V1);
    if (c.folder) platform::CreateFolder(Path(c.folder));
    if (c.file) Put(c.file, V1);
    WriteDirectory({Entry("first.txt", {V1, V2}), c.entry});
    const ApplyResult r = Apply({container, target});
    EXPECT_EQ(r.exitCode, ExitRunFailed);
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Tests Ok"), std::string::npos) << "the test pass stops";
    EXPECT_EQ(Get("first.txt"), V1) << "no file is changed";
  }
}

}  // namespace
}  // namespace vemtra::test
