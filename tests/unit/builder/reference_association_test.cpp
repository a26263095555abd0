#include "builder/references/reference_association.h"

#include <gtest/gtest.h>

#include <vector>

#include "container/format.h"

namespace vemtra::builder {
namespace {

using references::Reference;
using references::ReferenceKind;
using references::TargetPair;

constexpr uint32_t SectionRva = 0x1000, Bound = 0x100000;
constexpr uint8_t Filler = 0x41;

// A file of rva fields (their targets as they are), its one section
// mapped at SectionRva. The targets lie past the file's bytes, so that the
// bytes at them pair none: only the references around them do.
struct Fields {
  std::vector<uint8_t> Bytes;
  std::vector<Reference> References;
  references::ImageLayout Layout;

  void Put(std::initializer_list<uint8_t> bytes) { Bytes.insert(Bytes.end(), bytes); }
  void PutFiller(size_t count) { Bytes.insert(Bytes.end(), count, Filler); }
  void PutField(uint32_t target) {
    const auto offset = static_cast<uint32_t>(Bytes.size());
    References.push_back({offset, SectionRva + offset, ReferenceKind::Rva32});
    Bytes.resize(Bytes.size() + 4);
    format::StoreLE32(Bytes.data() + offset, target);
  }
  ReferencedFile Done() {
    PutFiller(64);
    Layout.IsImage = true;
    Layout.SizeOfImage = Bound;
    Layout.Sections = {{0, static_cast<uint32_t>(Bytes.size()), SectionRva, false}};
    return {Bytes, Layout, References};
  }
};

// Targets 0x100 apart, each of a new file `shift` further than in the old.
uint32_t Target(uint32_t base, int k) { return base + 0x100 * static_cast<uint32_t>(k); }

// Ten fields alike in bytes and place, the first and the last known by the
// bytes before them: the eight between, whose contexts are all the same,
// pair at the shift of the two around them.
TEST(ReferenceAssociation, TargetsBetweenTwoPairsOfOneShiftPairAtIt) {
  for (const uint32_t shift : {0x30u, 0u}) {
    Fields oldFile, newFile;
    for (int k = 0; k < 10; ++k) {
      for (Fields* file : {&oldFile, &newFile}) {
        file->PutFiller(32);
        if (k == 0 || k == 9) {
          file->Put({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, static_cast<uint8_t>(k)});
        } else {
          file->PutFiller(8);
        }
      }
      oldFile.PutField(Target(0x20000, k));
      newFile.PutField(Target(0x20000, k) + shift);
    }
    std::vector<TargetPair> expected;
    for (int k = 0; k < 10; ++k) expected.push_back({Target(0x20000, k), Target(0x20000, k) + shift});
    EXPECT_EQ(AssociateTargets(oldFile.Done(), newFile.Done(), Bound), expected) << shift;
  }
}

// A field known by its own bytes: after filler, the same eight bytes (the
// last one `k`) in both files, then the old file's field naming
// Target(0x20000, k) and the new file's naming `newTarget`.
void PutKnownField(Fields& oldFile, Fields& newFile, int k, uint32_t newTarget) {
  for (Fields* file : {&oldFile, &newFile}) {
    file->PutFiller(32);
    file->Put({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, static_cast<uint8_t>(k)});
  }
  oldFile.PutField(Target(0x20000, k));
  newFile.PutField(newTarget);
}

// Six pairs of fields alike, the first of each naming a target that a field
// known by its own bytes elsewhere pairs: once those fields are labelled
// with their pairs' targets, the second field of each is known too, and
// pairs its target, each at a shift of its own.
TEST(ReferenceAssociation, FieldsLabelledByTheirPairsMakeTheirNeighboursKnown) {
  Fields oldFile, newFile;
  for (int k = 0; k < 6; ++k) PutKnownField(oldFile, newFile, k, Target(0x20000, k) + 0x30);
  for (int k = 0; k < 6; ++k) {
    for (Fields* file : {&oldFile, &newFile}) file->PutFiller(40);
    oldFile.PutField(Target(0x20000, k));
    newFile.PutField(Target(0x20000, k) + 0x30);
    for (Fields* file : {&oldFile, &newFile}) file->PutFiller(4);
    oldFile.PutField(Target(0x40000, k));
    newFile.PutField(Target(0x40000, k) + 0x40 + 0x10 * static_cast<uint32_t>(k));
  }
  std::vector<TargetPair> expected;
  for (int k = 0; k < 6; ++k) expected.push_back({Target(0x20000, k), Target(0x20000, k) + 0x30});
  for (int k = 0; k < 6; ++k)
    expected.push_back({Target(0x40000, k), Target(0x40000, k) + 0x40 + 0x10 * static_cast<uint32_t>(k)});
  EXPECT_EQ(AssociateTargets(oldFile.Done(), newFile.Done(), Bound), expected);
}

// Five fields known by their own bytes, the middle one's target at a shift
// of its own while the new file names the target at the others' shift as
// well: the middle pair moves to that shift (one run of pairs, not three).
TEST(ReferenceAssociation, APairBetweenTwoOfAnotherShiftMovesToTheirs) {
  Fields oldFile, newFile;
  for (int k = 0; k < 5; ++k) PutKnownField(oldFile, newFile, k, Target(0x20000, k) + (k == 2 ? 0x70 : 0x30));
  newFile.PutFiller(40);
  newFile.PutField(Target(0x20000, 2) + 0x30);
  std::vector<TargetPair> expected;
  for (int k = 0; k < 5; ++k) expected.push_back({Target(0x20000, k), Target(0x20000, k) + 0x30});
  EXPECT_EQ(AssociateTargets(oldFile.Done(), newFile.Done(), Bound), expected);
}

}  // namespace
}  // namespace vemtra::builder
