#include "builder/delta_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "engine/crc32.h"
#include "tests/unit/engine/rebuild_fixture.h"

namespace vemtra::builder {
namespace {

using ByteList = std::vector<uint8_t>;
using test::Bytes;

// --- The worked example, written from operations ---

TEST(DeltaWriterTest, WritesTheWorkedExampleStreams) {
  const ByteList old = Bytes("ABCDEFGH");
  const test::DeltaStreams expected = {ByteList{0x04, 0x00, 0x02, 0x01, 0x04, 0x04}, ByteList{0x00},
                                       ByteList{0x04}, ByteList{0x02}, ByteList{0x00, 0x01, 0x00, 0x00}};
  const DeltaParameters parameters{2, 20, false, false};
  const struct {
    const char* name;
    std::vector<DeltaOp> ops;
    DeltaParameters parameters;
    ByteList output;
  } cases[] = {
      {"bytes as they come out",
       {CopyOp{0, 4, Bytes("EG")}, LiteralOp{Bytes("I"), {true}}, CopyOp{8, 4, Bytes("EG")}},
       parameters,
       Bytes("ABCDEGIABCDEG")},
      {"bytes as they are stored",
       {CopyOp{0, 4, {0, 1}, ByteForm::Stored}, LiteralOp{{2}, {true}, ByteForm::Stored},
        CopyOp{8, 4, {0, 0}, ByteForm::Stored}},
       parameters,
       Bytes("ABCDEGIABCDEG")},
      {"RawTails",
       {CopyOp{0, 4, {0, 1}}, LiteralOp{Bytes("I"), {true}}, CopyOp{8, 4, {0, 0}}},
       DeltaParameters{2, 20, false, true},
       ByteList{'A', 'B', 'C', 'D', 0, 1, 'I', 'A', 'B', 'C', 'D', 0, 0}},
  };
  for (const auto& c : cases) {
    const EncodedDelta delta = EncodeDelta(c.ops, old, 13, c.parameters);
    EXPECT_EQ(delta.Streams, expected) << c.name;
    EXPECT_EQ(delta.Output, c.output) << c.name;
    EXPECT_EQ(delta.Variant.TailPeriod, 2) << c.name;
    EXPECT_EQ(delta.Variant.LiteralPieceSize, 20) << c.name;
    EXPECT_EQ(delta.Variant.VariantFlags, c.parameters.RawTails ? format::RawTailsFlag : 0) << c.name;
    EXPECT_EQ(delta.Variant.SourceSize, 8u) << c.name;
    EXPECT_EQ(delta.Variant.SourceCrc, CrcUpdate(old.data(), 8, CrcStartValue)) << c.name;
    EXPECT_EQ(delta.Variant.StreamLength, (std::array<uint32_t, 5>{6, 1, 1, 1, 4})) << c.name;
  }
}

TEST(DeltaWriterTest, LiteralPieceLengths) {
  const struct {
    int64_t length;
    uint8_t pieceSize;
    std::vector<int32_t> pieces;
  } cases[] = {{39, 20, {39}},    {40, 20, {20, 20}}, {45, 20, {20, 25}}, {60, 20, {20, 20, 20}},
               {1, 20, {1}},      {19, 20, {19}},     {3, 1, {1, 1, 1}},  {510, 255, {255, 255}},
               {509, 255, {509}}, {5, 0, {}}};
  for (const auto& c : cases)
    EXPECT_EQ(LiteralPieceLengths(c.length, c.pieceSize), c.pieces) << c.length << "/" << int{c.pieceSize};
}

TEST(DeltaWriterTest, PackedIntWidths) {
  const struct {
    int32_t value, limit;
    int width;
  } cases[] = {{255, 255, 1},
               {-255, 255, 1},
               {256, 255, 0},
               {256, 256, 2},
               {0, 65535, 1},
               {65535, 65535, 2},
               {65536, 65535, 0},
               {65536, 65536, 3},
               {-16777215, 16777215, 3},
               {16777216, 16777215, 0},
               {16777216, 16777216, 4},
               {INT32_MIN, INT32_MAX, 4},
               {1, -3, 1},
               {300, -3, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(DeltaStreamWriter::PackedIntWidth(c.value, c.limit), c.width) << c.value << " / " << c.limit;
}

// Operations RebuildFile would fail on, or that break the tail schedule, are
// refused with a text that says why and names the operation.
TEST(DeltaWriterTest, RefusesWhatRebuildFileCannotDecode) {
  const ByteList old = Bytes("ABCDEFGH");
  const DeltaParameters period2{2, 20, false, false};
  const struct {
    const char* name;
    std::vector<DeltaOp> ops;
    DeltaParameters parameters;
    std::string text;
  } cases[] = {
      {"tail length not in force",
       {CopyOp{0, 2, {1, 2}}, CopyOp{2, 2, {1}}},
       period2,
       "operation 1: copy tail of 1 bytes, but the tail length in force is 2"},
      {"no fetch after an empty operation at 0",
       {CopyOp{0, 1, {}}, CopyOp{1, 1, {}}, EmptyOp{}, CopyOp{2, 1, {7}}},
       period2,
       "operation 3: copy tail of 1 bytes, but the tail length in force is 0 and none is fetched before the "
       "end"},
      {"tail length over 255",
       {CopyOp{0, 1, ByteList(256, 0)}},
       period2,
       "operation 0: copy tail of 256 bytes"},
      {"copy of length 0", {CopyOp{0, 0, {}}}, period2, "a copy needs a length of 1 or more"},
      {"piece modes not one per piece",
       {LiteralOp{ByteList(40, 0), {true}}},
       period2,
       "literal run of 40 bytes has 2 pieces, but 1 piece modes are given"},
      {"LiteralPieceSize 0",
       {LiteralOp{{1}, {}}},
       DeltaParameters{2, 0, false, false},
       "a literal run needs a LiteralPieceSize of 1 or more"},
      {"empty literal run", {LiteralOp{{}, {}}}, period2, "a literal run needs 1 or more bytes"},
      {"value wider than the limit allows",
       {LiteralOp{ByteList(300, 0), {}}},
       period2,
       "literal run length -300 needs more bytes than ValueLimit 13 allows (1)"},
      {"copy past the old file's end", {CopyOp{4, 5, {}}}, period2, "runs outside the old file"},
      {"copy from a negative address", {CopyOp{-1, 2, {}}}, period2, "runs outside the old file"},
      {"output copy overlapping too far",
       {CopyOp{0, 8, {}}, CopyOp{8 + 5, 5, {}}},
       period2,
       "operation 1: copy of 5 bytes from output offset 5"},
      {"tail reference beyond the old file",
       {CopyOp{0, 8, {1}}},
       period2,
       "tail reference of 1 bytes at address 8 lies outside the old file"},
      {"added piece beyond the old file",
       {CopyOp{0, 8, {}}, LiteralOp{{1}, {true}}},
       period2,
       "operation 1: literal reference of 1 bytes at address 8 lies outside the old file"},
      {"added piece beyond the output",
       {CopyOp{0, 8, {}}, CopyOp{8, 2, {}}, LiteralOp{ByteList(9, 0), {true}}},
       period2,
       "operation 2: literal reference of 9 bytes at address 10 lies outside the output written so far"},
  };
  const auto refusal = [](auto encode) {
    try {
      encode();
    } catch (const DeltaWriteError& e) {
      return std::string(e.what());
    }
    return std::string("(nothing refused)");
  };
  for (const auto& c : cases) {
    const std::string text = refusal([&] { EncodeDelta(c.ops, old, 13, c.parameters); });
    EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
  }
}

TEST(DeltaWriterTest, RefusedOperationLeavesTheWriterAsItWas) {
  const ByteList old = Bytes("ABCDEFGHIJKLMNOPQRST");
  const DeltaParameters parameters{3, 4, false, false};
  DeltaWriter refused(old, 40, parameters);
  DeltaWriter clean(old, 40, parameters);
  for (DeltaWriter* w : {&refused, &clean}) w->Add(CopyOp{0, 3, {9}});
  EXPECT_THROW(refused.Add(CopyOp{5, 2, {1, 2}}), DeltaWriteError);  // tail length 1 is in force
  EXPECT_THROW(refused.Add(LiteralOp{ByteList(9, 1), {true, false, true}}), DeltaWriteError);
  for (DeltaWriter* w : {&refused, &clean}) {
    w->Add(CopyOp{5, 2, {1}});
    w->Add(LiteralOp{ByteList(9, 1), {false, true}});
  }
  const EncodedDelta a = std::move(refused).Finish();
  const EncodedDelta b = std::move(clean).Finish();
  EXPECT_EQ(a.Streams, b.Streams);
  EXPECT_EQ(a.Output, b.Output);
}

// --- The random round trip: operations -> writer -> RebuildFile ---

uint64_t Below(std::mt19937_64& random, uint64_t n) { return n == 0 ? 0 : random() % n; }
int64_t Between(std::mt19937_64& random, int64_t lo, int64_t hi) {
  return lo + static_cast<int64_t>(Below(random, static_cast<uint64_t>(hi - lo + 1)));
}

struct Coverage {
  int64_t copiesFromOld = 0, copiesFromOutput = 0, overlappingCopies = 0, addedTails = 0, rawTails = 0,
          addedPieces = 0, multiPieceRuns = 0, emptyOps = 0, storedForms = 0, laterFetches = 0;
  std::array<int64_t, 5> widths{};
};

// Makes random valid operations and, independently of the writer, the bytes
// RebuildFile must produce from them. The writer is asked only where the
// format leaves a choice to it (whether the next copy fetches a tail length).
class OpGenerator {
 public:
  OpGenerator(uint64_t seed, const ByteList& old, int32_t targetSize, const DeltaParameters& parameters,
              Coverage& coverage)
      : writer(old, targetSize, parameters),
        random(seed),
        old(old),
        parameters(parameters),
        coverage(coverage),
        targetSize(targetSize) {
    const auto oldSize = static_cast<int64_t>(old.size());
    const int64_t limit =
        parameters.WideValues ? oldSize + targetSize : std::max<int64_t>(oldSize, targetSize);
    maxValue = limit <= 0xFF ? 0xFF : limit <= 0xFFFF ? 0xFFFF : limit <= 0xFFFFFF ? 0xFFFFFF : INT32_MAX;
    while (OutSize() < targetSize && !::testing::Test::HasFatalFailure()) Step();
  }

  std::vector<DeltaOp> ops;
  ByteList expected;
  DeltaWriter writer;

 private:
  int64_t OldSize() const { return static_cast<int64_t>(old.size()); }
  int64_t OutSize() const { return static_cast<int64_t>(expected.size()); }
  bool Fits(int64_t value) const { return value >= -maxValue && value <= maxValue; }

  void Step() {
    const uint64_t kind = Below(random, 100);
    bool made = false;
    if (kind < 35)
      made = CopyFromOld();
    else if (kind < 60)
      made = CopyFromOutput();
    else if (kind < 97)
      made = Literal();
    else
      made = Empty();
    if (!made) Literal();
  }

  void Push(DeltaOp op) {
    const bool fetches = writer.NextCopyFetchesTailLength();
    if (fetches && std::holds_alternative<CopyOp>(op) && !ops.empty()) ++coverage.laterFetches;
    ASSERT_NO_THROW(writer.Add(op)) << "operation " << ops.size();
    ops.push_back(std::move(op));
  }

  int32_t TailSize() {
    if (!writer.NextCopyFetchesTailLength()) return writer.TailLengthInForce();
    const uint64_t pick = Below(random, 10);
    return static_cast<int32_t>(pick < 4 ? 0 : pick < 9 ? Between(random, 1, 8) : Between(random, 1, 255));
  }

  // Mostly short, sometimes long enough for a 3-byte length.
  int64_t Length(int64_t max) {
    const uint64_t pick = Below(random, 20);
    const int64_t cap = pick < 12   ? 64
                        : pick < 19 ? 5000
                                    : std::clamp<int64_t>(targetSize - OutSize(), 1, 1 << 17);
    return Between(random, 1, std::min(cap, max));
  }

  // Near the end of the latest copy's source most of the time, anywhere otherwise.
  bool PickNear(int64_t lo, int64_t hi, int64_t& at) {
    const int64_t base = writer.DisplacementBase();
    lo = std::max(lo, base - maxValue);
    hi = std::min(hi, base + maxValue);
    if (lo > hi) return false;
    at = Below(random, 4) == 0 ? Between(random, lo, hi)
                               : std::clamp<int64_t>(base + Between(random, -300, 300), lo, hi);
    return true;
  }

  // The output ends exactly at targetSize, as that of a real delta does
  // (RebuildFile refuses a delta that makes more).
  int64_t Room(int32_t tail) const { return targetSize - OutSize() - tail; }

  bool CopyFromOld() {
    const int32_t tail = TailSize();
    const int64_t maxLength = std::min({maxValue, OldSize() - tail, Room(tail)});
    if (maxLength < 1) return false;
    const int64_t length = Length(maxLength);
    int64_t source;
    if (!PickNear(0, OldSize() - length - tail, source)) return false;
    CopyOp op{source, static_cast<int32_t>(length), {}};
    expected.insert(expected.end(), old.begin() + source, old.begin() + source + length);
    AddTail(op, tail, [&](int32_t i) { return old[source + length + i]; });
    ++coverage.copiesFromOld;
    Push(std::move(op));
    return true;
  }

  bool CopyFromOutput() {
    const int32_t tail = TailSize();
    if (OutSize() < std::max(1, tail)) return false;
    int64_t source;
    if (!PickNear(OldSize(), OldSize() + OutSize() - std::max(1, tail), source)) return false;
    const int64_t from = source - OldSize();
    const int64_t distance = OutSize() - from;
    if (Room(tail) < 1) return false;
    const int64_t length =
        std::min(Room(tail), distance >= 1000 ? Length(maxValue) : Length(std::min(distance, maxValue)));
    CopyOp op{source, static_cast<int32_t>(length), {}};
    for (int64_t k = 0; k < length; ++k) expected.push_back(expected[from + k]);
    AddTail(op, tail, [&](int32_t i) { return expected[from + length + i]; });
    ++coverage.copiesFromOutput;
    if (length > distance) ++coverage.overlappingCopies;
    Push(std::move(op));
    return true;
  }

  template <typename Reference>
  void AddTail(CopyOp& op, int32_t size, Reference reference) {
    op.TailForm = Below(random, 2) ? ByteForm::Stored : ByteForm::Output;
    for (int32_t i = 0; i < size; ++i) {
      const auto byte = static_cast<uint8_t>(random());
      op.Tail.push_back(byte);
      const bool add = !parameters.RawTails && op.TailForm == ByteForm::Stored;
      expected.push_back(static_cast<uint8_t>(add ? byte + reference(i) : byte));
    }
    if (size > 0) ++(parameters.RawTails ? coverage.rawTails : coverage.addedTails);
    if (size > 0 && op.TailForm == ByteForm::Stored) ++coverage.storedForms;
  }

  bool Literal() {
    const int64_t p = parameters.LiteralPieceSize;
    const int64_t lengths[] = {
        1, p - 1, p, p + 1, 2 * p - 1, 2 * p, 2 * p + 1, 3 * p + 2, Between(random, 1, 3000)};
    const int64_t length = std::clamp<int64_t>(lengths[Below(random, 9)], 1, std::min(maxValue, Room(0)));
    LiteralOp op;
    op.Form = Below(random, 2) ? ByteForm::Stored : ByteForm::Output;
    // Cut as RebuildFile cuts: P bytes while 2P or more remain.
    const int64_t reference = writer.LiteralReferenceAddress();
    const bool fromOld = writer.LiteralReferenceFromOld();
    const int64_t outStart = OutSize();
    for (int64_t offset = 0; offset < length;) {
      const int64_t piece = length - offset >= 2 * p ? p : length - offset;
      const bool possible =
          fromOld ? reference + offset + piece <= OldSize() : reference - OldSize() + piece <= outStart;
      const bool added = possible && Below(random, 2) == 0;
      op.AddedPieces.push_back(added);
      for (int64_t i = 0; i < piece; ++i) {
        const auto byte = static_cast<uint8_t>(random());
        op.Bytes.push_back(byte);
        const int64_t at = reference + offset + i;
        const uint8_t ref = !added ? 0 : fromOld ? old[at] : expected[at - OldSize()];
        expected.push_back(static_cast<uint8_t>(added && op.Form == ByteForm::Stored ? byte + ref : byte));
      }
      if (added) ++coverage.addedPieces;
      if (added && op.Form == ByteForm::Stored) ++coverage.storedForms;
      offset += piece;
    }
    if (op.AddedPieces.size() > 1) ++coverage.multiPieceRuns;
    Push(std::move(op));
    return true;
  }

  bool Empty() {
    ++coverage.emptyOps;
    Push(EmptyOp{});
    return true;
  }

  std::mt19937_64 random;
  const ByteList& old;
  DeltaParameters parameters;
  Coverage& coverage;
  int64_t targetSize;
  int64_t maxValue = 0;
};

struct RoundTripCase {
  int64_t minOld, maxOld;
  int32_t minTarget, maxTarget;
  int count;
};

class RoundTripTest : public ::testing::Test, public test::RebuildFixture {
 protected:
  void Run(uint64_t seed, const RoundTripCase& size, Coverage& coverage) {
    std::mt19937_64 random(seed);
    const uint16_t periods[] = {0, 1, 2, 3, 7, 1000};
    const uint8_t pieceSizes[] = {1, 2, 20, 255, static_cast<uint8_t>(Between(random, 3, 254))};
    DeltaParameters parameters;
    parameters.TailPeriod = periods[Below(random, 6)];
    parameters.LiteralPieceSize = pieceSizes[Below(random, 5)];
    parameters.WideValues = Below(random, 2) == 0;
    parameters.RawTails = Below(random, 2) == 0;
    ByteList old(static_cast<size_t>(Between(random, size.minOld, size.maxOld)));
    int32_t targetSize = static_cast<int32_t>(Between(random, size.minTarget, size.maxTarget));
    if (size.maxTarget <= 0xFF && parameters.WideValues)  // keep the 1-byte class
      targetSize = std::min(targetSize, 0xFF - static_cast<int32_t>(old.size()));
    for (size_t i = 0; i < old.size(); i += 8) {
      const uint64_t word = random();
      for (size_t k = 0; k < 8 && i + k < old.size(); ++k) old[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", old " + std::to_string(old.size()) + ", target " +
                 std::to_string(targetSize) + ", TailPeriod " + std::to_string(parameters.TailPeriod) +
                 ", LiteralPieceSize " + std::to_string(parameters.LiteralPieceSize) +
                 (parameters.WideValues ? ", WideValues" : "") + (parameters.RawTails ? ", RawTails" : ""));

    OpGenerator generator(seed, old, targetSize, parameters, coverage);
    if (::testing::Test::HasFatalFailure()) return;
    const EncodedDelta delta = std::move(generator.writer).Finish();
    for (int w = 1; w <= 4; ++w) coverage.widths[w] += delta.ValueWidths[w];
    ASSERT_EQ(delta.Output, generator.expected);

    WriteOld(old);
    const int32_t start = SetSpool(delta.Streams, static_cast<int32_t>(Below(random, 20)));
    const auto outcome = Rebuild(delta.Variant, start, targetSize, true, false);
    ASSERT_EQ(outcome.Error, "");
    ASSERT_TRUE(outcome.Result) << "the old file verifies against the variant";
    ASSERT_TRUE(outcome.Output == generator.expected)
        << "output of " << outcome.Output.size() << " bytes, expected " << generator.expected.size();
    platform::RemoveFile(outcome.NewPath);
  }
};

TEST_F(RoundTripTest, RandomOperationListsRebuildExactly) {
  const RoundTripCase sizes[] = {
      {0, 200, 1, 255, 60},                                                 // 1-byte values
      {256, 60000, 200, 60000, 50},                                         // up to 2 bytes
      {70000, 600000, 1000, 200000, 12},                                    // up to 3 bytes
      {(1 << 24) + (4 << 20), (1 << 24) + (4 << 20), 1 << 20, 1 << 20, 1},  // up to 4 bytes
  };
  Coverage coverage;
  uint64_t seed = 20240601;
  for (const auto& size : sizes)
    for (int i = 0; i < size.count; ++i) {
      Run(seed++, size, coverage);
      if (HasFatalFailure()) return;
    }
  for (int w = 1; w <= 4; ++w) EXPECT_GT(coverage.widths[w], 0) << "values of " << w << " bytes";
  EXPECT_GT(coverage.copiesFromOld, 0);
  EXPECT_GT(coverage.copiesFromOutput, 0);
  EXPECT_GT(coverage.overlappingCopies, 0);
  EXPECT_GT(coverage.addedTails, 0);
  EXPECT_GT(coverage.rawTails, 0);
  EXPECT_GT(coverage.addedPieces, 0);
  EXPECT_GT(coverage.multiPieceRuns, 0);
  EXPECT_GT(coverage.emptyOps, 0);
  EXPECT_GT(coverage.storedForms, 0);
  EXPECT_GT(coverage.laterFetches, 0);
}

}  // namespace
}  // namespace vemtra::builder
