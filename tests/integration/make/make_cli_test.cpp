// vemtra-make's answers to bad inputs, its summary and inspect.
#include "builder/make/make_cli.h"

#include <gtest/gtest.h>

#include "builder/build_error.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <thread>

#include "builder/make/patch_builder.h"
#include "engine/crc32.h"
#include "messages/errors.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "tests/integration/make/make_fixture.h"
#include "tests/support/applier_image.h"
#include "tests/support/environment.h"

namespace vemtra::test {
namespace {

using builder::MakeExitInput;
using builder::MakeExitOk;
using builder::MakeExitUsage;

const uint32_t Time = DosTime(2021, 6, 1, 12, 0, 0);
// The system's code for a path through a folder that does not exist.
#ifdef _WIN32
constexpr int NoFolderError = 3;  // ERROR_PATH_NOT_FOUND
#else
constexpr int NoFolderError = ENOENT;
#endif

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string FileText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

uint32_t Crc(const std::string& bytes) {
  return CrcUpdate(bytes.data(), static_cast<int32_t>(bytes.size()), CrcStartValue);
}

struct MakeCliTest : MakeFixture {
  const std::string output = dir / "out.vpt";
  const Tree older = {{"a.txt", {"the old a, long enough to share something", Time}},
                      {"sub\\b.txt", {"the old b", Time}}};
  const Tree newer = {{"a.txt", {"the new a, long enough to share something", Time}},
                      {"sub\\b.txt", {"the new b", Time}}};

  void ExpectRefused(const RunResult& run, int code, const std::string& text, const std::string& what) {
    EXPECT_EQ(run.exitCode, code) << what << "\n" << run.err;
    EXPECT_NE(run.err.find(text), std::string::npos)
        << what << "\n  got: " << run.err << "  expected: " << text;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what << ": one line\n" << run.err;
    EXPECT_TRUE(run.err.starts_with("vemtra-make: ")) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_FALSE(platform::FileExists(output)) << what << ": no output left";
    EXPECT_FALSE(platform::FileExists(builder::PartialOutputPath(output)))
        << what << ": no partial output left";
  }
};

TEST_F(MakeCliTest, RefusesBadInputsWithOneLine) {
  const std::string v1 = dir / "v1", v2 = dir / "v2";
  WriteTree(v1, older);
  WriteTree(v2, newer);
  const std::string euroText = dir / "creator.txt";
  WriteFile(euroText, "Update 2.0\nfor everyone\nonly 5 \xE2\x82\xAC");

  // Trees set up per case: a folder and what to put in it.
  const struct {
    const char* name;
    Tree tree;
  } trees[] = {
      {"backup", {{"a.txt", {"z", Time}}, {"Backup\\a.txt", {"z", Time}}}},
      // What an applier killed in NEW left there.
      {"lock", {{"a.txt", {"z", Time}}, {".Vemtra-Lock", {"", Time}}}},
      {"beside", {{"a.txt", {"z", Time}}, {"sub\\a.txt.vemtra-new-3", {"", Time}}}},
  // Names that only a POSIX host's folders hold.
#ifndef _WIN32
      {"case", {{"Read.me", {"x", Time}}, {"READ.ME", {"y", Time}}}},
      {"colon", {{"a:b.txt", {"z", Time}}}},
      {"con", {{"CON", {"z", Time}}}},
      {"conin", {{"sub\\conin$.log", {"z", Time}}}},
      {"short", {{"PROGRA~1\\a.txt", {"z", Time}}}},
      {"file and folder", {{"Sub", {"x", Time}}, {"sub\\a.txt", {"y", Time}}}},
      {"nul.txt", {{"nul.txt", {"z", Time}}}},
      {"com9", {{"sub\\Com9.log.1", {"z", Time}}}},
      {"lpt1", {{"lpt1 .txt", {"z", Time}}}},
      {"dot", {{"sub.\\a.txt", {"z", Time}}}},
      {"space", {{"a.txt ", {"z", Time}}}},
#endif
  };
  for (const auto& t : trees) WriteTree(dir / t.name, t.tree);
  // A sparse file of 2 GiB and one byte.
  const std::string big = dir / "big";
  WriteTree(big, {{"a.txt", {"small", Time}}});
  {
    platform::File file;
    ASSERT_TRUE(file.Open(PathIn(big, "huge.bin"), platform::OpenMode::CreateTruncate));
    file.Seek(int64_t{1} << 31);
    file.Write("!", 1);
    file.Close();
    ASSERT_EQ(file.TakeError(), 0);
  }
  const std::string linked = dir / "linked";
  WriteTree(linked, newer);
  const bool hasLink = MakeLink(PathIn(v2, "a.txt"), PathIn(linked, "link.txt"));
  const std::string copy = dir / "copy";
  WriteTree(copy, newer);
  const std::string file = dir / "single.txt";
  WriteFile(file, "a single file");

  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"missing folder", {dir / "nothere", v2}, "\"" + (dir / "nothere") + "\" does not exist"},
      {"NEW given as OLD", {v2, v1, v2 + "/"}, "NEW \"" + v2 + "/\" is also given as OLD \"" + v2 + "\""},
      {"OLD equal to NEW",
       {v1, copy, v2},
       "OLD \"" + copy + "\" is the same as NEW: there is nothing to patch"},
      {"file over 2 GiB",
       {v1, big},
       "\"" + PathIn(big, "huge.bin") + "\" is 2147483649 bytes; a patch holds files below 2 GiB"},
      {"creator text",
       {"--creator-text", euroText, v1, v2},
       "\"" + euroText +
           "\": creator text: U+20AC '\xE2\x82\xAC' in line 3, column 8 has no place in code page 437"},
      {"missing creator text", {"--creator-text", dir / "none.txt", v1, v2}, "cannot read the creator text"},
      {"file in the backup folder", {v1, dir / "backup"}, "lies inside the backup folder \"backup\""},
      {"the applier's lock file",
       {v1, dir / "lock"},
       "has the part \".Vemtra-Lock\", a name the applier keeps for its own files"},
      {"a file the applier left beside its place",
       {v1, dir / "beside"},
       "has the part \"a.txt.vemtra-new-3\", a name the applier keeps"},
#ifndef _WIN32
      {"names alike but for case", {v1, dir / "case"}, "\"READ.ME\" and \"Read.me\" differ only in case"},
      {"name Windows cannot hold", {v1, dir / "colon"}, "holds ':', which Windows names cannot hold"},
      {"device name", {v1, dir / "con"}, "has the part \"CON\", a device name on Windows"},
      {"device name with an extension", {v1, dir / "nul.txt"}, "has the part \"nul.txt\", a device name"},
      {"console device", {v1, dir / "conin"}, "has the part \"conin$.log\", a device name"},
      {"short name form", {v1, dir / "short"}, "has the part \"PROGRA~1\", the form of a short (8.3) name"},
      {"a file and a folder alike but for case",
       {v1, dir / "file and folder"},
       "\"Sub\" and \"sub\\a.txt\" differ only in case; Windows would see a file and a folder of one name"},
      {"device name in a folder", {v1, dir / "com9"}, "has the part \"Com9.log.1\", a device name"},
      {"device name and a space", {v1, dir / "lpt1"}, "has the part \"lpt1 .txt\", a device name"},
      {"folder name ending in a dot", {v1, dir / "dot"}, "has a part that ends in a dot or space"},
      {"name ending in a space", {v1, dir / "space"}, "has a part that ends in a dot or space"},
#endif
      {"folder and file", {file, v2}, "\"" + file + "\" is a file but NEW \"" + v2 + "\" is a folder"},
      {"--exclude of no file",
       {"--exclude", "c.txt:1:2", v1, v2},
       "--exclude names \"c.txt\", which is no file of NEW"},
      {"--exclude past the end",
       {"--exclude", "sub/b.txt:100:2", v1, v2},
       "--exclude starts at 100, past the end of"},
      {"--exclude of a whole file",
       {"--embed", "a.txt", "--exclude", "a.txt:1:2", v1, v2},
       "which is carried whole"},
      {"--embed of a single file", {"--embed", "*", file, v2 + "/a.txt"}, "--embed needs folders"},
      {"--exclude past the end of a file",
       {"--exclude", "sub/b.txt:0:400", v1, v2},
       "--exclude \"sub\\b.txt:0:400\" ends at byte 400, past the end of \"" + PathIn(v1, "sub\\b.txt") +
           "\", which is 9 bytes long"},
      {"stub that is a text file",
       {"--stub", euroText, v1, v2},
       "the stub \"" + euroText + "\" is no applier of Vemtra's: a text file"},
      {"output in a missing folder",
       {v1, v2, "-o", dir / "none/out.vpt"},
       "cannot create \"" + (dir / "none/out.vpt") + "\": " + platform::SystemErrorText(NoFolderError)},
      {"stub that is missing",
       {"--stub", dir / "nostub", v1, v2},
       "the stub \"" + (dir / "nostub") + "\" is no file"},
      {"named applier that is missing",
       {"--stub", "win32", v1, v2},
       "--stub win32: the 32-bit Windows applier is missing"},
      {"output that is a folder", {v1, v2, "-o", dir / "backup"}, "is a folder"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "-o") == args.end()) args.insert(args.end(), {"-o", output});
    ExpectRefused(RunMake(args), MakeExitInput, c.error, c.what);
  }
  if (hasLink)  // not under Wine
    ExpectRefused(
        RunMake({v1, linked, "-o", output}), MakeExitInput,
        "\"" + PathIn(linked, "link.txt") + "\" is a symbolic link (--follow-symlinks follows links)",
        "symbolic link");
  ExpectRefused(RunMake({v1, v2}), MakeExitUsage, "-o OUTPUT is missing (vemtra-make --help shows the usage)",
                "usage");
  ExpectRefused(RunMake({"inspect", v1 + "/a.txt"}), MakeExitInput, "unreadable or not a patchfile.",
                "inspect of no patch");
}

// -o NEW/a.txt replaced that file with the patch, and -o NEW/p.vpt was
// carried into the next build of NEW.
TEST_F(MakeCliTest, NeverWritesInsideItsInputs) {
  const std::string v1 = dir / "v1", v2 = dir / "v2";
  WriteTree(v1, older);
  WriteTree(v2, newer);
  const std::string oldFile = dir / "old.bin", newFile = dir / "new.bin",
                    partInput = dir / "p.vpt.vemtra-part";
  WriteFile(oldFile, "the old single file");
  WriteFile(newFile, "the new single file");
  WriteFile(partInput, "an input named like a part file");
  const bool hasLinks = MakeLink(v2, dir / "to-v2", true) && MakeLink(PathIn(v2, "a.txt"), dir / "to-a.txt");
  const std::string sep(1, platform::NativeSeparator());
  const std::string inV2 = "lies inside the input folder \"" + v2 + "\"";

  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"-o a file of NEW",
       {v1, v2, "-o", PathIn(v2, "a.txt")},
       "the output \"" + PathIn(v2, "a.txt") + "\" " + inV2},
      {"-o a file of OLD",
       {v1, v2, "-o", PathIn(v1, "sub\\b.txt")},
       "lies inside the input folder \"" + v1 + "\""},
      {"-o a new name in NEW", {v1, v2, "-o", PathIn(v2, "p.vpt")}, inV2},
      {"-o a new name deeper in NEW", {v1, v2, "-o", PathIn(v2, "sub\\p.vpt")}, inV2},
      {"-o through \"..\"", {v1, v2, "-o", PathIn(v2, "sub\\..\\p.vpt")}, inV2},
      {"-o NEW's own folder path", {v1, v2 + sep, "-o", v2 + sep + "p.vpt"}, "lies inside the input folder"},
      {"-o the single NEW file",
       {oldFile, newFile, "-o", newFile},
       "the output \"" + newFile + "\" is the input"},
      {"-o the single OLD file", {oldFile, newFile, "-o", oldFile}, "is the input \"" + oldFile + "\""},
      {"the part file is an input",
       {partInput, newFile, "-o", dir / "p.vpt"},
       "the output's part file \"" + partInput + "\" is the input"},
#ifdef _WIN32
      {"-o NEW in other letters", {v1, v2, "-o", dir / "V2\\P.VPT"}, "lies inside the input folder"},
#endif
  };
  for (const auto& c : cases) ExpectRefused(RunMake(c.args), MakeExitInput, c.error, c.what);
  if (hasLinks) {  // not under Wine
    ExpectRefused(RunMake({v1, v2, "-o", PathIn(dir / "to-v2", "p.vpt")}), MakeExitInput, inV2,
                  "a link to NEW");
    ExpectRefused(RunMake({v1, v2, "-o", dir / "to-a.txt"}), MakeExitInput, inV2, "a link to a file of NEW");
  }
  EXPECT_EQ(ReadTree(v1), older);
  EXPECT_EQ(ReadTree(v2), newer);
  EXPECT_EQ(ReadFile(newFile), Bytes("the new single file"));
  EXPECT_EQ(ReadFile(partInput), Bytes("an input named like a part file"));

  // Beside the inputs is where a patch belongs.
  const RunResult made = RunMake({v1, v2, "-o", output});
  EXPECT_EQ(made.exitCode, MakeExitOk) << made.err;
}

// A folder that cannot be listed went into the patch as an empty one.
TEST_F(MakeCliTest, RefusesWhatItCannotRead) {
  const std::string v1 = dir / "v1", v2 = dir / "v2";
  WriteTree(v1, older);
  Tree withFolder = newer;
  withFolder["locked\\c.txt"] = {"in a folder of its own", Time};
  WriteTree(v2, withFolder);
  const struct {
    const char* what;
    std::string path;
    std::string error;
  } cases[] = {
  // Windows has no folder that its owner cannot list (ScopedRefusedFile holds files only).
#ifndef _WIN32
      {"folder in NEW", PathIn(v2, "locked"), "cannot read the folder \"" + PathIn(v2, "locked") + "\""},
      {"folder in OLD", PathIn(v1, "sub"), "cannot read the folder \"" + PathIn(v1, "sub") + "\""},
#endif
      {"file in NEW", PathIn(v2, "a.txt"), "cannot read \"" + PathIn(v2, "a.txt") + "\""},
  };
  for (const auto& c : cases) {
    const ScopedRefusedFile refused(c.path);
    ExpectRefused(RunMake({v1, v2, "-o", output}), MakeExitInput, c.error, c.what);
  }
  const RunResult made = RunMake({v1, v2, "-o", output});
  EXPECT_EQ(made.exitCode, MakeExitOk) << "readable again\n" << made.err;
}

// A delta's positions span the old file and the new one: a pair of 1.9 GiB
// files failed after 20 s of work as an internal error.
TEST_F(MakeCliTest, RefusesDeltasTheFormatCannotHold) {
  constexpr int64_t Size = 1900 * (int64_t{1} << 20);
  const std::string v1 = dir / "v1", v2 = dir / "v2";
  const auto sparse = [](const std::string& path, int64_t size) {
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::OpenMode::CreateTruncate));
    file.Seek(size - 1);
    file.Write("!", 1);
    file.Close();
    ASSERT_EQ(file.TakeError(), 0);
  };
  WriteTree(v1, {{"small.txt", {"the old small file", Time}}});
  WriteTree(v2, {{"small.txt", {"the new small file", Time}}});
  sparse(PathIn(v1, "data.bin"), Size);
  sparse(PathIn(v2, "data.bin"), Size + 1);
  const std::string refusal = "\"" + PathIn(v1, "data.bin") + "\" and \"" + PathIn(v2, "data.bin") +
                              "\" are " + std::to_string(2 * Size + 1) +
                              " bytes together; a delta joins two files below 2 GiB";
  ExpectRefused(RunMake({v1, v2, "-o", output}), MakeExitInput, refusal, "sizes that tell the pair");
  // Told by the sizes, the pair is refused when the versions are paired,
  // before any file is read.
  const std::vector<builder::ScannedVersion> olderScan = {builder::ScanVersion(v1, false)};
  try {
    builder::PairVersions(olderScan, builder::ScanVersion(v2, false), builder::MakeOptions{});
    ADD_FAILURE() << "paired";
  } catch (const builder::BuildError& e) {
    EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << std::string(e.what());
  }

  // Of equal sizes, the files may be equal and need no delta: only their
  // checksums tell, and the pair is refused then, before anything is
  // encoded. The sizes are the plan's, so no gigabytes are read.
  builder::PatchPlan plan;
  plan.DirectoryMode = false;
  plan.OlderRoots = {PathIn(v1, "small.txt")};
  plan.SameNames = {true};
  builder::EntryPlan entry;
  entry.Name = "small.txt";
  entry.NewPath = PathIn(v2, "small.txt");
  entry.NewSize = Size;
  entry.Older = {{0, "small.txt", PathIn(v1, "small.txt"), Size}};
  plan.Entries = {entry};
  builder::PatchSettings settings;
  settings.Encode = [](std::span<const uint8_t>, std::span<const uint8_t>) -> builder::EncodedDelta {
    ADD_FAILURE() << "a delta was encoded";
    throw std::logic_error("encoded");
  };
  try {
    builder::BuildPatch(plan, settings, output);
    ADD_FAILURE() << "built";
  } catch (const builder::BuildError& e) {
    EXPECT_NE(std::string(e.what()).find(" are " + std::to_string(2 * Size) + " bytes together"),
              std::string::npos)
        << std::string(e.what());
  }
  EXPECT_FALSE(platform::FileExists(output));
  EXPECT_FALSE(platform::FileExists(builder::PartialOutputPath(output)));
}

// A file written while it is read, where its checksums cannot see it:
// inside its --exclude range. Without the stamps it went into the patch.
TEST_F(MakeCliTest, RefusesAFileWrittenWhileItIsRead) {
  constexpr size_t Size = 32 << 20;  // read for many ticks of the file system's clock
  const std::string v1 = dir / "v1", v2 = dir / "v2";
  WriteTree(v1, {{"data.bin", {std::string(Size, 'a'), Time}}});
  WriteTree(v2, {{"data.bin", {std::string(Size - 1, 'a') + "b", Time}}});
  const std::string path = PathIn(v2, "data.bin");
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::OpenMode::ReadWrite));
    for (uint8_t value = 0; !stop; ++value) {
      file.Seek(100);
      file.Write(&value, 1);
      file.Flush();
    }
  });
  const RunResult made = RunMake({"--exclude", "data.bin:0:4096", v1, v2, "-o", output});
  stop = true;
  writer.join();
  ExpectRefused(made, MakeExitInput, "\"" + path + "\" changed while it was read", "written while read");
}

TEST_F(MakeCliTest, MoreVersionsThanAPatchHolds) {
  std::vector<std::string> args;
  for (int v = 0; v <= format::MaxSourceVariants + 1; ++v) {
    std::string name = "v";  // appended, not "v" + ...: GCC 12 warns falsely on that
    name += std::to_string(v) + ".txt";
    args.push_back(dir / name);
    WriteFile(args.back(), "version " + std::to_string(v));
  }
  args.insert(args.end(), {"-o", output});
  ExpectRefused(RunMake(args), MakeExitInput, "has 21 different older versions; a patch holds at most 20",
                "21");
  args.erase(args.begin());
  const RunResult twenty = RunMake(args);
  EXPECT_EQ(twenty.exitCode, MakeExitOk) << twenty.err;
}

// Four bytes that take the running checksum from any value to `target`:
// four table steps shift the old value out completely, and each entry of the
// checksum's table has its own top byte, so the entries can be found back to
// front.
std::string ForgedTail(const std::string& prefix, uint32_t target) {
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    table[n] = n;
    for (int bit = 0; bit < 8; ++bit) table[n] = (table[n] >> 1) ^ (table[n] & 1 ? 0xEDB88320 : 0);
  }
  uint8_t index[4];
  uint32_t value = target;
  for (int i = 3; i >= 0; --i) {
    int j = 0;
    while ((table[j] >> 24) != (value >> 24)) ++j;
    index[i] = static_cast<uint8_t>(j);
    value = (value ^ table[j]) << 8;
  }
  uint32_t running = Crc(prefix);
  std::string tail;
  for (const uint8_t k : index) {
    tail += static_cast<char>((running ^ k) & 0xFF);
    running = table[k] ^ (running >> 8);
  }
  return tail;
}

// The applier knows a version by its size and checksum only: two different
// versions that agree in both would be taken for one another.
TEST_F(MakeCliTest, RefusesVersionsTheApplierCannotTellApart) {
  const std::string newContent = "the new version of it....";
  const std::string lookAlike = "an old version, same size";
  const std::string oldContent = lookAlike.substr(0, lookAlike.size() - 4) +
                                 ForgedTail(lookAlike.substr(0, lookAlike.size() - 4), Crc(newContent));
  ASSERT_EQ(oldContent.size(), newContent.size());
  ASSERT_EQ(Crc(oldContent), Crc(newContent));
  const std::string v1 = dir / "v1", v2 = dir / "v2", v3 = dir / "v3";
  WriteTree(v1, {{"f.bin", {oldContent, Time}}});
  WriteTree(v2, {{"f.bin", {newContent, Time}}});
  const auto lookAlikes = [](const std::string& a, const std::string& b) {
    std::string message = "\"";  // appended, not "\"" + ...: GCC 12 warns falsely on that
    message += PathIn(a, "f.bin") + "\" and \"" + PathIn(b, "f.bin") +
               "\" differ but have the same size and checksum: the applier could not tell them apart";
    return message;
  };
  ExpectRefused(RunMake({v1, v2, "-o", output}), MakeExitInput, lookAlikes(v1, v2), "look-alikes");
  // Two older versions that look alike, neither of them NEW.
  WriteTree(v3, {{"f.bin", {"the newest version of all", Time}}});
  ExpectRefused(RunMake({v1, v2, v3, "-o", output}), MakeExitInput, lookAlikes(v1, v2), "older look-alikes");
}

TEST_F(MakeCliTest, FollowsLinksWhenAsked) {
  const std::string v1 = dir / "v1", v2 = dir / "v2", real = dir / "real";
  WriteTree(v1, older);
  WriteTree(real, newer);
  WriteTree(v2, {{"a.txt", newer.at("a.txt")}});
  if (!MakeLink(PathIn(real, "sub"), PathIn(v2, "sub"), true)) GTEST_SKIP() << "no links here";
  const RunResult made = RunMake({"--follow-symlinks", v1, v2, "-o", output});
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  ExpectPatched(ApplyToCopy(output, older, "target"), older, newer, "backup", "through a link");

  // A link back up makes a loop.
  ASSERT_TRUE(MakeLink(v2, PathIn(real, "sub\\up"), true));
  const RunResult loop = RunMake({"--follow-symlinks", v1, v2, "-o", dir / "loop.vpt"});
  EXPECT_EQ(loop.exitCode, MakeExitInput);
  EXPECT_NE(loop.err.find("leads back into a folder it lies in"), std::string::npos) << loop.err;
  std::filesystem::remove(platform::NativePath(PathIn(real, "sub\\up")));

  // A special file is refused even through a link (where the host has one
  // to link to).
  if (platform::KindOfPath("/dev/null", false) == platform::PathKind::Other) {
    ASSERT_TRUE(MakeLink("/dev/null", PathIn(real, "sub\\null")));
    const RunResult special = RunMake({"--follow-symlinks", v1, v2, "-o", dir / "special.vpt"});
    EXPECT_EQ(special.exitCode, MakeExitInput);
    EXPECT_NE(special.err.find("null\" is a special file, neither a file nor a folder"), std::string::npos)
        << special.err;
  }
  std::filesystem::remove(platform::NativePath(PathIn(v2, "sub")));
}

TEST_F(MakeCliTest, SummaryNamesWhatThePatchLeavesAlone) {
  Tree old = older;
  old["gone.txt"] = {"only in the old version", Time};
  const std::string v1 = dir / "v1", v2 = dir / "v2";
  WriteTree(v1, old);
  WriteTree(v2, newer);
  platform::CreateFolder(PathIn(v2, "logs"));
  const RunResult made = RunMake({v1, v2, "-o", output, "--optional", "*.none"});
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  EXPECT_EQ(made.err, "vemtra-make: warning: the pattern \"*.none\" matches no file of NEW\n");
  const std::string size = std::to_string(ReadFile(output).size());
  EXPECT_EQ(made.out, "wrote " + output + ": " + size +
                          " bytes, a directory patch\n"
                          "  2 entries: 2 patched with 2 variants, 0 unchanged, 0 carried whole\n"
                          "  1 file exists only in older versions; the patch leaves it where it is (a "
                          "patch cannot delete):\n"
                          "    gone.txt\n"
                          "  1 empty folder of NEW is not in the patch (it holds files only):\n"
                          "    logs\n");
  // Made again over the first: replaced, the same bytes.
  const std::vector<uint8_t> first = ReadFile(output);
  EXPECT_EQ(RunMake({v1, v2, "-q", "-o", output}).exitCode, MakeExitOk);
  EXPECT_EQ(ReadFile(output), first);

  // Names are carried at any length, without a warning: a name of 400 characters (the wide calls
  // reach paths of 32,767; PathLengthWarning's own test has the limit) is carried in UTF-8 form.
  const std::string at400 = std::string(200, 'a') + "/" + std::string(195, 'b') + ".txt";
  Tree longer = newer;
  longer[at400] = {"x", Time};
  const std::string v3 = dir / "v3";
  WriteTree(v3, longer);
  const RunResult named = RunMake({v1, v3, "-q", "-o", dir / "long.vpt"});
  ASSERT_EQ(named.exitCode, MakeExitOk) << named.err;
  EXPECT_EQ(named.err, "");
  const RunResult listed = RunMake({"inspect", dir / "long.vpt"});
  EXPECT_NE(listed.out.find("\nnames: UTF-8\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(std::string(200, 'a') + "\\" + std::string(195, 'b') + ".txt"),
            std::string::npos);
}

// --stub win64 takes the applier installed beside vemtra-make; a file named
// like the word is reached as ./win64.
TEST_F(MakeCliTest, StubWordNamesTheInstalledApplier) {
  const std::string v1 = dir / "v1", v2 = dir / "v2";
  WriteTree(v1, older);
  WriteTree(v2, newer);
  for (const char* folder : {"usr", "usr\\bin", "usr\\share", "usr\\share\\vemtra"})
    ASSERT_TRUE(platform::CreateFolder(PathIn(dir.Path(), folder)));
  const std::string program = PathIn(dir.Path(), "usr\\bin\\vemtra-make"),
                    applier = PathIn(dir.Path(), "usr\\share\\vemtra\\vemtra-x86_64.exe");
  WriteFile(program, "the program");
  WriteFile(applier, PeImage(ApplierVersionStrings(), "the installed 64-bit applier"));
  WriteFile(dir / "win64", PeImage(ApplierVersionStrings(), "a file named win64"));
  const ScopedCurrentFolder current(dir.Path());
  const auto makeWithStub = [&](const std::string& stub) {
    std::ostringstream out, err;
    const int code =
        builder::MakeMain({"--stub", stub, v1, v2, "-o", output}, {out, err, false}, {program, "", "", ""});
    return RunResult{code, out.str(), err.str()};
  };

  const RunResult made = makeWithStub("win64");
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  EXPECT_NE(made.out.find("appended to " + applier + ")"), std::string::npos) << made.out;
  EXPECT_TRUE(FileText(output).starts_with(PeImage(ApplierVersionStrings(), "the installed 64-bit applier")))
      << "the applier's bytes first";

  const RunResult file = makeWithStub("./win64");
  ASSERT_EQ(file.exitCode, MakeExitOk) << file.err;
  EXPECT_TRUE(FileText(output).starts_with(PeImage(ApplierVersionStrings(), "a file named win64")));
}

// MS-DOS times start in 1980.
TEST_F(MakeCliTest, FileTimeBefore1980) {
  const std::string v1 = dir / "v1", v2 = dir / "v2";
  WriteTree(v1, older);
  WriteTree(v2, newer);
  const auto native = std::filesystem::path(platform::NativePath(PathIn(v2, "a.txt")));
  std::filesystem::last_write_time(
      native, std::filesystem::last_write_time(native) - std::chrono::hours(24 * 366 * 80));
  const RunResult made = RunMake({v1, v2, "-q", "-o", output});
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  EXPECT_EQ(made.err, "vemtra-make: warning: \"" + PathIn(v2, "a.txt") +
                          "\" is dated before 1980; the patch dates it 1980-01-01 00:00:00\n");
  EXPECT_EQ(ReadBack(output).Entries.at(0).Entry.NewFileTime, DosTime(1980, 1, 1, 0, 0, 0));
}

TEST_F(MakeCliTest, InspectShowsWhatWentIn) {
  const std::string v1 = dir / "v1", v2 = dir / "v2", notes = dir / "notes.txt";
  Tree newTree = newer;
  newTree["extra.bin"] = {"carried whole", DosTime(2022, 2, 3, 4, 5, 6)};
  WriteTree(v1, older);
  WriteTree(v2, newTree);
  WriteFile(notes,
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x96\x91\r\nline two\n#%hidden");
  const RunResult made =
      RunMake({"--creator-text", notes, "--registry", "Software\\Maker\\App", "InstallDir", "--backup-folder",
               "old/saved", "--optional", "sub/*", "--exclude", "a.txt:0:3", v1, v2, "-o", output});
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  EXPECT_EQ(made.err, "vemtra-make: warning: creator text: the applier shows nothing from \"#%\" on\n");
  const RunResult listed = RunMake({"inspect", output});
  ASSERT_EQ(listed.exitCode, MakeExitOk) << listed.err;

  const std::string& a = newTree.at("a.txt").Content;
  const std::string aCrc = Hex(CrcUpdate(a.data() + 3, static_cast<int32_t>(a.size() - 3), CrcStartValue));
  const std::string& oldA = older.at("a.txt").Content;
  const std::string oldACrc =
      Hex(CrcUpdate(oldA.data() + 3, static_cast<int32_t>(oldA.size() - 3), CrcStartValue));
  const std::string size = std::to_string(ReadFile(output).size());
  const std::string expectedLines[] = {
      "file: " + output + " (" + size + " bytes)\n",
      "container: " + size + " bytes\n",
      "mode: directory\n",
      "creator text: 25 bytes\n  | Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x96\x91\n  | line two\n"
      "  (8 more bytes after the \"#%\" marker are not shown)\n",
      "backup folder: \"old\\saved\"\n",
      "registry location: HKEY_LOCAL_MACHINE\\Software\\Maker\\App, value \"InstallDir\"\n",
      // Files of one kind together: "bin" before "txt".
      "embedded \"extra.bin\": size 13, crc " + Hex(Crc("carried whole")) + ", time 2022-02-03 04:05:06\n",
      "patched \"a.txt\": size " + std::to_string(a.size()) + ", crc " + aCrc +
          ", time 2021-06-01 12:00:00, exclude 0+3, 1 variant\n"
          "  variant 1: size " +
          std::to_string(oldA.size()) + ", crc " + oldACrc + ", streams ",
      "patched \"sub\\b.txt\": size 9, crc " + Hex(Crc("the new b")) +
          ", time 2021-06-01 12:00:00, optional, 1 variant\n"
          "  variant 1: size 9, crc " +
          Hex(Crc("the old b")) + ", streams ",
      "entries: 3 (2 patched, 1 embedded)\n",
      "files of the target that no entry names are left as they are: a patch cannot delete\n",
  };
  size_t at = 0;
  for (const std::string& line : expectedLines) {
    const size_t found = listed.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing in order:\n" << line << "\nin:\n" << listed.out;
    if (found != std::string::npos) at = found + line.size();
  }
}

}  // namespace
}  // namespace vemtra::test

namespace vemtra::test {
namespace {

TEST_F(MakeCliTest, CompressesByDefaultTheSameBytesEveryTimeAndNoCompressWritesThePlainFormat) {
  const std::string v1 = dir / "v1", v2 = dir / "v2", plain = dir / "plain.vpt";
  Tree newTree = newer;
  newTree["extra.bin"] = {std::string(20000, 'x') + "carried whole", DosTime(2022, 2, 3, 4, 5, 6)};
  WriteTree(v1, older);
  WriteTree(v2, newTree);
  ExpectRefused(RunMake({"--no-compress=yes", v1, v2, "-o", output}), MakeExitUsage,
                "--no-compress takes no value", "--no-compress with a value");
  ASSERT_EQ(RunMake({v1, v2, "-q", "-o", output}).exitCode, MakeExitOk);
  const std::vector<uint8_t> compressed = ReadFile(output);
  ASSERT_EQ(RunMake({v1, v2, "-q", "-o", output}).exitCode, MakeExitOk);
  EXPECT_EQ(ReadFile(output), compressed) << "deterministic";
  const RunResult made = RunMake({"--no-compress", v1, v2, "-q", "-o", plain});
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  const std::vector<uint8_t> uncompressed = ReadFile(plain);

  EXPECT_EQ(compressed[format::HeaderFlagsOffset] & format::InternalCompressionFlag,
            format::InternalCompressionFlag);
  EXPECT_EQ(uncompressed[format::HeaderFlagsOffset] & format::InternalCompressionFlag, 0);
  EXPECT_LT(compressed.size() + 10000, uncompressed.size());
  const size_t plainBodySize = uncompressed.size() - format::HeaderSize - format::TrailerSize;
  const std::string plainBody = std::to_string(plainBodySize);
  EXPECT_NE(RunMake({"inspect", output}).out.find("body: compressed (.xz), " + plainBody + " bytes plain\n"),
            std::string::npos);
  EXPECT_NE(RunMake({"inspect", plain}).out.find("body: plain\n"), std::string::npos);
  EXPECT_EQ(ReadBack(output).Entries.size(), ReadBack(plain).Entries.size());
}

TEST_F(MakeCliTest, ASmallBodyThatCompressionDoesNotShrinkIsStoredPlain) {
  const std::string v1 = dir / "v1", v2 = dir / "v2", plain = dir / "plain.vpt";
  std::string noise;
  uint32_t state = 12345;
  for (int i = 0; i < 300; ++i) noise += static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  WriteTree(v1, {{"a.txt", {"one", DosTime(2022, 1, 1, 0, 0, 0)}}});
  WriteTree(v2, {{"a.txt", {"one", DosTime(2022, 1, 1, 0, 0, 0)}},
                 {"noise.bin", {noise, DosTime(2022, 2, 3, 4, 5, 6)}}});
  ASSERT_EQ(RunMake({v1, v2, "-q", "-o", output}).exitCode, MakeExitOk);
  ASSERT_EQ(RunMake({"--no-compress", v1, v2, "-q", "-o", plain}).exitCode, MakeExitOk);
  const std::vector<uint8_t> made = ReadFile(output);
  EXPECT_EQ(made[format::HeaderFlagsOffset] & format::InternalCompressionFlag, 0);
  EXPECT_EQ(made, ReadFile(plain)) << "the plain format, byte for byte";
  EXPECT_EQ(ReadBack(output).Entries.size(), 2u);
}

}  // namespace
}  // namespace vemtra::test

namespace vemtra::test {
namespace {

// The registry key typed with "/" is stored with "\"; the key's default
// value (the empty name) is named so; --json gives the listing as one JSON
// document (tests/integration/make/make_binary.sh parses one back).
TEST_F(MakeCliTest, InspectNamesTheDefaultValueAndWritesJson) {
  const std::string v1 = dir / "v1", v2 = dir / "v2";
  WriteTree(v1, older);
  WriteTree(v2, newer);
  const RunResult made = RunMake({"-q", "--registry", "Software/Maker/App", "", v1, v2, "-o", output});
  ASSERT_EQ(made.exitCode, MakeExitOk) << made.err;
  const RunResult listed = RunMake({"inspect", output});
  EXPECT_NE(listed.out.find("registry location: HKEY_LOCAL_MACHINE\\Software\\Maker\\App, value (default)\n"),
            std::string::npos)
      << listed.out;
  const RunResult json = RunMake({"inspect", "--json", output});
  ASSERT_EQ(json.exitCode, MakeExitOk) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\"file\":"));
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
  for (
      const std::string& part : std::vector<std::string>{
          "\"registry\":{\"key\":\"HKEY_LOCAL_MACHINE\\\\Software\\\\Maker\\\\App\",\"value\":\"\",\"defaultValue\":true}",
          "\"kind\":\"patched\",\"name\":\"a.txt\",\"size\":41,",
          "\"name\":\"sub\\\\b.txt\",\"size\":9,\"crc\":\"" + Hex(Crc("the new b")) + "\"", "}\n"})
    EXPECT_NE(json.out.find(part), std::string::npos) << part << "\nin: " << json.out;
}

}  // namespace
}  // namespace vemtra::test

namespace vemtra::test {
namespace {

// The progress line moves while one large file is encoded: its bytes count
// as its encoder gets on, not only once it is done. Two versions of a file
// of 9 MiB take the encoder about a second, the line is redrawn every 0.2 s.
TEST_F(MakeCliTest, ProgressMovesWithinALargeFile) {
  std::string oldText, newText;
  uint32_t state = 1;
  for (int line = 0; line < 200000; ++line) {
    std::string text = std::to_string(line) + " ";
    for (int i = 0; i < 40; ++i) {
      state = state * 1103515245 + 12345;
      text += "abcdefghij "[(state >> 16) % 11];
    }
    oldText += text + "\n";
    newText += (line % 997 == 0 ? "changed " + std::to_string(line) : text) + "\n";
  }
  const std::string oldFile = dir / "old.txt", newFile = dir / "new.txt";
  WriteFile(oldFile, oldText);
  WriteFile(newFile, newText);
  std::ostringstream out, err;
  // Drawn as often as the steps come, so that no step can fall between two drawings.
  const int code = builder::MakeMain({"-j", "1", oldFile, newFile, "-o", output},
                                     {out, err, true, std::chrono::milliseconds(1)});
  ASSERT_EQ(code, MakeExitOk) << err.str();
  // The lines, each drawn after a carriage return: "encoding 0/1 files, 4.2 MiB of 17.9 MiB, ...".
  std::vector<double> within;
  std::istringstream lines(err.str());
  for (std::string line; std::getline(lines, line, '\r');) {
    double done = 0, total = 0;
    if (std::sscanf(line.c_str(), "encoding 0/1 files, %lf MiB of %lf MiB", &done, &total) == 2 && done > 0 &&
        done < total)
      within.push_back(done);
  }
  EXPECT_FALSE(within.empty()) << "no line between the start and the end of the file:\n" << err.str();
  EXPECT_TRUE(std::is_sorted(within.begin(), within.end())) << err.str();
}

}  // namespace
}  // namespace vemtra::test
