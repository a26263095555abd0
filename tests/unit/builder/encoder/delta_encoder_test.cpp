#include "builder/encoder/delta_encoder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <thread>

#include "builder/encoder/compressed_size.h"
#include "builder/encoder/encoder_trials.h"
#include "builder/encoder/thread_budget.h"
#include "tests/unit/builder/encoder/generated_pairs.h"
#include "tests/unit/engine/rebuild_fixture.h"

namespace vemtra::builder {
namespace {

using test::ByteList;

// What the applier makes of the delta: RebuildFile from a spool, in a
// folder of the test's own, independent of the encoder's own check.
ByteList Applied(const EncodedDelta& delta, const ByteList& old, size_t newSize) {
  test::RebuildFixture fixture;
  fixture.WriteOld(old);
  const test::RebuildOutcome outcome =
      fixture.Rebuild(delta.Variant, fixture.SetSpool(delta.Streams), static_cast<int32_t>(newSize), true);
  EXPECT_TRUE(outcome.Result) << outcome.Error;
  EXPECT_EQ(outcome.Error, "");
  return outcome.Output;
}

struct Pair {
  std::string name;
  ByteList old;
  ByteList neu;
};

std::vector<Pair> RoundTripPairs() {
  std::mt19937_64 random(5);
  std::vector<Pair> pairs;
  const ByteList mixed = test::MixedContent(200000, random);
  pairs.push_back({"scattered edits, inserts, deletes, moved and repeated blocks", mixed,
                   test::Edited(mixed, 60, random)});
  const test::RelocatedPair relocated = test::PointerRelocation(150000, random);
  pairs.push_back({"relocated pointers", relocated.Old, relocated.New});
  pairs.push_back({"empty old file", {}, test::MixedContent(30000, random)});
  pairs.push_back({"empty new file", mixed, {}});
  pairs.push_back({"both empty", {}, {}});
  pairs.push_back({"identical files", mixed, mixed});
  pairs.push_back({"one byte each, different", {0x41}, {0x42}});
  pairs.push_back(
      {"unrelated random files", test::RandomBytes(5000, random), test::RandomBytes(7000, random)});
  // A short period: copies from the output just written, each at most as
  // long as its distance back.
  ByteList periodic;
  for (int i = 0; i < 20000; ++i) periodic.push_back(static_cast<uint8_t>("abcdefg"[i % 7]));
  pairs.push_back(
      {"new file repeating itself at a short distance", test::RandomBytes(100, random), periodic});
  // Values too wide for the larger of the two sizes: a copy from far back
  // in the output needs WideValues or must be left out.
  const ByteList block = test::RandomBytes(40000, random);
  ByteList twice = block;
  twice.insert(twice.end(), block.begin(), block.end());
  pairs.push_back({"new file repeating an unrelated block", test::RandomBytes(60000, random), twice});
  const ByteList large = test::MixedContent(3 << 20, random);
  pairs.push_back({"a few MB", large, test::Edited(large, 200, random)});
  return pairs;
}

TEST(DeltaEncoderTest, RoundTripsThroughRebuildFile) {
  for (const Pair& pair : RoundTripPairs()) {
    const EncodedDelta delta = EncodeFileDelta(pair.old, pair.neu);
    EXPECT_EQ(delta.Output, pair.neu) << pair.name;
    EXPECT_EQ(Applied(delta, pair.old, pair.neu.size()), pair.neu) << pair.name;
    EXPECT_EQ(delta.Variant.SourceSize, pair.old.size()) << pair.name;
  }
}

// Progress comes in a few steps per file, on the calling thread, and adds up
// to the bytes of both files whatever path the encoder takes.
TEST(DeltaEncoderTest, TellsItsProgressInStepsThatAddUp) {
  for (const Pair& pair : RoundTripPairs()) {
    EncoderOptions options;
    options.Threads = std::make_shared<ThreadBudget>(4);
    int64_t told = 0;
    int steps = 0;
    const std::thread::id caller = std::this_thread::get_id();
    options.Advanced = [&](int64_t bytes) {
      EXPECT_GT(bytes, 0) << pair.name;
      EXPECT_EQ(std::this_thread::get_id(), caller) << pair.name;
      told += bytes;
      ++steps;
    };
    EncodeFileDelta(pair.old, pair.neu, options);
    EXPECT_EQ(told, static_cast<int64_t>(pair.old.size() + pair.neu.size())) << pair.name;
    if (pair.old.size() + pair.neu.size() >= 100) {
      EXPECT_GE(steps, 2) << pair.name;
    }
  }
}

TEST(DeltaEncoderTest, EveryEffortRoundTrips) {
  std::mt19937_64 random(7);
  const ByteList old = test::MixedContent(50000, random);
  const ByteList neu = test::Edited(old, 30, random);
  for (const int effort : {1, 5, 9}) {
    EncoderOptions options;
    options.effort = effort;
    const EncodedDelta delta = EncodeFileDelta(old, neu, options);
    EXPECT_EQ(Applied(delta, old, neu.size()), neu) << "effort " << effort;
  }
}

// The same bytes every time, whatever the threads: on edits, and on a new
// file that repeats a part of its own (the scan into the new file runs
// beside the candidates then).
TEST(DeltaEncoderTest, SameInputSameBytesWhateverTheThreads) {
  std::mt19937_64 random(11);
  const ByteList old = test::MixedContent(120000, random);
  ByteList repeating = test::Edited(old, 40, random);
  const ByteList part = test::RandomBytes(20000, random);
  for (int i = 0; i < 3; ++i) repeating.insert(repeating.end(), part.begin(), part.end());
  for (const ByteList& neu : {test::Edited(old, 40, random), repeating}) {
    const EncodedDelta first = EncodeFileDelta(old, neu);
    for (const int threads : {0, 1, 8}) {
      EncoderOptions options;
      if (threads > 0) options.Threads = std::make_shared<ThreadBudget>(threads);
      const EncodedDelta again = EncodeFileDelta(old, neu, options);
      EXPECT_EQ(again.Streams, first.Streams) << threads << " threads";
      EXPECT_EQ(again.Variant, first.Variant) << threads << " threads";
      // Every thread is given back.
      if (threads > 0) {
        EXPECT_EQ(options.Threads->TryTake(threads + 1), threads);
      }
    }
  }
}

// Several threads at once, each on its own pair: every result equals the
// one the pair gives alone (the checks' temp folders must not collide).
TEST(DeltaEncoderTest, ThreadsEncodeAtOnce) {
  std::mt19937_64 random(13);
  std::vector<Pair> pairs;
  for (int i = 0; i < 6; ++i) {
    ByteList old = test::MixedContent(60000 + 1000 * i, random);
    ByteList neu = test::Edited(old, 20, random);
    pairs.push_back({"pair " + std::to_string(i), std::move(old), std::move(neu)});
  }
  std::vector<EncodedDelta> alone;
  for (const Pair& pair : pairs) alone.push_back(EncodeFileDelta(pair.old, pair.neu));
  std::vector<EncodedDelta> together(pairs.size());
  std::vector<std::string> errors(pairs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < pairs.size(); ++i)
    threads.emplace_back([&, i] {
      try {
        together[i] = EncodeFileDelta(pairs[i].old, pairs[i].neu);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(errors[i], "") << pairs[i].name;
    EXPECT_EQ(together[i].Streams, alone[i].Streams) << pairs[i].name;
  }
}

// --- Sizes on pairs of known structure ---

TEST(DeltaEncoderTest, FewEditsGiveASmallDelta) {
  std::mt19937_64 random(17);
  const ByteList old = test::MixedContent(1 << 20, random);
  const ByteList neu = test::Edited(old, 40, random);
  const EncodedDelta delta = EncodeFileDelta(old, neu);
  // 40 edits of at most a few hundred new bytes each, in a 1 MB file.
  EXPECT_LT(StoredBytes(delta.Streams), static_cast<int64_t>(neu.size() / 100));
}

// A new file that shares nothing with the old one is carried in literals, a
// part that it shares is still copied, and repeats inside it still are.
TEST(DeltaEncoderTest, FilesThatShareLittleCostTheirOwnSize) {
  std::mt19937_64 random(29);
  const ByteList old = test::RandomBytes(100000, random);
  const ByteList unrelated = test::RandomBytes(90000, random);
  ByteList onePart = unrelated;
  std::copy(old.begin() + 5000, old.begin() + 25000, onePart.begin() + 40000);
  ByteList repeated = unrelated;
  std::copy(unrelated.begin(), unrelated.begin() + 30000, repeated.begin() + 50000);
  const struct {
    const char* name;
    const ByteList& neu;
    int64_t least, most;  // stored bytes
  } cases[] = {
      {"unrelated", unrelated, 90000, 90200},
      {"one part shared", onePart, 70000, 70300},
      {"a part repeated", repeated, 60000, 60300},
  };
  for (const auto& c : cases) {
    const EncodedDelta delta = EncodeFileDelta(old, c.neu);
    EXPECT_EQ(Applied(delta, old, c.neu.size()), c.neu) << c.name;
    EXPECT_GE(StoredBytes(delta.Streams), c.least) << c.name;
    EXPECT_LE(StoredBytes(delta.Streams), c.most) << c.name;
  }
}

// A new file that shares only short scattered strings with the old one (a
// large version step) packs better whole than cut up by their copies: it is
// carried as literal bytes. One that shares long stretches is still copied.
// A large new file is judged from a sample of it first: a file shared in
// part, or a little everywhere, must not be taken for one of the first kind;
// nor one that shares moved stretches besides the scattered strings, whose
// copies pay once the short ones are left out.
TEST(DeltaEncoderTest, ALargeStepIsCarriedAsLiteralBytesWhenThatPacksSmaller) {
  std::mt19937_64 random(61);
  // Words of a large vocabulary: text that packs well but holds few repeats
  // long enough for a copy.
  std::vector<ByteList> words(256);
  for (ByteList& word : words) {
    for (uint64_t n = 2 + test::Below(random, 8); n > 0; --n)
      word.push_back(static_cast<uint8_t>('a' + test::Below(random, 26)));
    word.push_back(' ');
  }
  for (const size_t size : {size_t{300000}, size_t{2500000}}) {
    ByteList neu;
    while (neu.size() < size) {
      const ByteList& word = words[test::Below(random, words.size())];
      neu.insert(neu.end(), word.begin(), word.end());
    }
    neu.resize(size);
    ByteList scattered = test::RandomBytes(size, random);
    for (size_t at = 0; at + 16 < neu.size(); at += 200) {
      const size_t to = test::Below(random, scattered.size() - 16);
      std::copy(neu.begin() + static_cast<ptrdiff_t>(at), neu.begin() + static_cast<ptrdiff_t>(at + 16),
                scattered.begin() + static_cast<ptrdiff_t>(to));
    }
    // Shared: a long stretch (half the file, the sample's windows lie
    // mostly outside it), or the whole file a little changed everywhere.
    ByteList halfShared = scattered;
    std::copy(neu.begin(), neu.begin() + static_cast<ptrdiff_t>(size / 2),
              halfShared.begin() + static_cast<ptrdiff_t>(size / 3));
    ByteList changed = neu;
    for (size_t at = 0; at < changed.size(); at += 1 + test::Below(random, 64)) changed[at] ^= 0x20;
    // A stretch of 8000 bytes in every 100000, each moved elsewhere.
    ByteList stretchesMoved = scattered;
    int64_t stretchBytes = 0;
    for (size_t at = 0; at + 8000 < neu.size(); at += 100000, stretchBytes += 8000) {
      const size_t to = test::Below(random, stretchesMoved.size() - 8000);
      std::copy(neu.begin() + static_cast<ptrdiff_t>(at), neu.begin() + static_cast<ptrdiff_t>(at + 8000),
                stretchesMoved.begin() + static_cast<ptrdiff_t>(to));
    }
    const auto whole = static_cast<int64_t>(size);
    const struct {
      const char* name;
      const ByteList& old;
      bool literalOnly;
      int64_t mostLiteral;  // literal bytes at most, where copied
    } cases[] = {{"scattered short strings shared", scattered, true, 0},
                 {"half the file shared", halfShared, false, whole * 3 / 4},
                 {"changed a little everywhere", changed, false, whole * 3 / 4},
                 {"scattered short strings and moved stretches shared", stretchesMoved, false,
                  whole - stretchBytes / 2}};
    for (const auto& c : cases) {
      const std::string what = std::string(c.name) + ", " + std::to_string(size) + " bytes";
      const EncodedDelta delta = EncodeFileDelta(c.old, neu);
      EXPECT_EQ(Applied(delta, c.old, neu.size()), neu) << what;
      const auto literal = static_cast<int64_t>(delta.Streams[format::LiteralBytes].size());
      if (c.literalOnly) {
        EXPECT_EQ(literal, static_cast<int64_t>(neu.size())) << what;
        // One literal run: its length and a mode bit per piece besides the bytes.
        EXPECT_LE(StoredBytes(delta.Streams), static_cast<int64_t>(neu.size() + neu.size() / 2000 + 16))
            << what;
      } else {
        EXPECT_LE(literal, c.mostLiteral) << what;
        // Smaller than the new file packed on its own.
        EXPECT_LT(CompressedStreamBytes(delta.Streams), CompressedStreamBytes({neu})) << what;
      }
    }
  }
}

TEST(DeltaEncoderTest, RepeatsInTheNewFileAreCopiedFromTheOutput) {
  std::mt19937_64 random(19);
  const ByteList block = test::RandomBytes(30000, random);
  ByteList neu;
  for (int i = 0; i < 4; ++i) neu.insert(neu.end(), block.begin(), block.end());
  const EncodedDelta delta = EncodeFileDelta({}, neu);
  // The first copy of the block is literal, the other three are copies.
  EXPECT_LT(StoredBytes(delta.Streams), static_cast<int64_t>(block.size() + 200));
}

TEST(DeltaEncoderTest, ApproximateMatchingBeatsExactMatchingOnRelocatedPointers) {
  std::mt19937_64 random(23);
  const test::RelocatedPair pair = test::PointerRelocation(300000, random);
  OpSettings exact;
  exact.Parameters = DeltaParameters{0, 255, false, false};
  exact.Approximate = false;
  const EncodedDelta exactDelta = EncodeWith(pair.Old, pair.New, ScanSettingsFor({}), exact);
  EXPECT_EQ(exactDelta.Output, pair.New);
  const EncodedDelta delta = EncodeFileDelta(pair.Old, pair.New);
  // Each changed pointer costs exact matching a literal run of its own.
  EXPECT_LT(StoredBytes(delta.Streams) * 100, StoredBytes(exactDelta.Streams) * 85)
      << StoredBytes(delta.Streams) << " against " << StoredBytes(exactDelta.Streams);
  // Tails carry the changed pointer bytes.
  EXPECT_GT(delta.Streams[format::TailBytes].size(), 0u);
}

// The form choice weighs the file stored whole only where the encoder has
// not: a delta that the encoder weighed against the literal bytes and kept
// says so; one too small to weigh them against does not, nor the literal
// bytes themselves.
TEST(DeltaEncoderTest, SaysWhenTheLiteralBytesWereWeighedAndLost) {
  std::mt19937_64 random(37);
  const ByteList old = test::MixedContent(1 << 20, random);
  // Every fourth byte one more: a delta of differences as long as the file,
  // which packs to next to nothing.
  const ByteList mixed = test::MixedContent(300000, random);
  ByteList shifted = mixed;
  for (size_t at = 0; at < shifted.size(); at += 4) ++shifted[at];
  const ByteList unrelated = test::RandomBytes(200000, random);
  const struct {
    const char* name;
    const ByteList &old, &neu;
    bool weighed;
  } cases[] = {
      {"few edits: a small delta", old, test::Edited(old, 40, random), false},
      {"every fourth byte changed alike: differences everywhere, packing well", mixed, shifted, true},
      {"unrelated files: the literal bytes", unrelated, test::RandomBytes(200000, random), false},
  };
  for (const auto& c : cases) {
    const EncodedDelta delta = EncodeFileDelta(c.old, c.neu);
    EXPECT_EQ(Applied(delta, c.old, c.neu.size()), c.neu) << c.name;
    EXPECT_EQ(delta.LiteralLost, c.weighed) << c.name << ", " << StoredBytes(delta.Streams);
  }
}

}  // namespace
}  // namespace vemtra::builder
