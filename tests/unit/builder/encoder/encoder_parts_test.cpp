// The encoder's parts against slow obvious twins, and every parameter
// choice against the delta writer.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "builder/encoder/delta_verifier.h"
#include "builder/encoder/encoder_trials.h"
#include "builder/encoder/old_index.h"
#include "builder/encoder/self_index.h"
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
ByteList SmallAlphabet(size_t size, std::mt19937_64& random) {
  ByteList bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>('a' + test::Below(random, 3));
  return bytes;
}

TEST(OldIndexTest, FindsTheLongestMatchLikeTheNaiveSearch) {
  std::mt19937_64 random(31);
  const ByteList old = SmallAlphabet(3000, random);
  const OldIndex index(old);
  for (int trial = 0; trial < 300; ++trial) {
    ByteList pattern = SmallAlphabet(1 + test::Below(random, 40), random);
    if (trial % 3 == 0) {  // a piece of the old file, perhaps continued differently
      const size_t from = test::Below(random, old.size());
      const size_t to = std::min<size_t>(old.size(), from + 1 + test::Below(random, 60));
      pattern.assign(old.begin() + from, old.begin() + to);
      pattern.push_back('z');
    }
    int64_t longest = 0;
    for (size_t i = 0; i < old.size(); ++i)
      longest = std::max(longest, NaiveCommon(old, i, pattern, 0, static_cast<int64_t>(pattern.size())));
    const int64_t preferred = static_cast<int64_t>(test::Below(random, old.size()));
    const Match match = index.Longest(pattern, preferred, 8);
    ASSERT_EQ(match.Length, longest) << "trial " << trial;
    if (longest > 0) {
      EXPECT_EQ(NaiveCommon(old, static_cast<size_t>(match.Source), pattern, 0, longest), longest);
    }
  }
}

TEST(OldIndexTest, EmptyOldFileMatchesNothing) {
  const OldIndex index({});
  const ByteList pattern = {'a', 'b', 'c'};
  EXPECT_EQ(index.Longest(pattern, 0, 4).Length, 0);
}

TEST(SelfIndexTest, FindsTheLongestEarlierMatchACopyMayTake) {
  std::mt19937_64 random(37);
  const ByteList data = SmallAlphabet(4000, random);
  SelfIndex index(data, 1 << 20);  // no depth limit: it must find the best
  for (int64_t at = 0; at < static_cast<int64_t>(data.size()); at += 1 + static_cast<int64_t>(test::Below(random, 7))) {
    int64_t longest = 0;
    for (int64_t from = 0; from < at; ++from) {
      // A copy from less than 1000 bytes back is at most as long as its distance.
      const int64_t limit = at - from < 1000 ? at - from : INT64_MAX;
      longest = std::max(longest, NaiveCommon(data, static_cast<size_t>(from), data, static_cast<size_t>(at), limit));
    }
    const SelfIndex::Found found = index.Longest(at);
    if (longest < SelfIndex::MinLength) {
      EXPECT_EQ(found.Length, 0) << at;
      continue;
    }
    ASSERT_EQ(found.Length, longest) << at;
    EXPECT_LT(found.Position, at);
    EXPECT_EQ(NaiveCommon(data, static_cast<size_t>(found.Position), data, static_cast<size_t>(at), longest), longest);
  }
}

TEST(TailChoiceTest, BestTailLengthWeighsSurplusAgainstLiteralRuns) {
  const struct {
    std::vector<int64_t> gaps;
    int32_t tail;
  } cases[] = {
      {{}, 0},
      {{2, 2, 2, 2}, 2},
      {{1, 2, 1, 2}, 2},      // one byte of surplus twice costs less than two literal runs
      {{1, 1, 1, 9}, 1},      // 8 surplus bytes three times: leave the long gap to a literal run
      {{300, 400}, 0},        // no tail can take these
      {{0, 0, 5}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BestTailLength(c.gaps), c.tail) << ::testing::PrintToString(c.gaps);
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
    std::vector<OpSettings> settings = CandidateSettings(runs, sources, {});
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
      const std::string what = std::string(pair.name) + ", period " + std::to_string(s.Parameters.TailPeriod) +
                               ", tail " + std::to_string(s.FixedTail) + ", piece " +
                               std::to_string(s.Parameters.LiteralPieceSize) +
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
