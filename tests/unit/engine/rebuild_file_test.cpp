#include "engine/rebuild_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "builder/delta_writer.h"
#include "engine/crc32.h"
#include "engine/relocation_code.h"
#include "tests/unit/engine/rebuild_fixture.h"
#include "builder/references/pair_transform.h"
#include "builder/simple_delta.h"
#include "tests/support/tiny_pe.h"

namespace vemtra {
namespace {

using builder::DeltaStreamWriter;
using test::Bytes;
using test::Delta;
using test::DeltaStreams;
using ByteList = std::vector<uint8_t>;

const char* const WriteFailedText = "Error, writing patched file failed!";
const char* const SourceReadFailedText = "Error, reading source file failed!";
const char* const PatchReadFailedText = "Error, reading patchfile failed!";
const char* const WrittenReadFailedText = "Error, reading written parts failed!";
const char* const BufferingFailedText = "Error, buffering patchdata in temp files failed!";
const char* const CorruptedText = "Error, patch is corrupted!";

struct RebuildTest : ::testing::Test, test::RebuildFixture {};

// The old file and the output held in memory, and read through the files.
constexpr int64_t BothWays[] = {RebuildMemoryLimit, 0};

// The streams of the worked example, byte for byte: old ABCDEFGH, 13 bytes to
// produce, TailPeriod 2, LiteralPieceSize 20.
Delta WorkedExample(uint8_t flags) {
  Delta d;
  d.Streams = {ByteList{0x04, 0x00, 0x02, 0x01, 0x04, 0x04},  // ValueBytes: 4, 0, tail 2, -1, 4, 4
               ByteList{0x00},                                // ModeBits: the literal piece is added
               ByteList{0x04},                                // SignBits: only the third value is negative
               ByteList{0x02},                                // LiteralBytes
               ByteList{0x00, 0x01, 0x00, 0x00}};             // TailBytes of both copies
  d.TailPeriod = 2;
  d.LiteralPieceSize = 20;
  d.VariantFlags = flags;
  return d;
}

// Items of crafted deltas, written with the builder's stream writer.
struct Crafted {
  DeltaStreamWriter w;
  explicit Crafted(int32_t valueLimit) : w(valueLimit) {}
  Crafted& Copy(int32_t length, int32_t displacement, std::optional<uint8_t> fetchedTail = std::nullopt) {
    w.PutPackedInt(length);
    w.PutPackedInt(displacement);
    if (fetchedTail) w.PutValueByte(*fetchedTail);
    return *this;
  }
  Crafted& Literal(const ByteList& bytes, std::vector<bool> raw) {
    w.PutPackedInt(-static_cast<int32_t>(bytes.size()));
    w.PutLiteralBytes(bytes);
    for (bool r : raw) w.PutModeBit(r);
    return *this;
  }
  Crafted& Empty() {
    w.PutPackedInt(0);
    return *this;
  }
  Crafted& Tail(const ByteList& bytes) {
    w.PutTailBytes(bytes);
    return *this;
  }
  Delta Make(uint16_t tailPeriod = 0, uint8_t pieceSize = 20, uint8_t flags = 0) {
    Delta d;
    d.Streams = w.TakeStreams();
    d.TailPeriod = tailPeriod;
    d.LiteralPieceSize = pieceSize;
    d.VariantFlags = flags;
    return d;
  }
};

TEST_F(RebuildTest, WorkedExampleInBothTailModes) {
  const struct {
    uint8_t flags;
    ByteList expected;
  } cases[] = {{0, Bytes("ABCDEGIABCDEG")},
               {format::RawTailsFlag, ByteList{'A', 'B', 'C', 'D', 0, 1, 'I', 'A', 'B', 'C', 'D', 0, 0}}};
  for (const int64_t limit : BothWays) {
    memoryLimit = limit;
    SCOPED_TRACE(limit ? "in memory" : "through the files");
    for (const auto& c : cases) {
      const Delta delta = WorkedExample(c.flags);
      WriteOld(Bytes("ABCDEFGH"));
      const int32_t start = SetSpool(delta.Streams, 7);
      const auto outcome = Rebuild(delta.Variant(), start, 13);
      EXPECT_TRUE(outcome.Result) << outcome.Error;
      EXPECT_EQ(outcome.Output, c.expected);
      EXPECT_EQ(outcome.NewPath, run.TempFolder + "QVX0.tmp");
      EXPECT_EQ(run.SpoolFile.File.Tell(), 7 + 6 + 1 + 1 + 1 + 4) << "the spool stands past the streams";
      EXPECT_EQ(TempNames(), std::vector<std::string>{"QVX0.tmp"}) << "the stream files are deleted";
      platform::RemoveFile(outcome.NewPath);
    }
  }
}

TEST_F(RebuildTest, EmptyValueStreamRunsNoOperation) {
  Delta delta = WorkedExample(0);
  delta.Streams[format::ValueBytes].clear();
  const auto outcome = Rebuild(delta, Bytes("ABCDEFGH"), 13);
  EXPECT_TRUE(outcome.Result) << outcome.Error;
  EXPECT_TRUE(platform::FileExists(outcome.NewPath));
  EXPECT_TRUE(outcome.Output.empty());
  EXPECT_EQ(TempNames(), std::vector<std::string>{"QVX0.tmp"});
  platform::RemoveFile(outcome.NewPath);
  // Reads: the old file, then the streams from the spool, read although no
  // operation runs.
  platform::FailNthCallOf(platform::NativeCall::Read, 2);
  EXPECT_EQ(Rebuild(delta.Variant(), SetSpool(delta.Streams), 13).Error,
            "Internal error occured! (code 98)!");
}

TEST_F(RebuildTest, OldFileMissing) {
  const Delta delta = WorkedExample(0);
  const int32_t start = SetSpool(delta.Streams);
  auto outcome = Rebuild(delta.Variant(), start, 13, true, true);
  EXPECT_FALSE(outcome.Result);
  EXPECT_EQ(outcome.Error, "");
  EXPECT_EQ(outcome.NewPath, "(unchanged)");
  outcome = Rebuild(delta.Variant(), start, 13, true, false);
  EXPECT_EQ(outcome.Error,
            "Error, opening \"target\" for patching failed,\r\nthis file probably does not exist!");
  EXPECT_EQ(outcome.NewPath, "(unchanged)");
  EXPECT_TRUE(TempNames().empty()) << "nothing is created";
  EXPECT_EQ(run.SpoolFile.File.TakeError(), 0)
      << "the missing old file is no failure of the spool's next read";
}

TEST_F(RebuildTest, VerifiesOldFileBySizeThenChecksum) {
  const Delta delta = WorkedExample(0);
  const ByteList old = Bytes("ABCDEFGH");
  WriteOld(old);
  const int32_t start = SetSpool(delta.Streams);
  format::SourceVariant variant = delta.Variant();
  variant.SourceSize = 8;
  variant.SourceCrc = CrcUpdate(old.data(), 8, CrcStartValue);
  EXPECT_TRUE(Rebuild(variant, start, 13, true, true).Result);
  platform::RemoveFile(run.TempFolder + "QVX0.tmp");

  variant.SourceCrc ^= 1;
  auto outcome = Rebuild(variant, start, 13, true, true);
  EXPECT_FALSE(outcome.Result);
  EXPECT_EQ(outcome.NewPath, "(unchanged)");

  // A range left out of the checksum: bytes 2 to 4 (CDE) do not count.
  const ByteList rest = Bytes("ABFGH");
  variant.SourceCrc = CrcUpdate(rest.data(), 5, CrcStartValue);
  EXPECT_FALSE(Rebuild(variant, start, 13, true, true).Result);
  EXPECT_TRUE(Rebuild(variant, start, 13, true, true, {2, 3}).Result);
  platform::RemoveFile(run.TempFolder + "QVX0.tmp");

  // Another size: false before any read of the old file (the armed read
  // fault is still there afterwards) and before anything is created.
  variant.SourceSize = 9;
  platform::FailNthCallOf(platform::NativeCall::Read, 1);
  {
    std::string newPath = "(unchanged)";
    const RebuildRequest request{.Variant = variant,
                                 .StreamStart = start,
                                 .OldPath = oldPath,
                                 .TargetSize = 13,
                                 .VerifyOld = true,
                                 .Exclude = {},
                                 .TolerateMissingOld = true};
    EXPECT_FALSE(test::ValueOf(RebuildFile(run, request, newPath)));
    EXPECT_EQ(newPath, "(unchanged)");
  }
  platform::File probe;
  ASSERT_TRUE(probe.Open(oldPath, platform::OpenMode::Read));
  uint8_t byte;
  EXPECT_EQ(probe.Read(&byte, 1), 0) << "the checksum was not computed";
  platform::ClearFaults();
  EXPECT_TRUE(TempNames().empty());

  // A read failure while checksumming counts as another file.
  variant.SourceSize = 8;
  variant.SourceCrc = CrcUpdate(old.data(), 8, CrcStartValue);
  platform::FailNthCallOf(platform::NativeCall::Read, 1);
  EXPECT_FALSE(Rebuild(variant, start, 13, true, true).Result);
}

// An old file larger than the format's sizes can be: no version a variant
// names, and no source a delta reads, whatever its size comes to in 32 bits
// (2 GiB: negative; 4 GiB + 8: the 8 bytes of the worked example). Refused
// before anything is created. The files are sparse: made at once, no room taken.
TEST_F(RebuildTest, AnOldFileOverTheFormatsLimit) {
  const Delta delta = WorkedExample(0);
  const ByteList old = Bytes("ABCDEFGH");
  format::SourceVariant variant = delta.Variant();
  variant.SourceSize = 8;
  variant.SourceCrc = CrcUpdate(old.data(), 8, CrcStartValue);
  for (const uintmax_t size : {uintmax_t{format::MaxFormatSize} + 1, uintmax_t{1} << 32 | 8}) {
    SCOPED_TRACE(size);
    WriteOld(old);
    std::error_code error;
    std::filesystem::resize_file(oldPath, size, error);
    ASSERT_FALSE(error) << error.message();
    const int32_t start = SetSpool(delta.Streams);
    auto outcome = Rebuild(variant, start, 13, false, false);
    EXPECT_EQ(outcome.Error, SourceReadFailedText) << "the chain's later steps";
    EXPECT_FALSE(outcome.Result);
    EXPECT_EQ(outcome.NewPath, "(unchanged)");
    outcome = Rebuild(variant, start, 13, true, true);
    EXPECT_EQ(outcome.Error, "");
    EXPECT_FALSE(outcome.Result) << "no match";
    EXPECT_TRUE(TempNames().empty());
    platform::RemoveFile(oldPath);
  }
}

// With TailPeriod k a tail length is fetched at the 1st, (k+1)th, ... copy,
// empty operations counting like copies; one made at countdown 0 ends the
// fetching. RawTails shows the tail bytes as they are stored.
TEST_F(RebuildTest, TailLengthSchedule) {
  const ByteList old = Bytes("abcdefghijklmnopqrstuvwxyz");
  struct Case {
    const char* name;
    std::function<Delta()> make;
    std::string expected;
  } cases[] = {
      {"period 2, empty operations end the schedule",
       [] {
         return Crafted(30)
             .Copy(2, 0, 1)
             .Tail({'1'})
             .Copy(2, 0)
             .Tail({'2'})
             .Copy(2, 0, 2)
             .Tail({'3', '4'})
             .Empty()
             .Empty()
             .Copy(2, 0)
             .Tail({'5', '6'})
             .Copy(2, 0)
             .Tail({'7', '8'})
             .Make(2, 20, format::RawTailsFlag);
       },
       "ab1cd2ef34gh56ij78"},
      {"period 1: every copy fetches",
       [] {
         return Crafted(30)
             .Copy(2, 0, 1)
             .Tail({'1'})
             .Copy(2, 0, 0)
             .Copy(2, 0, 2)
             .Tail({'2', '3'})
             .Make(1, 20, format::RawTailsFlag);
       },
       "ab1cdef23"},
      {"period 0: only the first copy fetches",
       [] {
         return Crafted(30).Copy(2, 0, 1).Tail({'1'}).Copy(2, 0).Tail({'2'}).Copy(2, 0).Tail({'3'}).Make(
             0, 20, format::RawTailsFlag);
       },
       "ab1cd2ef3"},
  };
  for (const Case& c : cases) {
    const auto outcome = Rebuild(c.make(), old, 30);
    EXPECT_EQ(outcome.Error, "") << c.name;
    EXPECT_EQ(outcome.Output, Bytes(c.expected)) << c.name;
    platform::RemoveFile(outcome.NewPath);
  }
}

// Pieces of P bytes while 2P or more remain; the mode bits alternate from
// "added" so that every piece boundary shows in the output.
TEST_F(RebuildTest, LiteralRunsAreCutIntoPieces) {
  ByteList old(600);
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i % 251 + 1);
  const struct {
    uint8_t pieceSize;
    int32_t length;
    std::vector<int32_t> pieces;
  } cases[] = {{20, 39, {39}},    {20, 40, {20, 20}}, {20, 45, {20, 25}},    {20, 60, {20, 20, 20}},
               {1, 3, {1, 1, 1}}, {255, 509, {509}},  {255, 510, {255, 255}}};
  for (const auto& c : cases) {
    std::vector<bool> raw;
    ByteList expected;
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      raw.push_back(k % 2 == 1);
      for (int32_t i = 0; i < c.pieces[k]; ++i)
        expected.push_back(k % 2 == 1 ? 0 : old[expected.size()]);  // added to old[0 + s + i]
    }
    const ByteList zeros(static_cast<size_t>(c.length), 0);
    const auto outcome = Rebuild(Crafted(600).Literal(zeros, raw).Make(0, c.pieceSize), old, 600);
    EXPECT_EQ(outcome.Error, "") << c.length;
    EXPECT_EQ(outcome.Output, expected) << c.length << " bytes, piece size " << int{c.pieceSize};
    platform::RemoveFile(outcome.NewPath);
  }
}

// Streams of more than a megabyte are read from the spool through windows:
// a long literal run (its raw bytes, mode bits and packed lengths all cross
// window ends), a copy from the old file and one from the output.
TEST_F(RebuildTest, LongStreamsReadThroughWindows) {
  const ByteList letters = Bytes("ABCDEFGH");
  ByteList literal(1'500'000);
  for (size_t i = 0; i < literal.size(); ++i) literal[i] = static_cast<uint8_t>(i * 31 + i / 1000);
  const auto total = static_cast<int32_t>(8 + literal.size() + 100);
  Crafted crafted(total);
  crafted.Copy(8, 0, 0);
  for (size_t at = 0; at < literal.size(); at += 250'000) {
    const ByteList piece(literal.begin() + at, literal.begin() + at + 250'000);
    crafted.Literal(piece, std::vector<bool>(piece.size() / 255, true));
  }
  // From the output, 100 bytes before its end; the displacement counts from
  // the end of the first copy's source.
  crafted.Copy(100, static_cast<int32_t>(8 + literal.size() - 100));
  // Tail bytes that no copy reads (no tail period): the last window read is
  // the literals', which ends before the streams do.
  crafted.Tail(ByteList{1, 2, 3});
  const Delta delta = crafted.Make(0, 255);
  int64_t streams = 0;
  for (const auto& stream : delta.Streams) streams += static_cast<int64_t>(stream.size());
  ASSERT_GT(streams, 1024 * 1024);
  ByteList expected = letters;
  expected.insert(expected.end(), literal.begin(), literal.end());
  expected.insert(expected.end(), literal.end() - 100, literal.end());
  for (const int64_t limit : BothWays) {
    memoryLimit = limit;
    const auto outcome = Rebuild(delta, letters, total);
    EXPECT_EQ(outcome.Error, "") << limit;
    EXPECT_TRUE(outcome.Output == expected) << limit;
    EXPECT_EQ(run.SpoolFile.File.Tell(), 3 + streams) << "the spool stands past the streams";
    platform::RemoveFile(outcome.NewPath);
  }
}

// A copy from the output may overlap what it produces as long as every piece
// of up to 1000 bytes lies in what was written before it.
TEST_F(RebuildTest, CopyFromOutputOverlapRule) {
  ByteList long1500(1500);
  for (size_t i = 0; i < long1500.size(); ++i) long1500[i] = static_cast<uint8_t>(i * 7 + i / 256);
  const ByteList shortOld(long1500.begin(), long1500.begin() + 1000);
  const ByteList letters = Bytes("ABCDEFGH");
  const struct {
    const char* name;
    ByteList old;
    int32_t offset, length;  // output offset and length of the second copy
    bool fits;
  } cases[] = {
      {"3 before the end, 3 bytes", letters, 5, 3, true},
      {"3 before the end, 5 bytes", letters, 5, 5, false},
      {"1000 before the end, 5000 bytes", shortOld, 0, 5000, true},
      {"1200 before the end, 2500 bytes", long1500, 300, 2500, true},
      {"999 before the end, 1000 bytes", shortOld, 1, 1000, false},
  };
  for (const int64_t limit : BothWays) {
    memoryLimit = limit;
    SCOPED_TRACE(limit ? "in memory" : "through the files");
    for (const auto& c : cases) {
      const auto size = static_cast<int32_t>(c.old.size());
      ByteList expected = c.old;  // byte by byte, each from what is there already
      for (int32_t k = 0; c.fits && k < c.length; ++k) expected.push_back(expected[c.offset + k]);
      // Copy the whole old file, then from the output: the displacement
      // counts from the end of the first copy's source, which is oldSize.
      const Delta delta = Crafted(6 * size).Copy(size, 0, 0).Copy(c.length, c.offset).Make();
      const auto outcome = Rebuild(delta, c.old, 6 * size);
      EXPECT_EQ(outcome.Error, c.fits ? "" : WriteFailedText) << c.name;
      EXPECT_EQ(outcome.Output, expected) << c.name;
      platform::RemoveFile(outcome.NewPath);
    }
  }
}

// A few bytes of delta could copy the output into itself for gigabytes: a
// delta that makes more than the target size is refused as it goes.
TEST_F(RebuildTest, OutputBeyondTheTargetSizeIsRefused) {
  ByteList old(1000);
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 13);
  const struct {
    int32_t target, secondCopy, literal;
    const char* error;
    size_t written;  // nothing of the refused operation is written
  } cases[] = {
      {3000, 2000, 0, "", 3000},              // exactly the target
      {2999, 2000, 0, CorruptedText, 1000},   // one copy too long
      {3000, 2000, 1, CorruptedText, 3000},   // a literal byte too many
      {3000, 65535, 0, CorruptedText, 1000},  // far too long: refused before it is copied
  };
  for (const int64_t limit : BothWays) {
    memoryLimit = limit;
    SCOPED_TRACE(limit ? "in memory" : "through the files");
    for (const auto& c : cases) {
      Crafted crafted(c.target);  // the ValueLimit RebuildFile takes: the larger of old and target
      crafted.Copy(1000, 0, 0).Copy(c.secondCopy, 0);  // the output from its start, 1000 behind
      if (c.literal) crafted.Literal(ByteList(c.literal, 'x'), {true});
      const auto outcome = Rebuild(crafted.Make(), old, c.target);
      EXPECT_EQ(outcome.Error, c.error) << c.target << " " << c.secondCopy;
      EXPECT_EQ(outcome.Output.size(), c.written);
      platform::RemoveFile(outcome.NewPath);
    }
  }
}

// Every failure of the operation loop, reached by a crafted delta; the
// output written up to the failure stays on disk and the stream files go.
TEST_F(RebuildTest, FailuresRaiseTheirTexts) {
  const ByteList letters = Bytes("ABCDEFGH");
  struct Case {
    const char* name;
    std::function<Delta()> make;
    ByteList old;
    std::string error;
    ByteList written;
  } cases[] = {
      {"copy running past the old file's end",
       [] { return Crafted(100).Copy(5, 4, 0).Make(); },
       letters,
       WriteFailedText,
       {}},
      {"copy from a negative address",
       [] { return Crafted(100).Copy(2, -1, 0).Make(); },
       letters,
       WriteFailedText,
       {}},
      {"tail reference beyond the old file",
       [] {
         return Crafted(100).Copy(6, 0, 3).Tail({1, 2, 3}).Make();
       },
       letters, SourceReadFailedText, Bytes("ABCDEF")},
      {"the same with RawTails",
       [] {
         return Crafted(100).Copy(6, 0, 3).Tail({1, 2, 3}).Make(0, 20, format::RawTailsFlag);
       },
       letters, SourceReadFailedText, Bytes("ABCDEF")},
      {"added literal piece beyond the old file",
       [] { return Crafted(100).Copy(8, 0, 0).Literal({1}, {false}).Make(); }, letters, SourceReadFailedText,
       letters},
      {"literal bytes missing",
       [] {
         auto d = Crafted(100).Literal({1, 2}, {true}).Make();
         d.Streams[format::LiteralBytes].pop_back();
         return d;
       },
       letters,
       PatchReadFailedText,
       {}},
      {"tail bytes missing", [] { return Crafted(100).Copy(2, 0, 2).Tail({1}).Make(); }, letters,
       PatchReadFailedText, Bytes("AB")},
      {"first literal added, old file empty",
       [] { return Crafted(100).Literal({1}, {false}).Make(); },
       {},
       WrittenReadFailedText,
       {}},
      {"tail reference beyond the output",
       [] {
         return Crafted(100).Literal({'X', 'Y', 'Z'}, {true}).Copy(2, 1, 3).Tail({0, 0, 0}).Make();
       },
       {},
       WrittenReadFailedText,
       Bytes("XYZYZ")},
      {"tail-length byte missing",
       [] { return Crafted(100).Copy(1, 0).Make(); },
       letters,
       "Internal error occured! (code 50)!",
       {}},
      {"displacement missing",
       [] {
         Crafted c(100);
         c.w.PutPackedInt(1);
         return c.Make();
       },
       letters,
       "Internal error occured! (code 40)!",
       {}},
      {"sign bits missing",
       [] {
         auto d = Crafted(100).Copy(1, 0, 0).Make();
         d.Streams[format::SignBits].clear();
         return d;
       },
       letters,
       "Internal error occured! (code 30)!",
       {}},
      {"mode bit of a literal piece missing",
       [] {
         auto d = Crafted(100).Literal({1}, {true}).Make();
         d.Streams[format::ModeBits].clear();
         return d;
       },
       letters,
       "Internal error occured! (code 30)!",
       {}},
      {"literal run with LiteralPieceSize 0",
       [] { return Crafted(100).Literal({1}, {true}).Make(0, 0); },
       letters,
       CorruptedText,
       {}},
  };
  for (const int64_t limit : BothWays) {
    memoryLimit = limit;
    SCOPED_TRACE(limit ? "in memory" : "through the files");
    for (const Case& c : cases) {
      const auto outcome = Rebuild(c.make(), c.old, 100);
      EXPECT_EQ(outcome.Error, c.error) << c.name;
      EXPECT_EQ(outcome.NewPath, run.TempFolder + "QVX0.tmp") << c.name;
      EXPECT_EQ(outcome.Output, c.written) << c.name << ": the output is closed and stays";
      EXPECT_EQ(TempNames(), std::vector<std::string>{"QVX0.tmp"}) << c.name << ": stream files deleted";
      // Windows refuses to delete a file that is still open.
      EXPECT_TRUE(platform::RemoveFile(outcome.NewPath)) << c.name;
      EXPECT_TRUE(platform::RemoveFile(oldPath)) << c.name;
    }
  }
}

// Failures of the files around the loop: creation, buffering, writing.
TEST_F(RebuildTest, FileFailuresRaiseTheirTexts) {
  const Delta delta = WorkedExample(0);
  const ByteList old = Bytes("ABCDEFGH");
  const struct {
    const char* name;
    platform::NativeCall kind;
    int nth;
    bool sticky;
    std::string error;
    std::vector<std::string> left;
  } cases[] = {
      // Opens: old file, then the output; a refused creation moves on to the
      // next name, so every later one fails too.
      {"output cannot be created", platform::NativeCall::Open, 2, true, BufferingFailedText, {}},
      // Reads: the old file, then the streams from the spool.
      {"streams cannot be read",
       platform::NativeCall::Read,
       2,
       false,
       "Internal error occured! (code 98)!",
       {"QVX0.tmp"}},
      {"output cannot be written", platform::NativeCall::Write, 1, false, WriteFailedText, {"QVX0.tmp"}},
      // The output's bytes and its tail reach the system in one write.
      {"no write goes through", platform::NativeCall::Write, 1, true, WriteFailedText, {"QVX0.tmp"}},
  };
  for (const auto& c : cases) {
    WriteOld(old);
    const int32_t start = SetSpool(delta.Streams);
    platform::FailNthCallOf(c.kind, c.nth, c.sticky);
    const auto outcome = Rebuild(delta.Variant(), start, 13);
    EXPECT_EQ(outcome.Error, c.error) << c.name;
    EXPECT_EQ(TempNames(), c.left) << c.name;
    platform::RemoveFile(outcome.NewPath);
  }

  // The spool holds fewer bytes than the stream lengths say.
  format::SourceVariant variant = delta.Variant();
  variant.StreamLength[format::TailBytes] += 100;
  EXPECT_EQ(Rebuild(variant, SetSpool(delta.Streams), 13).Error, "Internal error occured! (code 98)!");
  EXPECT_EQ(TempNames(), std::vector<std::string>{"QVX0.tmp"});
  platform::RemoveFile(run.TempFolder + "QVX0.tmp");

  // A temp folder that refuses new files: the bounded creation gives up.
  run.TempFolder = dir / "missing" + platform::NativeSeparator();
  const auto outcome = Rebuild(delta.Variant(), SetSpool(delta.Streams), 13);
  EXPECT_EQ(outcome.Error, BufferingFailedText);
  EXPECT_EQ(outcome.NewPath, "(unchanged)");
}

// A transformed variant: its block before the streams, the old file's
// form made in memory (also where the limit reads other files through the
// disk), the new file's form rebuilt and undone. Damaged side data is a
// damaged container, refused before any byte of the output is written.
TEST_F(RebuildTest, TransformedVariantsRebuildTheNewFile) {
  const std::vector<uint8_t> oldFile = testing::BuildTinyPe(testing::TinyProgram(true, 60, 0));
  const std::vector<uint8_t> newFile = testing::BuildTinyPe(testing::TinyProgram(true, 60, 2));
  const std::optional<builder::TransformedPair> pair =
      builder::TransformPair(oldFile, newFile, format::OldRelativeReferences);
  ASSERT_TRUE(pair);
  const builder::EncodedDelta delta = builder::SimpleDelta(pair->Old, pair->New);
  format::SourceVariant variant = delta.Variant;
  variant.VariantFlags |= format::ReferenceTransformFlag;
  // The old file is verified as it is, not in its transformed form.
  variant.SourceCrc = CrcUpdate(oldFile.data(), static_cast<int32_t>(oldFile.size()), CrcStartValue);
  const auto spool = [&](const std::vector<uint8_t>& side) {
    DeltaStreams streams = delta.Streams;
    std::vector<uint8_t> block = {format::OldRelativeReferences, 0, 0, 0, 0};
    format::StoreLE32(block.data() + 1, static_cast<uint32_t>(side.size()));
    block.insert(block.end(), side.begin(), side.end());
    streams[0].insert(streams[0].begin(), block.begin(), block.end());
    return SetSpool(streams);
  };
  WriteOld(oldFile);
  const auto newSize = static_cast<int32_t>(newFile.size());
  for (const int64_t limit : {RebuildMemoryLimit, int64_t{16}}) {
    memoryLimit = limit;
    const test::RebuildOutcome outcome = Rebuild(variant, spool(pair->SideData), newSize, true);
    EXPECT_EQ(outcome.Error, "");
    EXPECT_TRUE(outcome.Result);
    EXPECT_TRUE(outcome.Output == newFile) << limit;
  }
  std::vector<uint8_t> longer = pair->SideData;
  longer.push_back(0);
  // Pairs that run past the old file's targets: read, then refused once the
  // old file is there.
  references::SideData past;
  ASSERT_EQ(references::ReadSideData(pair->SideData, format::OldRelativeReferences, oldFile.size(),
                                     newFile.size(), past),
            references::TransformError::None);
  std::vector<uint32_t> manyTargets(100000);
  for (uint32_t k = 0; k < manyTargets.size(); ++k) {
    manyTargets[k] = k;
    past.Pairs.push_back({k, k});
  }
  for (const std::vector<uint8_t>& side :
       {longer, builder::WriteSideData(past, format::OldRelativeReferences, manyTargets)}) {
    const test::RebuildOutcome damaged = Rebuild(variant, spool(side), newSize, true);
    EXPECT_EQ(damaged.Error, "Error, patch is corrupted!");
    EXPECT_TRUE(damaged.Output.empty());
  }
}

// With the relocation code: the old file's table coded as the builder
// coded it, the new file's rebuilt from the rebuilt form's code before its
// references are undone; a code that does not rebuild the table is a
// damaged container, refused before any byte of the output is written.
TEST_F(RebuildTest, TransformedVariantsRebuildTheRelocationTable) {
  const std::vector<uint8_t> oldFile = testing::BuildTinyPe(testing::TinyProgram(false, 60, 0));
  const std::vector<uint8_t> newFile = testing::BuildTinyPe(testing::TinyProgram(false, 60, 2));
  const uint8_t kind = format::OldRelativeReferencesCodedRelocations;
  const std::optional<builder::TransformedPair> pair = builder::TransformPair(oldFile, newFile, kind);
  ASSERT_TRUE(pair);
  // The delta from the old file's form to `newForm`.
  const auto rebuild = [&](const std::vector<uint8_t>& newForm) {
    const builder::EncodedDelta delta = builder::SimpleDelta(pair->Old, newForm);
    format::SourceVariant variant = delta.Variant;
    variant.VariantFlags |= format::ReferenceTransformFlag;
    variant.SourceCrc = CrcUpdate(oldFile.data(), static_cast<int32_t>(oldFile.size()), CrcStartValue);
    DeltaStreams streams = delta.Streams;
    std::vector<uint8_t> block = {kind, 0, 0, 0, 0};
    format::StoreLE32(block.data() + 1, static_cast<uint32_t>(pair->SideData.size()));
    block.insert(block.end(), pair->SideData.begin(), pair->SideData.end());
    streams[0].insert(streams[0].begin(), block.begin(), block.end());
    return Rebuild(variant, SetSpool(streams), static_cast<int32_t>(newFile.size()), true);
  };
  WriteOld(oldFile);
  const test::RebuildOutcome outcome = rebuild(pair->New);
  EXPECT_EQ(outcome.Error, "");
  EXPECT_TRUE(outcome.Output == newFile);
  // The code's last 0 gone: the table's bytes end before the code does.
  const references::ImageLayout layout = references::ReadImageLayout(newFile);
  uint32_t offset = 0, size = 0;
  ASSERT_TRUE(references::RelocationTable(layout, offset, size));
  std::vector<uint8_t> unended = pair->New;
  std::fill(unended.begin() + offset, unended.begin() + offset + size, uint8_t{1});
  const test::RebuildOutcome damaged = rebuild(unended);
  EXPECT_EQ(damaged.Error, "Error, patch is corrupted!");
  EXPECT_TRUE(damaged.Output.empty());
}

}  // namespace
}  // namespace vemtra
