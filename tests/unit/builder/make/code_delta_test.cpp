#include "builder/make/code_delta.h"

#include <gtest/gtest.h>

#include "builder/make/source_choice.h"
#include "builder/simple_delta.h"
#include "container/format.h"
#include "tests/support/tiny_pe.h"

namespace vemtra::builder {
namespace {

std::vector<uint8_t> Program(bool is64, int shift) {
  return testing::BuildTinyPe(testing::TinyProgram(is64, 200, shift));
}

// The form each kind of pair gets, and the encodings it costs: one of the
// files where the references tell the form, two where the absolute form is
// weighed against the raw one, and none of anything else: the relocation
// tables are weighed without an encoding where the new file's table can be
// coded (the x86 program's table gains by it, the few fields of the x64
// one's do not).
TEST(CodeDelta, TheFormFollowsHowMuchOfTheReferencesPair) {
  const std::vector<uint8_t> text(70000, 'a'), moreText(70010, 'a');
  struct Case {
    const char* name;
    std::vector<uint8_t> oldFile, newFile;
    std::optional<uint8_t> kind;  // none: either of the weighed ones
    int encodings;
  };
  const Case cases[] = {
      {"moved x86 code", Program(false, 0), Program(false, 3), format::OldRelativeReferencesCodedRelocations,
       1},
      {"moved x64 code", Program(true, 0), Program(true, 3), format::OldRelativeReferences, 1},
      {"no image", text, moreText, format::NoTransform, 1},
      // The old file no image: none of the new file's references pair.
      {"code that does not pair", text, Program(true, 0), std::nullopt, 2},
  };
  for (const Case& c : cases) {
    int encodings = 0, otherEncodings = 0;
    const DeltaEncoder encode =
        WithReferenceTransforms([&](std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
          ++(newData.size() == c.newFile.size() ? encodings : otherEncodings);
          return SimpleDelta(oldData, newData);
        });
    const EncodedDelta delta = encode(c.oldFile, c.newFile);
    EXPECT_EQ(encodings, c.encodings) << c.name;
    EXPECT_EQ(otherEncodings, 0) << c.name;
    if (c.kind) {
      EXPECT_EQ(delta.TransformKind, *c.kind) << c.name;
    } else {
      EXPECT_FALSE(format::PairsTargets(delta.TransformKind)) << c.name;
    }
    EXPECT_EQ(delta.Output, c.newFile) << c.name;
    EXPECT_EQ((delta.Variant.VariantFlags & format::ReferenceTransformFlag) != 0,
              delta.TransformKind != format::NoTransform)
        << c.name;
  }
}

// The cost that weighs a delta against the file stored whole counts a
// transformed delta's block: its header and its side data, compressed.
TEST(CodeDelta, ATransformedDeltaCostsItsTransformBlock) {
  DeltaStreams streams;
  streams[0].assign(1000, 'x');
  std::vector<uint8_t> side(4000);
  uint32_t state = 1;
  for (uint8_t& byte : side) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  const int64_t plain = DeltaCost(streams);
  const int64_t empty = DeltaCost(streams, format::OldRelativeReferences, {});
  EXPECT_GE(empty, plain + format::TransformBlockHeaderSize);
  EXPECT_GT(DeltaCost(streams, format::OldRelativeReferences, side), empty + 3500);
  VariantSpec variant;
  variant.Streams = streams;
  variant.TransformKind = format::AbsoluteReferences;
  variant.SideData = side;
  EXPECT_EQ(DeltaCost(variant), DeltaCost(streams, format::AbsoluteReferences, side));
}

}  // namespace
}  // namespace vemtra::builder
