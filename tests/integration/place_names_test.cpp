// Every place a container names must be one the target's system can create,
// named by no other entry and by none of the applier's own files; the test
// pass refuses the container before anything changes. Natively the POSIX
// rules apply; the same table runs under Wine with the Windows backend,
// where the Windows rules do.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/console_applier.h"
#include "platform/file_system.h"
#include "platform/free_space.h"
#include "tests/integration/apply_fixture.h"

namespace vemtra::test {
namespace {

constexpr const char* V0 = "version zero, from an earlier patch, common end";
constexpr const char* V1 = "version one of the file, with a common end";
constexpr const char* V2 = "version two of the file, with a common end";

#ifdef _WIN32
constexpr bool OnWindows = true;
#else
constexpr bool OnWindows = false;
#endif

enum class Outcome { Applied, Corrupted };

struct PlaceNamesTest : ApplyFixture {
  ~PlaceNamesTest() override { platform::LimitAvailableBytes(-1); }
  void WriteDirectory(std::vector<builder::EntrySpec> entries) {
    builder::ContainerSpec layout;
    layout.BackupFolderName = backupFolder;
    layout.Utf8Names = utf8Names;
    layout.Entries = std::move(entries);
    Write(layout);
  }
  // The container's names in UTF-8 (container/format.h), and its backup folder.
  bool utf8Names = false;
  std::string backupFolder = "backup";
  // Written as they are after the entries of Check.
  std::vector<builder::Bytes> rawEntries;
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : platform::ListFolder(target))
      if (e.name != "." && e.name != "..") names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs a container of first.txt (patched) and embedded files of `names`
  // on a target that holds first.txt, and checks the outcome.
  void Check(const std::vector<std::string>& names, Outcome expected) {
    RemoveTree(target);
    platform::CreateFolder(target);
    Put("first.txt", V1);
    std::vector<builder::EntrySpec> entries = {Entry("first.txt", {V1, V2})};
    for (size_t i = 0; i < names.size(); ++i)
      entries.emplace_back(std::in_place_type<builder::EmbeddedEntrySpec>, names[i], SampleDosTime(),
                           ByteString(1, 'a' + i));
    for (const builder::Bytes& raw : rawEntries) entries.push_back(builder::RawEntrySpec{raw});
    WriteDirectory(entries);
    const ApplyResult r = Apply({container, target});
    if (expected == Outcome::Applied) {
      EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
      EXPECT_EQ(Get("first.txt"), V2);
      return;
    }
    EXPECT_EQ(r.exitCode, ExitRunFailed) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Error, patch is corrupted!"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("Tests Ok"), std::string::npos) << "the test pass refuses it";
    EXPECT_EQ(Get("first.txt"), V1) << "nothing is changed";
    EXPECT_EQ(Listing(), std::vector<std::string>{"first.txt"}) << "nothing is written";
  }
};

TEST_F(PlaceNamesTest, PlacesTheSystemCannotMakeAreRefusedBeforeAnyChange) {
  const Outcome onWindows = OnWindows ? Outcome::Corrupted : Outcome::Applied;
  const std::string longName = "long\\" + std::string(230, 'n') + ".txt";
  const struct {
    std::vector<std::string> names;
    Outcome outcome;
  } cases[] = {
      // The applier's own names, in any case and any part.
      {{".vemtra-lock"}, Outcome::Corrupted},
      {{"sub\\.VEMTRA-LOCK"}, Outcome::Corrupted},
      {{"first.txt.vemtra-new-1"}, Outcome::Corrupted},
      {{"vemtra-run-0\\QVX0.tmp"}, Outcome::Corrupted},
      // The backup folder, and names inside it.
      {{"backup"}, Outcome::Corrupted},
      {{"backup\\first.txt"}, Outcome::Corrupted},
      {{"Backup\\first.txt"}, onWindows},
      // Two names of one place.
      {{"a.txt", "a.txt"}, Outcome::Corrupted},
      {{"sub\\a.txt", "sub//a.txt"}, Outcome::Corrupted},
      {{"x", "x\\y"}, Outcome::Corrupted},
      {{"a.txt", "a.txt."}, onWindows},
      {{"a.txt", "a.txt "}, onWindows},
      {{"A.txt", "a.txt"}, onWindows},
      // Device names as Windows knows them.
      {{"aux.txt"}, onWindows},
      {{"CON"}, onWindows},
      {{"NUL"}, onWindows},
      {{"com1"}, onWindows},
      {{"sub\\LPT1.dat"}, onWindows},
      {{"nul.txt"}, onWindows},
      {{"CONIN$"}, onWindows},
      {{"PRN."}, onWindows},
      {{"con .txt"}, onWindows},
      {{"CLOCK$"}, onWindows},
      // Names Windows cannot create.
      {{".. \\x"}, onWindows},
      {{"...\\x"}, onWindows},
      {{"what?.txt"}, onWindows},
      {{"<>|*\""}, onWindows},
      {{"PROGRA~1\\x"}, onWindows},
      // Past MAX_PATH on Windows: the wide calls take it.
      {{longName}, Outcome::Applied},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& name : c.names) what += "\"" + name + "\" ";
    SCOPED_TRACE(what);
    Check(c.names, c.outcome);
  }
}

// A container with names in UTF-8: names in every language are the places
// they name, at any length; a name that is no UTF-8 or holds a control
// character is a damaged container, as is one that names no place Windows
// can store or one place twice, as Windows compares names.
TEST_F(PlaceNamesTest, NamesInUtf8AreThePlacesTheyName) {
  const ScopedUtf8Paths paths;
  utf8Names = true;
  const Outcome onWindows = OnWindows ? Outcome::Corrupted : Outcome::Applied;
  std::string longName, longPart;  // 300 characters, 900 bytes of UTF-8; 100 characters, 300 bytes
  for (int i = 0; i < 300; ++i) longName += (i % 80 == 79 ? "\\" : "\xE6\x97\xA5");
  for (int i = 0; i < 100; ++i) longPart += "\xE6\x97\xA5";
  const builder::Bytes tooLong = {format::EmbeddedFile, 0x00, 0x80, 0x01, 0x00};  // a name of 98,304 bytes
  const struct {
    std::vector<std::string> names;
    Outcome outcome;
  } cases[] = {
      {{"\xC3\x9C"
        "bersicht\\\xD0\xA1\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBA\xD0\xB0.pdf",  // Übersicht\Справка.pdf
        "\xE3\x83\x98\xE3\x83\xAB\xE3\x83\x97\\\xF0\x9F\x98\x80.txt",              // ヘルプ\😀.txt
        "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt"},  // Ελληνικά.txt
       Outcome::Applied},
      {{longName}, Outcome::Applied},
      {{"stra\xC3\x9F"
        "e",
        "STRASSE"},
       Outcome::Applied},  // ß is no SS
      // Not UTF-8, or a control character.
      {{"caf\xE9.txt"}, Outcome::Corrupted},
      {{"a\xC0\xAF"
        "b"},
       Outcome::Corrupted},
      {{"\xED\xA0\x80.txt"}, Outcome::Corrupted},
      {{"del\x7F"}, Outcome::Corrupted},
      {{"c1\xC2\x85"}, Outcome::Corrupted},
      // One place to Windows, or none it can store.
      {{"\xC3\x84.txt", "\xC3\xA4.txt"}, onWindows},  // Ä.txt, ä.txt
      {{"\xD0\xAF\\a.txt", "\xD1\x8F"}, onWindows},   // Я\a.txt, я
      {{"Con.\xC3\x9C"
        "bersicht"},
       onWindows},
      {{"\xC3\x9C"
        "bersicht."},
       onWindows},
      {{"CON\xC4\xB1N$"}, onWindows},  // CONıN$
      {{"\xE6\x97\xA5?"}, onWindows},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& name : c.names) what += "\"" + name + "\" ";
    SCOPED_TRACE(what);
    Check(c.names, c.outcome);
    if (c.outcome != Outcome::Applied) continue;
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(Get(c.names[i]), std::string(1, 'a' + i));
  }
  // A name longer than any path the wide calls take.
  rawEntries = {tooLong};
  Check({}, Outcome::Corrupted);
  rawEntries.clear();
  // A part of 100 characters: Windows takes it, POSIX not its 300 bytes, which the test pass tells.
  if (OnWindows) {
    Check({longPart}, Outcome::Applied);
  } else {
    WriteDirectory(
        {Entry("first.txt", {V1, V2}), builder::EmbeddedEntrySpec(longPart, SampleDosTime(), {'a'})});
    const ApplyResult r = Apply({container, target});
    EXPECT_EQ(r.exitCode, ExitRunFailed);
    EXPECT_NE(r.err.find("\": its path would be longer than the system allows!"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Tests Ok"), std::string::npos) << r.out;
  }
  // A backup folder that is no UTF-8: the container is refused as it is opened.
  backupFolder = "alt\xE9";
  WriteDirectory({Entry("first.txt", {V1, V2})});
  const ApplyResult r = Apply({container, target});
  EXPECT_EQ(r.exitCode, ExitUnusableContainer);
  EXPECT_NE(r.err.find("Error, patch is corrupted!"), std::string::npos) << r.err;
}

// A classic container's names are the system's code page: on Windows "\xE9"
// is "é" of code page 1252, also where the paths are UTF-8; on POSIX the
// bytes name the file as they are.
TEST_F(PlaceNamesTest, ClassicNamesAreTheSystemsCodePage) {
  const ScopedUtf8Paths paths;
  Check({"caf\xE9.txt"}, Outcome::Applied);
  EXPECT_EQ(Get(OnWindows ? "caf\xC3\xA9.txt" : "caf\xE9.txt"), "a");
}

// The system's limit of a whole path (the wide calls' 32,767 characters on
// Windows, PATH_MAX on POSIX) wherever a target lies: one so deep that an
// entry's path would pass it is refused before any change, while a shorter
// entry's path still applies there.
TEST_F(PlaceNamesTest, PathsPastTheSystemsLimitAreRefusedBeforeAnyChange) {
  const std::string deepName = std::string(50, 'd');
  std::string deep = target;
  platform::CreateFolder(target);
  std::string relative;
  while (platform::PathRoomLeft(deep) > 200) {
    deep += platform::NativeSeparator() + deepName;
    relative += deepName + "\\";
    if (!platform::CreateFolder(deep))
      GTEST_SKIP() << "no folder path of " << deep.size()
                   << " characters here (Wine stops at the Unix limit)";
  }
  const std::string tooLong = "long\\" + std::string(240, 'n') + ".txt";
  const auto run = [&](const std::string& name) {
    Put(relative + "first.txt", V1);
    WriteDirectory({Entry("first.txt", {V1, V2}), builder::EmbeddedEntrySpec(name, SampleDosTime(), {'a'})});
    return Apply({container, deep});
  };
  ApplyResult r = run(tooLong);
  EXPECT_EQ(r.exitCode, ExitRunFailed) << r.out << r.err;
  EXPECT_NE(r.err.find("\": its path would be longer than the system allows!"), std::string::npos) << r.err;
  EXPECT_EQ(Get(relative + "first.txt"), V1) << "nothing is changed";
  r = run("short.txt");
  EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
  EXPECT_EQ(Get(relative + "first.txt"), V2);
  EXPECT_EQ(Get(relative + "short.txt"), "a");
}

// The new files take whole clusters of 4 KiB on the target's disk: first.txt,
// chain.txt and the embedded 64 KiB, 73728 bytes; the chain's first step
// holds 4096 in the temp folder, on the same disk here.
TEST_F(PlaceNamesTest, TheDisksMustHoldWhatTheApplyPassWrites) {
  const auto prepare = [&] {
    RemoveTree(target);
    platform::CreateFolder(target);
    Put("first.txt", V1);
    Put("chain.txt", V0);
  };
  WriteDirectory({Entry("first.txt", {V1, V2}), Entry("chain.txt", {V0, V1, V2}),
                  builder::EmbeddedEntrySpec("big.bin", SampleDosTime(), ByteString(64 * 1024, 'b'))});
  const int64_t needed = 4096 + 4096 + 65536 + 4096;
  const std::string noRoom = "Error: Error, not enough free disk space for \"" + target +
                             "\": the patch writes 76 KB there, but only 75 KB are free! Please make room, "
                             "then apply the patch again. \n";
  for (const int64_t room : {int64_t{0}, needed - 4096, needed - 1}) {
    SCOPED_TRACE(room);
    prepare();
    platform::LimitAvailableBytes(room);
    const ApplyResult r = Apply({container, target});
    EXPECT_EQ(r.exitCode, ExitRunFailed);
    if (room == needed - 1) {
      EXPECT_EQ(r.err, noRoom) << "the temp folder's share counts on the same disk";
    }
    EXPECT_NE(r.err.find("not enough free disk space"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Tests Ok"), std::string::npos) << r.out;
    EXPECT_EQ(Get("first.txt"), V1) << "nothing is changed";
    EXPECT_EQ(Get("chain.txt"), V0);
    EXPECT_FALSE(Get("big.bin"));
  }
  // A target that a search found is checked too (its test pass was quiet).
  prepare();
  platform::LimitAvailableBytes(needed - 1);
  ApplyResult r = Apply({"--yes", container, dir.Path()});
  EXPECT_EQ(r.exitCode, ExitRunFailed);
  EXPECT_NE(r.err.find(noRoom), std::string::npos) << r.err;
  EXPECT_EQ(Get("first.txt"), V1);

  prepare();
  platform::LimitAvailableBytes(needed);
  r = Apply({container, target});
  EXPECT_EQ(r.exitCode, ExitApplied) << r.err;
  EXPECT_EQ(Get("chain.txt"), V2);
  EXPECT_TRUE(Get("big.bin"));
}

}  // namespace
}  // namespace vemtra::test
