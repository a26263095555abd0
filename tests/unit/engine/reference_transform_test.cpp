#include "engine/reference_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "builder/references/pair_transform.h"
#include "container/format.h"
#include "tests/support/tiny_pe.h"

namespace vemtra::references {
namespace {

using builder::TransformPair;
using builder::WriteSideData;

SideData Side(uint32_t bound, std::vector<uint32_t> exceptions, std::vector<TargetPair> pairs) {
  SideData side;
  side.Bound = bound;
  side.Exceptions = std::move(exceptions);
  side.Pairs = std::move(pairs);
  return side;
}

// Files large enough for any count and offset of the side data.
constexpr uint64_t LargeFile = uint64_t{1} << 34;

// Side data as the container holds it, its pairs resolved over `oldTargets`.
TransformError ReadBack(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& oldTargets,
                        SideData& read, uint8_t kind = format::OldRelativeReferences) {
  const TransformError error = ReadSideData(bytes, kind, LargeFile, LargeFile, read);
  return error != TransformError::None ? error : ResolvePairs(bytes, oldTargets, read);
}

TEST(ReferenceTransform, SideDataReadsBackAsWritten) {
  struct Case {
    SideData side;
    std::vector<uint32_t> oldTargets;
    uint32_t runs;  // old-relative
  };
  const Case cases[] = {
      {Side(0, {}, {}), {}, 0},
      {Side(0x4000, {0x200, 0x201, 0x7000}, {}), {5, 9}, 0},
      // Old targets 5, 6, 7 moved by -2 alike are one run; 8 and 9 are skipped.
      {Side(UINT32_MAX, {UINT32_MAX}, {{0, UINT32_MAX - 1}, {5, 3}, {6, 4}, {7, 5}, {UINT32_MAX - 1, 0}}),
       {0, 5, 6, 7, 8, 9, UINT32_MAX - 1},
       3},
  };
  for (const Case& c : cases) {
    for (const uint8_t kind : {format::AbsoluteReferences, format::OldRelativeReferences}) {
      SideData read;
      ASSERT_EQ(ReadBack(WriteSideData(c.side, kind, c.oldTargets), c.oldTargets, read, kind),
                TransformError::None);
      EXPECT_EQ(read.Bound, c.side.Bound);
      EXPECT_EQ(read.Exceptions, c.side.Exceptions);
      const bool relative = kind == format::OldRelativeReferences;
      EXPECT_EQ(read.Pairs, relative ? c.side.Pairs : std::vector<TargetPair>{});
      EXPECT_EQ(read.RunCount, relative ? c.runs : 0u);
    }
  }
}

TEST(ReferenceTransform, DamagedSideDataIsRefused) {
  const std::vector<uint32_t> oldTargets = {10, 20, 30};
  const std::vector<uint8_t> good =
      WriteSideData(Side(100, {7}, {{10, 12}, {30, 9}}), format::OldRelativeReferences, oldTargets);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t kind = format::OldRelativeReferences;
  };
  // Bound, exception count and offsets, run count, then (skip, length - 1, shift change) per run.
  std::vector<Case> cases = {
      {"empty", {}},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"a byte after the end",
       [&] {
         auto b = good;
         b.push_back(0);
         return b;
       }()},
      {"unknown kind", good, 5},
      {"a bound over 32 bits", {0x80, 0x80, 0x80, 0x80, 0x10, 0, 0}},
      {"a value over 64 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
      {"a count past the bytes", {100, 0x80, 0x01}},
      {"a run of 2^32 targets", {100, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0}},
      {"offsets past 32 bits", {100, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0}},
      {"a run past the old targets", {100, 0, 1, 2, 1, 0}},
      {"runs past the old targets", {100, 0, 2, 0, 1, 0, 1, 0, 0}},
      {"a new target at the bound", {100, 0, 1, 0, 0, 0xB4, 0x01}},  // 10 + 90
      {"a new target below 0", {100, 0, 1, 0, 0, 21}},               // 10 - 11
  };
  for (const Case& c : cases) {
    SideData read;
    EXPECT_EQ(ReadBack(c.bytes, oldTargets, read, c.kind), TransformError::Damaged) << c.name;
  }
  SideData all;
  ASSERT_EQ(ReadBack({100, 0, 1, 0, 2, 0}, oldTargets, all), TransformError::None);
  EXPECT_EQ(all.Pairs, (std::vector<TargetPair>{{10, 10}, {20, 20}, {30, 30}}));
  // Two pairs with one new target: read, but refused before it is used.
  SideData twice;
  ASSERT_EQ(
      ReadBack(WriteSideData(Side(100, {}, {{10, 25}, {20, 25}}), format::OldRelativeReferences, oldTargets),
               oldTargets, twice),
      TransformError::None);
  // Refused by the inverse (each on a file of its own: a refused inverse may
  // have rewritten part of it).
  const std::vector<uint8_t> program = testing::BuildTinyPe(testing::TinyProgram(false, 4, 0));
  const std::pair<const char*, SideData> refused[] = {
      {"two pairs with one new target", twice},
      {"an exception outside every section", Side(100, {static_cast<uint32_t>(program.size())}, {})},
      {"an exception that overlaps a found field", Side(0x10000, {testing::TinyCodeOffset + 26}, {})},
  };
  for (const auto& [name, side] : refused) {
    std::vector<uint8_t> copy = program;
    EXPECT_EQ(RestoreNewFile(copy, side), TransformError::Damaged) << name;
  }
  std::vector<uint8_t> file = program;
  // Runs past the old file's targets.
  const std::vector<uint8_t> pastBytes = {0x80, 0x80, 0x04, 0, 1, 0, 0x80, 0x01, 0};
  SideData past;
  ASSERT_EQ(ReadSideData(pastBytes, format::OldRelativeReferences, file.size(), file.size(), past),
            TransformError::None);
  EXPECT_EQ(ResolvePairs(pastBytes, TransformOldFile(file, past.Bound, false), past),
            TransformError::Damaged);
}

// Each count of the side data is bounded by the file it serves, before
// anything is allocated for it: no file holds more references than it has
// 4-byte slots. One case each side of every bound.
TEST(ReferenceTransform, CountsAreBoundedByTheFiles) {
  // Exceptions at 0 to 999, then no run.
  const auto Thousand = [] {
    std::vector<uint8_t> bytes(3 + 1000 + 1, 0);  // bound 100, count 1,000, the offsets, no run
    bytes[0] = 100, bytes[1] = 0xE8, bytes[2] = 0x07;
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // bound, exception count and offsets, run count, runs
    uint64_t oldSize, newSize;
    TransformError expected;
  };
  const Case cases[] = {
      {"exceptions: as many as the new file's slots", {100, 2, 0, 0, 0}, 8, 8, TransformError::None},
      {"exceptions: one more", {100, 3, 0, 0, 0, 0}, 8, 8, TransformError::Damaged},
      {"exceptions: in a file too small for one", {100, 1, 0, 0}, 8, 3, TransformError::Damaged},
      {"exceptions: 1,000 in a new file of 1,000 slots", Thousand(), 8, 4000, TransformError::None},
      {"exceptions: 1,000 in a new file of 999 slots", Thousand(), 8, 3999, TransformError::Damaged},
      {"the last exception's field ends the new file", {100, 2, 0, 3, 0}, 8, 8, TransformError::None},
      {"the last exception's field ends past it", {100, 2, 0, 4, 0}, 8, 8, TransformError::Damaged},
      {"runs: as many as the old file's slots", {100, 0, 2, 0, 0, 0, 0, 0, 0}, 8, 8, TransformError::None},
      {"runs: one more", {100, 0, 2, 0, 0, 0, 0, 0, 0}, 7, 8, TransformError::Damaged},
  };
  for (const Case& c : cases) {
    SideData read;
    EXPECT_EQ(ReadSideData(c.bytes, format::OldRelativeReferences, c.oldSize, c.newSize, read), c.expected)
        << c.name;
  }
}

// The index's counts against a search over all the values: spread values,
// values crowded into one stretch beside one far away, repeated values.
TEST(ReferenceTransform, SortedValuesCountAsASearchOfAllValues) {
  std::mt19937 random(3);
  std::vector<std::vector<uint32_t>> sets = {{}, {0}, {UINT32_MAX}, {5, 5, 5, 9}};
  for (int k = 0; k < 20; ++k) {
    std::vector<uint32_t> values(1 + random() % 300);
    for (uint32_t& v : values) v = k % 2 ? random() : random() % 64;
    if (k % 4 == 1) values.push_back(UINT32_MAX - static_cast<uint32_t>(k));
    std::sort(values.begin(), values.end());
    sets.push_back(values);
  }
  for (const std::vector<uint32_t>& values : sets) {
    const SortedValues index(values);
    std::vector<uint32_t> probes = {0, 1, 63, 64, UINT32_MAX - 1, UINT32_MAX};
    for (const uint32_t v : values) probes.insert(probes.end(), {v - 1, v, v + 1});
    for (const uint32_t p : probes) {
      ASSERT_EQ(index.CountBelow(p), std::lower_bound(values.begin(), values.end(), p) - values.begin()) << p;
      ASSERT_EQ(index.CountAtMost(p), std::upper_bound(values.begin(), values.end(), p) - values.begin())
          << p;
    }
  }
  // One pair in the upper half of the targets (its index the widest).
  const TargetMap map(UINT32_MAX, {{0x80000000u, 0xF0000000u}});
  EXPECT_EQ(map.NewTarget(0x80000000u), 0xF0000000u);
  // The others in order: the old targets past the pair's one step down.
  EXPECT_EQ(map.NewTarget(0x7FFFFFFFu), 0x7FFFFFFFu);
  EXPECT_EQ(map.NewTarget(0x80000001u), 0x80000000u);
  EXPECT_EQ(map.NewTarget(0xF0000001u), 0xF0000001u);
  // A new target that two pairs name, next to each other or apart, is no
  // one-to-one mapping, whatever its value; two that differ are.
  for (const uint32_t target : {0u, 1u, 2u, 0xFFFFFFFEu}) {
    EXPECT_FALSE(TargetMap(UINT32_MAX, {{10, target}, {20, target}}).OneToOne()) << target;
    EXPECT_FALSE(TargetMap(UINT32_MAX, {{10, target}, {20, 7}, {30, target}}).OneToOne()) << target;
    EXPECT_TRUE(TargetMap(UINT32_MAX, {{10, target}, {20, 7}, {30, target ^ 1}}).OneToOne()) << target;
  }
}

// The mapping against its obvious twin: the permutation of [0, bound)
// written out, pairs first, the rest in order.
TEST(ReferenceTransform, TargetMapIsTheOrderKeepingPermutation) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 50; ++trial) {
    const uint32_t bound = 1 + random() % 200;
    std::vector<uint32_t> olds(bound), news(bound);
    std::iota(olds.begin(), olds.end(), 0u);
    std::iota(news.begin(), news.end(), 0u);
    std::shuffle(olds.begin(), olds.end(), random);
    std::shuffle(news.begin(), news.end(), random);
    const size_t count = random() % (bound + 1);
    std::vector<TargetPair> pairs;
    for (size_t k = 0; k < count; ++k) pairs.push_back({olds[k], news[k]});
    std::sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.Old < b.Old; });
    const TargetMap map(bound, pairs);
    ASSERT_TRUE(map.OneToOne());
    const std::vector<uint32_t> oldOfNew = map.OldOfNew();
    std::vector<int64_t> stored(bound, -1);  // by new target
    std::vector<bool> oldNamed(bound), newNamed(bound);
    for (const TargetPair& p : pairs) {
      stored[p.New] = p.Old;
      oldNamed[p.Old] = newNamed[p.New] = true;
    }
    uint32_t free = 0;
    for (uint32_t t = 0; t < bound; ++t) {
      if (newNamed[t]) continue;
      while (oldNamed[free]) ++free;
      stored[t] = free++;
    }
    for (uint32_t t = 0; t < bound; ++t) {
      ASSERT_EQ(map.StoredTarget(t, oldOfNew), stored[t]) << trial << " " << t;
      ASSERT_EQ(map.NewTarget(static_cast<uint32_t>(stored[t])), t) << trial << " " << t;
    }
  }
}

std::vector<uint8_t> Program(bool is64, int count, int shift, int bodyBytes = 24) {
  return testing::BuildTinyPe(testing::TinyProgram(is64, count, shift, bodyBytes));
}

TEST(ReferenceTransform, MovedCodeHasTheSameTransformedBytes) {
  for (const bool is64 : {false, true}) {
    const std::vector<uint8_t> oldFile = Program(is64, 40, 1, 64), newFile = Program(is64, 40, 3, 64);
    for (const uint8_t kind :
         {format::AbsoluteReferences, format::OldRelativeReferences,
          format::AbsoluteReferencesCodedRelocations, format::OldRelativeReferencesCodedRelocations}) {
      const std::optional<builder::TransformedPair> pair = TransformPair(oldFile, newFile, kind);
      ASSERT_TRUE(pair) << is64;
      EXPECT_EQ(pair->Exceptions, 0u);
      // The inverse, from the side data as the container holds it.
      SideData side;
      ASSERT_EQ(ReadSideData(pair->SideData, kind, oldFile.size(), newFile.size(), side),
                TransformError::None);
      std::vector<uint8_t> oldForm = oldFile;
      ASSERT_EQ(
          ResolvePairs(pair->SideData, TransformOldFile(oldForm, side.Bound, side.CodedRelocations), side),
          TransformError::None);
      EXPECT_EQ(oldForm, pair->Old);
      std::vector<uint8_t> restored = pair->New;
      ASSERT_EQ(RestoreNewFile(restored, side), TransformError::None);
      EXPECT_EQ(restored, newFile);
      // Old-relative, every function's code reads the same in both forms
      // (each target its code names is paired), only the filler moved it,
      // and so does the exception table.
      if (format::PairsTargets(kind)) {
        const auto code = [](const std::vector<uint8_t>& f, size_t at, size_t n) {
          return std::vector<uint8_t>(f.begin() + static_cast<long>(testing::TinyCodeOffset + at),
                                      f.begin() + static_cast<long>(testing::TinyCodeOffset + at + n));
        };
        const size_t body = 64 + 5 + 6 + (is64 ? 7 : 6) + 5 + 1;
        for (size_t f = 0; f < 40; ++f)
          EXPECT_EQ(code(pair->New, 3 * (f + 1) + f * body, body), code(pair->Old, (f + 1) + f * body, body))
              << f;
        if (is64) {
          const auto table = [](const std::vector<uint8_t>& f, int shift) {
            const testing::TinyPe pe = testing::TinyProgram(true, 40, shift, 64);
            const auto at = f.begin() + testing::TinyDataOffset(pe) + pe.ExceptionTableAt;
            return std::vector<uint8_t>(at, at + pe.ExceptionTableSize);
          };
          EXPECT_EQ(table(pair->New, 3), table(pair->Old, 1));
          EXPECT_NE(table(newFile, 3), table(oldFile, 1));
        }
      }
    }
  }
}

// A field that the scan of the transformed form takes although the program
// does not hold one there, and the field it hides: two exceptions.
TEST(ReferenceTransform, ExceptionsCoverWhatTheTransformedScanSeesOtherwise) {
  testing::TinyPe pe;
  pe.Code.assign(0x10000, 0x90);  // an image large enough for the field at 0 to aim inside it
  // E8 at 0 whose field (a, E8, s0, s1) is no reference as the program holds
  // it, and a call at 2 aiming at rva 0, stored as 00 00 00 00.
  pe.Code[0] = 0xE8, pe.Code[1] = 0x05, pe.Code[2] = 0xE8;
  format::StoreLE32(pe.Code.data() + 3, 0u - (testing::TinyCodeRva + 3 + 4));
  const std::vector<uint8_t> file = testing::BuildTinyPe(pe);
  const std::optional<builder::TransformedPair> pair = TransformPair(file, file, format::AbsoluteReferences);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->Exceptions, 2u);
  SideData side;
  ASSERT_EQ(ReadSideData(pair->SideData, format::AbsoluteReferences, file.size(), file.size(), side),
            TransformError::None);
  EXPECT_EQ(side.Exceptions,
            (std::vector<uint32_t>{testing::TinyCodeOffset + 1, testing::TinyCodeOffset + 3}));
  std::vector<uint8_t> restored = pair->New;
  ASSERT_EQ(RestoreNewFile(restored, side), TransformError::None);
  EXPECT_EQ(restored, file);
}

TEST(ReferenceTransform, NoTransformForWhatIsNoImage) {
  const std::vector<uint8_t> text(5000, 'a');
  EXPECT_FALSE(TransformPair(text, text, format::AbsoluteReferences));
  const std::vector<uint8_t> image = Program(false, 4, 0);
  // An old file that is no image: its form is itself.
  EXPECT_TRUE(TransformPair(text, image, format::OldRelativeReferences));
}

}  // namespace
}  // namespace vemtra::references
