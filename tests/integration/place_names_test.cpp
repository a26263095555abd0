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
    layout.BackupFolderName = "backup";
    layout.Entries = std::move(entries);
    Write(layout);
  }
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
