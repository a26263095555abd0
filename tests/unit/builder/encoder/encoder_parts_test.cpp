// The encoder's parts against slow obvious twins, and every parameter
// choice against the delta writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "builder/encoder/compressed_size.h"
#include "builder/encoder/delta_verifier.h"
#include "builder/encoder/encoder_trials.h"
#include "builder/encoder/old_index.h"
#include "builder/encoder/overlap_sample.h"
#include "builder/encoder/region_choice.h"
#include "builder/encoder/self_index.h"
#include "builder/encoder/thread_budget.h"
#include "builder/encoder/tail_choice.h"
#include "tests/unit/builder/encoder/generated_pairs.h"

namespace vemtra::builder {
namespace {

using test::ByteList;

int64_t NaiveCommon(const ByteList& a, size_t i, const ByteList& b, size_t j, int64_t limit) {
  int64_t n = 0;
  while (n < limit && i + n < a.size() && j + n < b.size() && a[i + n] == b[j + n]) ++n;
  return n;
}

// Few distinct bytes, so that matches of every length occur.
ByteList SmallAlphabet(size_t size, std::mt19937_64& random, uint8_t first = 'a') {
  ByteList bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(first + test::Below(random, 3));
  return bytes;
}

TEST(OldIndexTest, FindsTheLongestMatchLikeTheNaiveSearch) {
  std::mt19937_64 random(31);
  // Bytes 254, 255 and 0 put patterns at both ends of the suffix order; the
  // sizes take each way of sorting the suffixes and of bounding the search.
  for (const auto& [size, first] :
       {std::pair<size_t, uint8_t>{300, 'a'}, {3000, 254}, {5000, 'a'}, {70000, 254}}) {
    const ByteList old = SmallAlphabet(size, random, first);
    const OldIndex index(old);
    for (int trial = 0; trial < 300; ++trial) {
      ByteList pattern = SmallAlphabet(1 + test::Below(random, 40), random, first);
      if (trial % 3 == 0) {  // a piece of the old file, perhaps continued differently
        const size_t from = test::Below(random, old.size());
        const size_t to = std::min<size_t>(old.size(), from + 1 + test::Below(random, 60));
        pattern.assign(old.begin() + from, old.begin() + to);
        pattern.push_back('z');
      }
      if (trial % 7 == 0)  // the old file's last bytes, the shortest suffixes
        pattern.assign(old.end() - 1 - static_cast<int64_t>(test::Below(random, 2)), old.end());
      int64_t longest = 0;
      for (size_t i = 0; i < old.size(); ++i)
        longest = std::max(longest, NaiveCommon(old, i, pattern, 0, static_cast<int64_t>(pattern.size())));
      const int64_t preferred = static_cast<int64_t>(test::Below(random, old.size()));
      const Match match = index.Longest(pattern, preferred, 8);
      ASSERT_EQ(match.Length, longest) << "trial " << trial;
      if (longest > 0) {
        EXPECT_EQ(NaiveCommon(old, static_cast<size_t>(match.Source), pattern, 0, longest), longest);
      }
      // A match too short to need its nearest place is still the longest.
      EXPECT_EQ(index.Longest(pattern, preferred, 8, longest + 1).Length, longest);
    }
  }
}

TEST(OldIndexTest, EmptyOldFileMatchesNothing) {
  const OldIndex index({});
  const ByteList pattern = {'a', 'b', 'c'};
  EXPECT_EQ(index.Longest(pattern, 0, 4).Length, 0);
}

// Each block against a naive search for a string it shares with the old
// file; a shared stretch of SampleLength + SampleStride - 1 bytes is found
// wherever it lies.
TEST(SharedBlocksTest, FindsTheBlocksThatShareLikeTheNaiveSearch) {
  constexpr int64_t L = SharedBlocks::SampleLength, S = SharedBlocks::SampleStride,
                    B = SharedBlocks::BlockLength;
  std::mt19937_64 random(53);
  const ByteList old = test::RandomBytes(3000, random);
  for (int trial = 0; trial < 6; ++trial) {
    ByteList neu = test::RandomBytes(static_cast<size_t>(4 * B + 100), random);
    std::vector<int64_t> planted;
    for (int k = 0; k < trial; ++k) {  // old stretches of the shortest length always found, or shorter
      const int64_t length = L + S - 1 - (k % 2) * S;
      const auto from = static_cast<int64_t>(test::Below(random, old.size() - length));
      const auto to = static_cast<int64_t>(test::Below(random, neu.size() - length));
      std::copy(old.begin() + from, old.begin() + from + length, neu.begin() + to);
      if (k % 2 == 0) planted.push_back(to);
    }
    if (trial == 5) std::fill(neu.begin() + B, neu.begin() + B + 100, 0);  // padding the old file lacks
    const SharedBlocks shared(old, neu);
    bool any = false;
    for (int64_t block = 0; block * B < static_cast<int64_t>(neu.size()); ++block) {
      bool naive = block * B > static_cast<int64_t>(neu.size()) - L;
      for (int64_t at = block * B;
           !naive && at < (block + 1) * B && at + L <= static_cast<int64_t>(neu.size()); ++at)
        for (int64_t from = 0; !naive && from + L <= static_cast<int64_t>(old.size()); from += S)
          naive = std::equal(neu.begin() + at, neu.begin() + at + L, old.begin() + from);
      EXPECT_EQ(shared.Shares(block * B), naive) << "trial " << trial << ", block " << block;
      any = any || naive;
    }
    for (const int64_t at : planted) EXPECT_TRUE(shared.Shares(at)) << "trial " << trial << " at " << at;
    EXPECT_EQ(shared.Any(), any) << "trial " << trial;
  }
  // A run of one byte counts where the old file has one of that byte.
  ByteList zeros(2 * B, 0);
  ByteList oldWithZeros = old;
  std::fill(oldWithZeros.begin() + 64, oldWithZeros.begin() + 96, 0);
  EXPECT_FALSE(SharedBlocks(old, zeros).Any());
  EXPECT_TRUE(SharedBlocks(oldWithZeros, zeros).Shares(B));
  // An old file too short to sample: every block may share.
  EXPECT_TRUE(SharedBlocks(ByteList(5, 0), zeros).Shares(0));
}

TEST(SelfIndexTest, FindsTheLongestEarlierMatchACopyMayTake) {
  std::mt19937_64 random(37);
  const ByteList data = SmallAlphabet(4000, random);
  SelfIndex index(data, 1 << 20);  // no depth limit: it must find the best
  for (int64_t at = 0; at < static_cast<int64_t>(data.size());
       at += 1 + static_cast<int64_t>(test::Below(random, 7))) {
    int64_t longest = 0;
    for (int64_t from = 0; from < at; ++from) {
      // A copy from less than 1000 bytes back is at most as long as its distance.
      const int64_t limit = at - from < 1000 ? at - from : INT64_MAX;
      longest = std::max(longest,
                         NaiveCommon(data, static_cast<size_t>(from), data, static_cast<size_t>(at), limit));
    }
    const SelfIndex::Found found = index.Longest(at);
    if (longest < SelfIndex::MinLength) {
      EXPECT_EQ(found.Length, 0) << at;
      continue;
    }
    // A match ends by the end it is given.
    const int64_t end = at + SelfIndex::MinLength + 2;
    EXPECT_EQ(index.Longest(at, end).Length, std::min(longest, end - at)) << at;
    ASSERT_EQ(found.Length, longest) << at;
    EXPECT_LT(found.Position, at);
    EXPECT_EQ(NaiveCommon(data, static_cast<size_t>(found.Position), data, static_cast<size_t>(at), longest),
              longest);
  }
}

TEST(RegionChoiceTest, DropsJumpsThatMatchTooLittleAndKeepsWhatContinuesAnAlignment) {
  std::mt19937_64 random(7);
  ByteList oldData(64);
  for (auto& b : oldData) b = static_cast<uint8_t>(random());
  // New bytes 0-31 at offset 0 (32 match), 32-49 at offset 8 (a jump, then
  // the same alignment on), 50-53 at offset 0 again: two match, two differ.
  ByteList newData(oldData.begin(), oldData.begin() + 32);
  newData.insert(newData.end(), oldData.begin() + 40, oldData.begin() + 58);
  newData.insert(newData.end(), oldData.begin() + 50, oldData.begin() + 54);
  newData[52] ^= 1;
  newData[53] ^= 1;
  const Sources sources(oldData, newData);
  const std::vector<Region> regions = {{0, 32, 0}, {32, 8, 8}, {40, 10, 8}, {50, 4, 0}};
  const struct {
    int64_t jumpCost;
    std::vector<int64_t> keptStarts;
  } cases[] = {
      {0, {0, 32, 40, 50}},  // everything matches at least as much as it differs
      {8, {0, 32, 40}},      // the jump brings 8, what follows continues it; the way back brings 0
      {16, {0, 50}},         // neither part of the jump brings 16; the last continues offset 0
      {40, {}},              // nothing brings 40, and nothing is left to continue
  };
  for (const auto& c : cases) {
    std::vector<int64_t> starts;
    for (const Region& region : DropCostlyJumps(sources, regions, c.jumpCost)) starts.push_back(region.Start);
    EXPECT_EQ(starts, c.keptStarts) << "jump cost " << c.jumpCost;
  }
}

// A new file of several scan ranges: the same regions on any threads, an
// alignment that goes on past a range's end one region, and matches into
// the new file found across ranges.
TEST(AlignmentScanTest, RangesGiveTheSameRegionsOnAnyThreads) {
  std::mt19937_64 random(43);
  const ByteList old = test::MixedContent(static_cast<size_t>(2 * ScanRangeLength), random);
  ByteList neu = test::Edited(old, 200, random);
  neu.insert(neu.end(), neu.begin() + 1000, neu.begin() + 1000 + (ScanRangeLength / 2));
  const Sources sources(old, neu);
  const OldIndex oldIndex(old);
  const ScanSettings settings = ScanSettingsFor({});
  const std::vector<Region> alone = ScanAlignments(sources, oldIndex, settings);
  for (const int threads : {1, 4}) {
    ThreadBudget budget(threads);
    const std::vector<Region> regions = ScanAlignments(sources, oldIndex, settings, nullptr, &budget);
    ASSERT_EQ(regions.size(), alone.size()) << threads;
    for (size_t i = 0; i < regions.size(); ++i) {
      EXPECT_EQ(regions[i].Start, alone[i].Start) << threads << " threads, region " << i;
      EXPECT_EQ(regions[i].Length, alone[i].Length) << threads << " threads, region " << i;
      EXPECT_EQ(regions[i].Offset, alone[i].Offset) << threads << " threads, region " << i;
    }
  }
  bool intoNew = false, acrossRanges = false;
  for (size_t i = 0; i < alone.size(); ++i) {
    const Region& region = alone[i];
    if (i > 0) {
      const Region& before = alone[i - 1];
      EXPECT_GE(region.Start, before.Start + before.Length) << i;
      EXPECT_FALSE(region.Start == before.Start + before.Length && region.Offset == before.Offset) << i;
    }
    acrossRanges = acrossRanges ||
                   region.Start / ScanRangeLength != (region.Start + region.Length - 1) / ScanRangeLength;
    intoNew = intoNew || region.Start + region.Offset >= sources.OldSize;
  }
  EXPECT_TRUE(acrossRanges);
  EXPECT_TRUE(intoNew);
}

TEST(RegionChoiceTest, KeepsTheJumpsWhoseBytesCostMoreAsLiteralBytesThanAsDifferences) {
  std::mt19937_64 random(11);
  ByteList oldData(400, 'x');
  for (size_t i = 0; i < 320; ++i) oldData[i] = static_cast<uint8_t>(random());
  // A: new 0-255 equal to old 0-255 (random bytes, dear as literal bytes);
  // 2000 literal bytes of 'x'; B: 40 more 'x' that match old 320-359 (as
  // cheap as literal bytes by then); C: old 256-319 again (random, dear);
  // D: 16 fresh random bytes along C's alignment.
  ByteList newData(oldData.begin(), oldData.begin() + 256);
  newData.insert(newData.end(), 2040, 'x');
  newData.insert(newData.end(), oldData.begin() + 256, oldData.begin() + 320);
  for (int i = 0; i < 16; ++i) newData.push_back(static_cast<uint8_t>(random()));
  const Sources sources(oldData, newData);
  const std::vector<Region> regions = {
      {0, 256, 0}, {2256, 40, 320 - 2256}, {2296, 64, 256 - 2296}, {2360, 16, 256 - 2296}};
  // DropCostlyJumps keeps every region at its cost of 16 (B's 40 bytes match).
  ASSERT_EQ(DropCostlyJumps(sources, regions, 16).size(), 4u);
  const struct {
    int64_t minSavingBits;
    std::vector<int64_t> keptStarts;
  } cases[] = {
      {0, {0, 2296, 2360}},   // B saves nothing; D continues C whatever it matches
      {48, {0, 2296, 2360}},  // C's 64 random bytes save far more than its jump costs
      {1000, {0}},            // only A's 256 bytes save that much; D no longer continues a kept region
      {1000000, {}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> starts;
    for (const Region& region : KeepPayingRegions(sources, regions, c.minSavingBits))
      starts.push_back(region.Start);
    EXPECT_EQ(starts, c.keptStarts) << "saving " << c.minSavingBits;
  }
}

TEST(TailChoiceTest, BestTailLengthWeighsSurplusAgainstLiteralRuns) {
  const struct {
    std::vector<int64_t> gaps;
    int32_t tail;
  } cases[] = {
      {{}, 0},           {{2, 2, 2, 2}, 2},
      {{1, 2, 1, 2}, 2},  // one byte of surplus twice costs less than two literal runs
      {{1, 1, 1, 9}, 1},  // 8 surplus bytes three times: leave the long gap to a literal run
      {{300, 400}, 0},    // no tail can take these
      {{0, 0, 5}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BestTailLength(c.gaps), c.tail) << ::testing::PrintToString(c.gaps);
    // The ranking over every tail length has the same best.
    GapHistogram gaps{};
    for (const int64_t gap : c.gaps) ++gaps[static_cast<size_t>(std::min<int64_t>(gap, 256))];
    EXPECT_EQ(RankedTailLengths(gaps, 1), std::vector<int32_t>{c.tail}) << ::testing::PrintToString(c.gaps);
  }
  GapHistogram histogram{};
  histogram[2] = 10;
  histogram[3] = 1;
  histogram[256] = 50;
  EXPECT_EQ(RankedTailLengths(histogram, 2), (std::vector<int32_t>{2, 3}));
}

// Every candidate the encoder tries, and parameters it does not try, must
// give operations that the delta writer accepts and that rebuild the file.
TEST(OpBuilderTest, EveryParameterChoiceRebuildsTheNewFile) {
  std::mt19937_64 random(41);
  const ByteList mixed = test::MixedContent(40000, random);
  const test::RelocatedPair relocated = test::PointerRelocation(40000, random);
  const struct {
    const char* name;
    ByteList old, neu;
  } pairs[] = {
      {"edits", mixed, test::Edited(mixed, 40, random)},
      {"relocated pointers", relocated.Old, relocated.New},
      {"from nothing", {}, test::Edited(mixed, 20, random)},
  };
  for (const auto& pair : pairs) {
    const Sources sources(pair.old, pair.neu);
    const std::vector<ExactRun> runs = FindExactRuns(sources, ScanAlignments(sources, ScanSettingsFor({})));
    std::vector<OpSettings> settings = CandidateSettings(runs, {});
    for (const uint16_t period : {0, 1, 3}) {
      for (const uint8_t piece : {1, 7}) {
        OpSettings s;
        s.Parameters = DeltaParameters{period, piece, true, true};
        s.FixedTail = 5;
        s.MinCopy = 1;
        s.MinJumpCopy = 1;
        settings.push_back(s);
      }
    }
    for (const OpSettings& s : settings) {
      const std::string what =
          std::string(pair.name) + ", period " + std::to_string(s.Parameters.TailPeriod) + ", tail " +
          std::to_string(s.FixedTail) + ", piece " + std::to_string(s.Parameters.LiteralPieceSize) +
          (s.Parameters.WideValues ? ", wide" : "") + (s.Parameters.RawTails ? ", raw tails" : "");
      const std::vector<DeltaOp> ops = BuildOps(sources, runs, s);
      EncodedDelta delta;
      try {
        delta = EncodeDelta(ops, pair.old, static_cast<int32_t>(pair.neu.size()), s.Parameters);
      } catch (const DeltaWriteError& e) {
        ADD_FAILURE() << what << ": " << e.what();
        continue;
      }
      EXPECT_EQ(delta.Output, pair.neu) << what;
    }
  }
}

// The window marks of EncodeOps are the stream lengths, as the writer
// counts them for a list of operations, before the operation that produces
// each window's first byte, with a literal run's bytes before that byte.
TEST(EncodeOpsTest, MarksTheStreamsAtEveryWindowOfTheNewFile) {
  std::mt19937_64 random(53);
  const int64_t window = StreamWindows::WindowLength;
  const ByteList mixed = test::MixedContent(static_cast<size_t>(5 * window + 777), random);
  const struct {
    const char* name;
    ByteList old, neu;
  } pairs[] = {
      {"edits", mixed, test::Edited(mixed, 300, random)},
      {"one long copy", mixed, mixed},
      {"one literal run", {}, test::RandomBytes(static_cast<size_t>(3 * window + 5), random)},
      {"exactly two windows", {}, ByteList(mixed.begin(), mixed.begin() + 2 * window)},
  };
  const auto produced = [](const DeltaOp& op) -> int64_t {
    if (const auto* copy = std::get_if<CopyOp>(&op))
      return copy->Length + static_cast<int64_t>(copy->Tail.size());
    if (const auto* literal = std::get_if<LiteralOp>(&op)) return static_cast<int64_t>(literal->Bytes.size());
    return 0;
  };
  for (const auto& pair : pairs) {
    const Sources sources(pair.old, pair.neu);
    const std::vector<ExactRun> runs = FindExactRuns(sources, ScanAlignments(sources, ScanSettingsFor({})));
    OpSettings settings;
    settings.Parameters.LiteralPieceSize = 255;
    StreamWindows windows;
    const EncodedDelta delta = EncodeOps(sources, runs, settings, &windows);
    const std::vector<DeltaOp> ops = BuildOps(sources, runs, settings);
    const int64_t count = (sources.NewSize + window - 1) / window;
    ASSERT_EQ(static_cast<int64_t>(windows.Starts.size()), count + 1) << pair.name;
    EXPECT_EQ(windows.NewSize, sources.NewSize);
    // A writer of its own, fed the operations before the one that produces
    // each window's first byte, tells where the streams stand there.
    DeltaWriter writer(pair.old, static_cast<int32_t>(sources.NewSize), settings.Parameters);
    size_t k = 0;  // the operation that produces the window's first byte
    int64_t at = 0;
    for (int64_t w = 0; w < count; ++w) {
      while (at + produced(ops[k]) <= w * window) {
        at += produced(ops[k]);
        writer.Add(ops[k++]);
      }
      std::array<int64_t, format::StreamCount> lengths = writer.StreamLengths();
      if (std::holds_alternative<LiteralOp>(ops[k])) lengths[format::LiteralBytes] += w * window - at;
      EXPECT_EQ(windows.Starts[static_cast<size_t>(w)], lengths) << pair.name << ", window " << w;
    }
    for (int j = 0; j < format::StreamCount; ++j)
      EXPECT_EQ(windows.Starts.back()[j], static_cast<int64_t>(delta.Streams[j].size())) << pair.name;
  }
}

// Random blocks count at their own size, uncompressed; the rest is packed.
TEST(CompressedSizeTest, CountsRandomBlocksWholeAndPacksTheRest) {
  std::mt19937_64 random(47);
  const auto noise = [&](size_t size) {
    ByteList bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  };
  const auto text = [](size_t size) {
    ByteList bytes;
    for (size_t n = 0; bytes.size() < size; ++n)
      for (const char c : "value " + std::to_string(n * 7 % 1000) + "\n")
        bytes.push_back(static_cast<uint8_t>(c));
    bytes.resize(size);
    return bytes;
  };
  const auto size = [](const std::vector<ByteList>& parts, int stream) {
    std::array<std::vector<uint8_t>, format::StreamCount> streams;
    for (const ByteList& part : parts)
      streams[stream].insert(streams[stream].end(), part.begin(), part.end());
    return CompressedStreamBytes(streams);
  };
  const int64_t block = 1 << 16;
  const ByteList lines = text(4 * block);
  const int64_t packed = size({lines}, format::LiteralBytes);
  EXPECT_LT(packed, block / 2);
  for (const int stream : {int{format::LiteralBytes}, format::StreamCount - 1}) {
    // Three whole random blocks and a random rest of 1000 bytes, which LZMA
    // codes with a small overhead.
    const int64_t random3 = size({noise(3 * block + 1000)}, stream);
    EXPECT_GE(random3, 3 * block + 1000);
    EXPECT_LT(random3, 3 * block + 1200);
    // A random block in the middle of text adds its own size.
    const ByteList head(lines.begin(), lines.begin() + 2 * block),
        rest(lines.begin() + 2 * block, lines.end());
    const int64_t mixed = size({head, noise(block), rest}, stream);
    EXPECT_NEAR(static_cast<double>(mixed - packed), static_cast<double>(block), block / 64.0) << stream;
  }
  // Streams of several pieces give one size whatever the threads.
  std::array<std::vector<uint8_t>, format::StreamCount> large;
  large[format::ValueBytes] = text(3 << 20);
  large[format::LiteralBytes] = noise(1 << 20);
  large[format::TailBytes] = text(2 << 20);
  const int64_t alone = CompressedStreamBytes(large);
  ThreadBudget budget(4);
  EXPECT_EQ(CompressedStreamBytes(large, &budget), alone);
  EXPECT_GT(alone, 1 << 20);
  EXPECT_LT(alone, (1 << 20) + (1 << 18));
  EXPECT_EQ(budget.TryTake(5), 4);
  // The estimate from a sample of the windows of a large new file is near
  // the size (here every window wrote an equal share of each stream); the
  // streams of a new file of few windows are compressed whole.
  const auto evenWindows = [](const std::array<std::vector<uint8_t>, format::StreamCount>& streams,
                              int64_t count) {
    StreamWindows windows;
    windows.NewSize = count * StreamWindows::WindowLength;
    for (int64_t w = 0; w <= count; ++w) {
      std::array<int64_t, format::StreamCount> starts{};
      for (int j = 0; j < format::StreamCount; ++j)
        starts[j] = static_cast<int64_t>(streams[j].size()) * w / count;
      windows.Starts.push_back(starts);
    }
    return windows;
  };
  const int64_t estimate = EstimatedStreamBytes(large, evenWindows(large, 96));
  EXPECT_NEAR(static_cast<double>(estimate), static_cast<double>(alone), alone * 0.05);
  std::array<std::vector<uint8_t>, format::StreamCount> small;
  small[format::LiteralBytes] = lines;
  EXPECT_EQ(EstimatedStreamBytes(small, evenWindows(small, 4)), packed);
  // Streams of a small delta are compressed whole, however large its new file.
  std::array<std::vector<uint8_t>, format::StreamCount> fewChanges;
  fewChanges[format::LiteralBytes] = text(100000);
  fewChanges[format::ValueBytes] = text(3000);
  EXPECT_EQ(EstimatedStreamBytes(fewChanges, evenWindows(fewChanges, 96)), CompressedStreamBytes(fewChanges));
  EXPECT_EQ(EstimatedStreamBytes(large, evenWindows(large, 4)), alone);
  EXPECT_EQ(EstimatedStreamBytes(large, StreamWindows{}), alone);
}

TEST(DeltaVerifierTest, RefusesADeltaThatRebuildsSomethingElse) {
  std::mt19937_64 random(43);
  const ByteList old = test::MixedContent(20000, random);
  const ByteList neu = test::Edited(old, 10, random);
  const EncodedDelta delta = EncodeFileDelta(old, neu);
  EXPECT_NO_THROW(VerifyDelta(delta, old, neu));

  ByteList other = neu;
  other[other.size() / 2] ^= 0x20;
  EXPECT_THROW(VerifyDelta(delta, old, other), std::logic_error);
  ByteList longer = neu;
  longer.push_back(0);
  EXPECT_THROW(VerifyDelta(delta, old, longer), std::logic_error);
  // Streams that RebuildFile cannot decode: the last value byte is gone.
  EncodedDelta cut = delta;
  cut.Streams[format::ValueBytes].pop_back();
  cut.Variant.StreamLength[format::ValueBytes] -= 1;
  EXPECT_THROW(VerifyDelta(cut, old, neu), std::logic_error);
}

}  // namespace
}  // namespace vemtra::builder
