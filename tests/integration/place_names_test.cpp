// Every place a container names must be one the target's system can create,
// named by no other entry and by none of the applier's own files; the test
// pass refuses the container before anything changes. Natively the POSIX
// rules apply; the same table runs under Wine with the Windows backend,
// where the Windows rules do.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/console_applier.h"
#include "platform/file_system.h"
#include "tests/integration/apply_fixture.h"

namespace vemtra::test {
namespace {

constexpr const char* V1 = "version one of the file, with a common end";
constexpr const char* V2 = "version two of the file, with a common end";

#ifdef _WIN32
constexpr bool OnWindows = true;
#else
constexpr bool OnWindows = false;
#endif

enum class Outcome { Applied, Corrupted, TooLong };

struct PlaceNamesTest : ApplyFixture {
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
      entries.push_back(builder::EmbeddedEntrySpec(names[i], SampleDosTime(), ByteString(1, 'a' + i)));
    WriteDirectory(entries);
    const ApplyResult r = Apply({container, target});
    if (expected == Outcome::Applied) {
      EXPECT_EQ(r.exitCode, ExitApplied) << r.out << r.err;
      EXPECT_EQ(Get("first.txt"), V2);
      return;
    }
    EXPECT_EQ(r.exitCode, ExitRunFailed) << r.out << r.err;
    const std::string message = expected == Outcome::Corrupted
                                    ? "Error, patch is corrupted!"
                                    : "\": its path would be longer than Windows allows (259 characters)!";
    EXPECT_NE((r.out + r.err).find(message), std::string::npos) << r.out << r.err;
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
      {{longName}, OnWindows ? Outcome::TooLong : Outcome::Applied},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& name : c.names) what += "\"" + name + "\" ";
    SCOPED_TRACE(what);
    Check(c.names, c.outcome);
  }
}

}  // namespace
}  // namespace vemtra::test
