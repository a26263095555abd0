#include "builder/make/exclude_guard.h"

#include <gtest/gtest.h>

#include "builder/encoder/delta_verifier.h"
#include "builder/simple_delta.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace vemtra::builder {
namespace {

using ByteList = std::vector<uint8_t>;
using test::Bytes;

// Bytes 4 to 7 vary between installations.
const format::ExcludeRange Range{4, 4};
const ByteList Old = Bytes("abcdSSSSefghijkl");
const DeltaParameters Plain{0, 255, false, false};

struct ExcludeGuardTest : ::testing::Test {
  test::TempDir temp;
  test::ScopedTempEnvironment environment{temp.Path()};

  static ByteList WithRange(ByteList bytes, const char* range) {
    std::copy(range, range + 4, bytes.begin() + Range.ExcludeStart);
    return bytes;
  }
};

TEST_F(ExcludeGuardTest, TellsDeltasThatReadTheRangeIntoOtherBytes) {
  const ByteList shifted = Bytes("SSSSabcdefghijkl");
  const struct {
    const char* name;
    ByteList newData;
    std::vector<DeltaOp> ops;
    bool independent;
  } cases[] = {
      {"the range copied to where it was", Old, {CopyOp{0, 16, {}}}, true},
      {"the range copied elsewhere", shifted, {CopyOp{4, 4, {}}, CopyOp{0, 4, {}}, CopyOp{8, 8, {}}}, false},
      {"output made from the range copied on",
       Bytes("abcdSSSSefghijklSS"),
       {CopyOp{0, 16, {}}, CopyOp{16 + 4, 2, {}}},
       false},
      {"a tail added to bytes of the range",
       Old,
       {CopyOp{0, 2, Bytes("cdSSSS")}, CopyOp{8, 2, Bytes("ghijkl")}},
       true},
      {"a literal added to bytes of the range at another place",
       Bytes("dSSSSefghijkl"),
       {CopyOp{3, 1, {}}, LiteralOp{Bytes("SSSS"), {true}}, LiteralOp{Bytes("efghijkl"), {}}},
       false},
      {"literal bytes only", shifted, {LiteralOp{shifted, {}}}, true},
  };
  for (const auto& c : cases) {
    const EncodedDelta delta = EncodeDelta(c.ops, Old, static_cast<int32_t>(c.newData.size()), Plain);
    ASSERT_EQ(delta.Output, c.newData) << c.name;
    EXPECT_EQ(DecodeDelta(delta, Old, static_cast<int32_t>(c.newData.size())), c.newData) << c.name;
    EXPECT_EQ(IndependentOfRange(delta, Old, c.newData, Range), c.independent) << c.name;
  }
}

// An encoder that reads the range into the first bytes whenever it can, and
// one that always does; the delta handed out must serve every installation.
TEST_F(ExcludeGuardTest, FallsBackUntilTheDeltaServesEveryInstallation) {
  const ByteList newData = Bytes("dSSSSefghijkl");
  int calls = 0;
  const DeltaEncoder readsRangeWhereItMatches = [&](std::span<const uint8_t> old,
                                                    std::span<const uint8_t> target) {
    ++calls;
    if (std::equal(old.begin() + 4, old.begin() + 8, target.begin() + 1)) {
      const std::vector<DeltaOp> ops = {CopyOp{3, 5, {}}, LiteralOp{Bytes("efghijkl"), {}}};
      return EncodeDelta(ops, old, static_cast<int32_t>(target.size()), Plain);
    }
    return SimpleDelta(old, target);
  };
  const DeltaEncoder alwaysReadsRange = [&](std::span<const uint8_t> old, std::span<const uint8_t> target) {
    ++calls;
    const std::vector<DeltaOp> ops = {CopyOp{3, 1, {}}, LiteralOp{Bytes("SSSS"), {true}},
                                      LiteralOp{Bytes("efghijkl"), {}}};
    return EncodeDelta(ops, old, static_cast<int32_t>(target.size()), Plain);
  };
  const struct {
    const char* name;
    const DeltaEncoder& encoder;
    int calls;
  } cases[] = {{"the encoder on the range overwritten", readsRangeWhereItMatches, 2},
               {"every byte literal", alwaysReadsRange, 2}};
  for (const auto& c : cases) {
    calls = 0;
    const EncodedDelta delta = EncodeOutsideRange(c.encoder, Old, newData, Range);
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_TRUE(IndependentOfRange(delta, Old, newData, Range)) << c.name;
    // An installation whose range holds other bytes gets the new file
    // outside the range.
    const ByteList installed = WithRange(Old, "wxyz");
    const ByteList made = DecodeDelta(delta, installed, static_cast<int32_t>(newData.size()));
    ASSERT_EQ(made.size(), newData.size()) << c.name;
    for (size_t i = 0; i < made.size(); ++i) {
      if (i >= 4 && i < 8) continue;
      EXPECT_EQ(made[i], newData[i]) << c.name << " byte " << i;
    }
  }
}

}  // namespace
}  // namespace vemtra::builder
