// The fault walk: every native call of a whole run fails once, in turn, with
// each of the system codes of the seam, over a directory patch and a
// single-file patch; after each run nothing is lost, the rerun ends new, and
// the run said what the catalogue says for that failure. The crash walk,
// which ends the process at each call, is crash_walk.sh with its own step
// program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <tuple>

#include "app/console_applier.h"
#include "messages/catalogue.h"
#include "platform/fault_injection.h"
#include "platform/io_error.h"
#include "tests/integration/walk_scenario.h"
#include "tests/support/temp_dir.h"

namespace vemtra::test {
namespace {

using platform::NativeCall;

// What a run reported: "ok" (exit 0), "message N" (the catalogue's), "internal
// N", "lock held", "lock failed", or the first line of anything else.
std::string Reported(const WalkScenario::Outcome& outcome) {
  if (outcome.ExitCode == ExitApplied) return "ok";
  const std::string& text = outcome.Errors;
  // The message shown last: a question (message 29) may come before it.
  std::string found;
  std::ptrdiff_t at = -1;
  const auto consider = [&](const std::regex& pattern, const std::string& name) {
    for (auto m = std::sregex_iterator(text.begin(), text.end(), pattern); m != std::sregex_iterator(); ++m)
      if (m->position() > at) {
        at = m->position();
        found = name;
      }
  };
  static const std::vector<std::pair<std::regex, std::string>> patterns = [] {
    std::vector<std::pair<std::regex, std::string>> list;
    for (int id = 0; id < MessageCount; ++id) {
      std::string expression;
      const std::string_view templ = CatalogueText(static_cast<MessageId>(id));
      for (size_t i = 0; i < templ.size(); ++i) {
        const char c = templ[i];
        if (c == ContinuationMark) continue;
        if (c == '%' && i + 1 < templ.size() &&
            std::string_view("npms").find(templ[i + 1]) != std::string::npos) {
          expression += templ[++i] == 'n' ? "\n" : "[^\n]*";
        } else if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string::npos) {
          expression += std::string("\\") + c;
        } else {
          expression += c;
        }
      }
      if (!expression.empty() && expression.find_first_not_of(" ") != std::string::npos)
        list.emplace_back(std::regex(expression), "message " + std::to_string(id));
    }
    list.emplace_back(std::regex("another patch is being applied to"), "lock held");
    list.emplace_back(std::regex("cannot create the lock file"), "lock failed");
    return list;
  }();
  for (const auto& [pattern, name] : patterns) consider(pattern, name);
  static const std::regex internal("Internal error occured! \\(code ([0-9]+)\\)!");
  std::smatch m;
  if (std::regex_search(text, m, internal) && m.position() > at) return "internal " + m[1].str();
  if (!found.empty()) return found;
  return "other: " + text.substr(0, text.find('\n'));
}

// How the code paths tell a system refusal apart: the rest of them report
// every code alike.
enum class CodeClass { Other, AccessRefused, NameTaken, Interrupted };

CodeClass ClassOf(int code) {
  if (platform::IsAccessRefusedError(code)) return CodeClass::AccessRefused;
  if (platform::IsNameTakenError(code)) return CodeClass::NameTaken;
  // Met by calls the backend makes again, unlike a flush of a file's data.
  if (!platform::FaultApplies(code, NativeCall::Sync)) return CodeClass::Interrupted;
  return CodeClass::Other;
}

// What a failed call of a kind reports with an input/output error (the
// generic failure), by the step it failed: each kind's possible messages.
// Natively and on Windows alike.
const std::map<NativeCall, std::vector<std::string>>& GenericReports() {
  static const std::map<NativeCall, std::vector<std::string>> reports = {
      // The flushed file's close, the spool's (which cannot be read back then).
      {NativeCall::Close, {"ok", "message 9", "internal 98"}},
      // The backup folder, without which the move into it fails.
      {NativeCall::CreateFolder, {"ok", "message 32"}},
      // The second step of a move on POSIX (a link, then the old name's removal).
      {NativeCall::Delete, {"ok", "message 11", "message 32"}},
      {NativeCall::DeleteFolder, {"ok"}},
      {NativeCall::FlushFolder, {"ok"}},
      // Free space untold: the run goes on unchecked.
      {NativeCall::FreeSpace, {"ok"}},
      // The new file's beside its place, without which it is not made (9
      // embedded, 11 patched); the journal's files at the run's end, which
      // keep the lock file then.
      {NativeCall::Identity, {"ok", "message 9", "message 11"}},
      {NativeCall::ListFolder, {"ok"}},
      // The flush of a whole file system: each file is then flushed by itself.
      {NativeCall::SyncFileSystem, {"ok"}},
      {NativeCall::Lock, {"lock failed", "ok"}},
      // The container (14), the lock file, the new file beside its place (9
      // embedded, 11 patched), the spool opened again, the old file.
      {NativeCall::Open,
       {"ok", "lock failed", "message 9", "message 11", "message 14", "internal 98", "message 6"}},
      // The container (13; 98 the spool), the old file in the test pass (18;
      // 17 after the search's question).
      {NativeCall::Read, {"ok", "internal 98", "message 13", "message 17", "message 18"}},
      // Into the backup folder (32), into the place (11).
      {NativeCall::Rename, {"message 32", "message 11"}},
      {NativeCall::SetAttributes, {"message 9"}},
      {NativeCall::SetTime, {"message 9"}},
      // The container (13; 98 the spool), the old file (18), the lock file on
      // Windows (whose journal's end it is).
      {NativeCall::Size, {"ok", "lock failed", "internal 98", "message 13", "message 18"}},
      {NativeCall::Sync, {"message 9"}},
      // The spool (35), a patched file (1), an embedded one (9); the journal's
      // record of a new file beside its place, in the lock file (9 embedded,
      // 11 patched).
      {NativeCall::Write, {"internal 35", "message 1", "message 9", "message 11"}},
  };
  return reports;
}

// Where a code is told apart, what the run reports instead of the generic
// report of the same call; everywhere else it reports just that.
struct Expectation {
  CodeClass codeClass;
  NativeCall call;      // Count: any
  std::string generic;  // empty: any
  std::vector<std::string> reported;
  const char* why;
};
const Expectation Expectations[] = {
    {CodeClass::Interrupted, NativeCall::Count, "", {"ok"}, "an interrupted call is made again"},
#ifdef _WIN32
    // The new files of a pass are opened again there for their flush, an
    // open that fails like any other (no system gives a taken name there).
    {CodeClass::NameTaken,
     NativeCall::Open,
     "message 9",
     {"ok", "message 9"},
     "a beside name taken: the next is tried; a new file opened again for its flush"},
#else
    {CodeClass::NameTaken, NativeCall::Open, "message 9", {"ok"}, "a beside name taken: the next is tried"},
#endif
    {CodeClass::NameTaken, NativeCall::Open, "message 11", {"ok"}, "a beside name taken: the next is tried"},
    {CodeClass::AccessRefused,
     NativeCall::Open,
     "ok",
     {"ok", "message 32"},
     "an old file refused is message 32; the opens that only look go on"},
    {CodeClass::AccessRefused,
     NativeCall::Open,
     "lock failed",
     {"ok"},
     "a lock file that cannot be written is locked through a read-only open"},
    {CodeClass::AccessRefused,
     NativeCall::Lock,
     "lock failed",
     {"lock held", "ok"},
     "a lock file held without sharing is another patch at work; one refused, a folder that cannot be "
     "written (the run goes on without the lock)"},
};

std::vector<std::string> ExpectedReports(int code, NativeCall call, const std::string& generic) {
  const CodeClass codeClass = ClassOf(code);
  for (const Expectation& e : Expectations)
    if (e.codeClass == codeClass && (e.call == NativeCall::Count || e.call == call) &&
        (e.generic.empty() || e.generic == generic))
      return e.reported;
  return {generic};
}

// Every call, or every VEMTRA_WALK_STRIDE-th where the environment (or, in a
// slow build, the build) says so: each code from its own first call, so that
// together they cover every call.
int64_t Stride() {
  static const int64_t stride = [] {
    const char* text = std::getenv("VEMTRA_WALK_STRIDE");
    const int64_t given = text ? std::strtoll(text, nullptr, 10) : 0;
#ifdef VEMTRA_WALK_STRIDE
    return given > 0 ? given : VEMTRA_WALK_STRIDE;
#else
    return given > 0 ? given : 1;
#endif
  }();
  return stride;
}

struct WalkCode {
  const char* name;
  int code;
  int64_t first;  // the first call it fails
};

std::vector<WalkCode> WalkCodes() {
  std::vector<WalkCode> codes;
  for (const platform::FaultCode& c : platform::FaultCodes())
    codes.push_back({c.Name, c.Code, static_cast<int64_t>(codes.size()) % Stride() + 1});
  return codes;
}

// The generic report of call n, in a run whose call n fails with an
// input/output error: asked once per process and call.
std::string GenericReport(const WalkScenario& walk, bool singleFile, int64_t n) {
  static std::map<std::pair<bool, int64_t>, std::string> known;
  const auto it = known.find({singleFile, n});
  if (it != known.end()) return it->second;
  walk.Prepare();
  platform::FailNativeCall(n);
  const std::string report = Reported(walk.ApplyTelling());
  platform::ClearFaults();
  return known[{singleFile, n}] = report;
}

// What a run showed: its exit code, output lines and messages.
std::string Transcript(const WalkScenario& walk, const WalkScenario::Outcome& outcome) {
  return "exit code " + std::to_string(outcome.ExitCode) + "\n--- stdout\n" + walk.Anonymous(outcome.Output) +
         "--- stderr\n" + walk.Anonymous(outcome.Errors);
}

// Where VEMTRA_WALK_TRANSCRIPT names a folder, each walk writes every run it
// made there as it went (NAME.txt), so that two builds' walks can be compared.
void WriteTranscript(const std::string& name, const std::string& text) {
  const char* folder = std::getenv("VEMTRA_WALK_TRANSCRIPT");
  if (!folder || !*folder) return;
  std::ofstream(std::string(folder) + "/" + name + ".txt", std::ios::binary) << text;
}

class FaultWalk : public ::testing::TestWithParam<std::tuple<bool, WalkCode>> {};

TEST_P(FaultWalk, EachCallFailsInTurn) {
  const auto& [singleFile, walkCode] = GetParam();
  const TempDir dir;
  const WalkScenario walk(dir / "walk", singleFile);
  walk.Prepare();
  platform::FailNativeCall(0);
  ASSERT_EQ(walk.Apply(), ExitApplied);
  const int64_t total = platform::NativeCallsCounted();
  const std::vector<NativeCall> calls = platform::NativeCallsMade();
  platform::ClearFaults();
  ASSERT_GT(total, 20) << "every native call is counted";

  const auto start = std::chrono::steady_clock::now();
  std::map<std::string, int> reports;
  std::string transcript;
  int64_t walked = 0;
  const int code = walkCode.code;
  for (int64_t n = walkCode.first; n <= total; n += Stride()) {
    const NativeCall call = calls[static_cast<size_t>(n - 1)];
    if (!platform::FaultApplies(code, call)) continue;
    ++walked;
    const std::string generic = GenericReport(walk, singleFile, n);
    walk.Prepare();
    platform::FailNativeCall(n, code);
    const WalkScenario::Outcome outcome = walk.ApplyTelling();
    const NativeCall failed = platform::FailedNativeCall();
    platform::ClearFaults();
    const std::string what = platform::NativeCallName(failed);
    const std::string reported = Reported(outcome);
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total) + " (" + what +
                 ") failed with " + walkCode.name + ", " + walk.Describe(outcome.ExitCode) + ": " +
                 outcome.Errors);
    ASSERT_EQ(failed, call) << "a run makes the same calls each time";
    ++reports[what + " " + reported];
    transcript += "call " + std::to_string(n) + " (" + what + "): " + Transcript(walk, outcome);

    const std::vector<std::string>& genericReports = GenericReports().at(call);
    EXPECT_NE(std::find(genericReports.begin(), genericReports.end(), generic), genericReports.end())
        << "a failed " << what << " reported " << generic << " with an input/output error";
    const std::vector<std::string> expected = ExpectedReports(code, call, generic);
    EXPECT_NE(std::find(expected.begin(), expected.end(), reported), expected.end())
        << "reported " << reported << " where " << ::testing::PrintToString(expected) << " is due ("
        << generic << " with an input/output error)";
    // The reason shown is the system's text of this code, never another's.
    for (const platform::FaultCode& other : platform::FaultCodes())
      if (other.Code != code) {
        EXPECT_EQ(outcome.Errors.find(": " + platform::SystemErrorText(other.Code)), std::string::npos)
            << "the reason of " << other.Name;
      }
    if (reported == "ok") {
      EXPECT_EQ(walk.NewVersionsApplied(), std::vector<std::string>{});
    } else {
      EXPECT_TRUE(outcome.ExitCode == ExitRunFailed || outcome.ExitCode == ExitUnusableContainer);
    }
    EXPECT_EQ(walk.OldVersionsKept(), std::vector<std::string>{});
    // A file whose deletion failed stays where it is, in the temp folder or beside its place: the
    // one file a run cannot clean up (with the run's temp folder it was in). Nothing else is left.
    const std::vector<std::string> besideLeft = walk.NewFilesLeft();
    const size_t deletionsFailed = failed == NativeCall::Delete || failed == NativeCall::DeleteFolder;
    EXPECT_LE(walk.TempFilesLeft().size() + besideLeft.size(), deletionsFailed)
        << ::testing::PrintToString(walk.TempLeft()) << ::testing::PrintToString(besideLeft);

    const WalkScenario::Outcome rerun = walk.ApplyTelling();
    transcript += "rerun: " + Transcript(walk, rerun);
    EXPECT_EQ(rerun.ExitCode, ExitApplied) << "the rerun";
    EXPECT_EQ(walk.NewVersionsApplied(), std::vector<std::string>{}) << "after the rerun";
    // The rerun removes what a run before it left in the temp folder and beside the places (the
    // journal in the lock file names those), and leaves nothing of its own.
    EXPECT_EQ(walk.TempLeft(), std::vector<std::string>{}) << "the temp folder after the rerun";
    EXPECT_EQ(walk.NewFilesLeft(), std::vector<std::string>{}) << "beside the places after the rerun";
    if (HasFailure()) break;  // one fault reported, not the same one at every later call
  }
  EXPECT_GT(walked, 0);
  WriteTranscript(std::string(singleFile ? "single-file-" : "directory-") + walkCode.name, transcript);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string summary;
  for (const auto& [what, runs] : reports) summary += "; " + what + " " + std::to_string(runs);
  std::printf(
      "%s patch, %s: %lld native calls, %lld failed (every %lld from call %lld) in %.2f s: by call and report%s\n",
      singleFile ? "single-file" : "directory", walkCode.name, static_cast<long long>(total),
      static_cast<long long>(walked), static_cast<long long>(Stride()),
      static_cast<long long>(walkCode.first), seconds, summary.c_str());
}

// The flushes of a whole run: each new file's data once before its first
// move, and each folder that a move changed once, after the pass's last move.
// Every new file is flushed before the pass's first move, all of them
// together: on Linux one flush of the file system that holds them (the
// scenario's files share one), elsewhere one flush per file; a single file by
// itself. Each folder that gained or lost a name is flushed once, after the
// pass's last move.
TEST(FlushPolicy, NewFilesFlushedTogetherBeforeTheirMovesAndEachFolderAtTheEnd) {
  struct Case {
    bool singleFile;
    int newFiles, movesPerFile, changedFolders;
  };
#ifdef __linux__
  constexpr bool fileSystemFlush = true;
#else
  constexpr bool fileSystemFlush = false;
#endif
  // Directory: a.txt, sub\b.bin, sub\deep\c.txt and the embedded sub\emb.txt, each
  // moved to the backup folder and then replaced: three folders and their three
  // backup folders. Single file: one move over the old file, in one folder.
  for (const Case c : {Case{false, 4, 2, 6}, Case{true, 1, 1, 1}}) {
    SCOPED_TRACE(c.singleFile ? "single file" : "directory");
    const TempDir dir;
    const WalkScenario walk(dir / "walk", c.singleFile);
    walk.Prepare();
    platform::FailNativeCall(0);
    ASSERT_EQ(walk.Apply(), ExitApplied);
    const std::vector<NativeCall> calls = platform::NativeCallsMade();
    platform::ClearFaults();
    ASSERT_EQ(walk.NewVersionsApplied(), std::vector<std::string>{});

    int syncs = 0, fileSystemSyncs = 0, moves = 0, folderFlushes = 0;
    for (const NativeCall call : calls) {
      if (call == NativeCall::Sync || call == NativeCall::SyncFileSystem) {
        EXPECT_EQ(moves, 0) << "a flush of a new file after a move";
      }
      if (call == NativeCall::Sync) ++syncs;
      if (call == NativeCall::SyncFileSystem) ++fileSystemSyncs;
      if (call == NativeCall::Rename) {
        ++moves;
        EXPECT_EQ(folderFlushes, 0) << "a folder flushed before the pass's last move";
      }
      if (call == NativeCall::FlushFolder) ++folderFlushes;
    }
    const bool together = fileSystemFlush && c.newFiles > 1;
    EXPECT_EQ(syncs, together ? 0 : c.newFiles);
    EXPECT_EQ(fileSystemSyncs, together ? 1 : 0);
    EXPECT_EQ(moves, c.newFiles * c.movesPerFile);
    EXPECT_EQ(folderFlushes, c.changedFolders);
  }
}

INSTANTIATE_TEST_SUITE_P(Patches, FaultWalk,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(WalkCodes())),
                         [](const ::testing::TestParamInfo<std::tuple<bool, WalkCode>>& info) {
                           return std::string(std::get<0>(info.param) ? "SingleFile_" : "Directory_") +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace vemtra::test
