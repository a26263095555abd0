#include "engine/pe_references.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <random>

#include "container/format.h"
#include "tests/support/tiny_pe.h"

namespace vemtra::references {
namespace {

using testing::BuildTinyPe;
using testing::TinyCodeOffset;
using testing::TinyCodeRva;
using testing::TinyPe;

std::vector<uint32_t> Offsets(const std::vector<Reference>& refs) {
  std::vector<uint32_t> offsets;
  for (const Reference& r : refs) offsets.push_back(r.Offset);
  return offsets;
}

std::vector<Reference> Find(const std::vector<uint8_t>& file, FieldForm form = FieldForm::Program) {
  const ImageLayout layout = ReadImageLayout(file);
  return FindReferences(file, layout, layout.SizeOfImage, form);
}

// A code section of `code`, its relative fields aiming at `target` (an rva).
std::vector<uint8_t> CodeImage(bool is64, std::vector<uint8_t> code, std::vector<size_t> fields,
                               uint32_t target = TinyCodeRva) {
  for (const size_t f : fields)
    format::StoreLE32(code.data() + f, target - static_cast<uint32_t>(TinyCodeRva + f + 4));
  TinyPe pe;
  pe.Is64 = is64;
  pe.Code = std::move(code);
  return BuildTinyPe(pe);
}

TEST(PeReferences, FindsTheRelativeFieldsOfEachArchitecture) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<size_t> fields;    // set to a target inside the image
    std::vector<size_t> x86, x64;  // expected field offsets in the code
  };
  const Case cases[] = {
      {"call and jmp", {0xE8, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0}, {1, 6}, {1, 6}, {1, 6}},
      {"jcc", {0x0F, 0x84, 0, 0, 0, 0, 0x0F, 0x8F, 0, 0, 0, 0}, {2, 8}, {2, 8}, {2, 8}},
      {"call and jmp through a RIP-relative pointer",
       {0xFF, 0x15, 0, 0, 0, 0, 0xFF, 0x25, 0, 0, 0, 0},
       {2, 8},
       {},
       {2, 8}},
      {"mov and lea RIP-relative",
       {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0x89, 0x0D, 0, 0, 0, 0, 0x8D, 0x15, 0, 0, 0, 0},
       {3, 9, 15},
       {},
       {3, 9, 15}},
      {"mov with another ModRM", {0x8B, 0x45, 0, 0, 0, 0}, {2}, {}, {}},
      // Both fields would aim inside the image; the second starts inside the first.
      {"no opcode starts inside a taken field", {0xE8, 0xE8, 0x10, 0, 0, 0}, {}, {1}, {1}},
  };
  for (const Case& c : cases) {
    for (const bool is64 : {false, true}) {
      std::vector<uint8_t> file = CodeImage(is64, c.code, c.fields);
      std::vector<uint32_t> expected;
      for (const size_t f : is64 ? c.x64 : c.x86)
        expected.push_back(static_cast<uint32_t>(TinyCodeOffset + f));
      EXPECT_EQ(Offsets(Find(file)), expected) << c.name << (is64 ? " x64" : " x86");
    }
  }
}

TEST(PeReferences, TakesARelativeFieldOnlyWithATargetBelowTheBound) {
  std::vector<uint8_t> file = CodeImage(false, {0xE8, 0, 0, 0, 0}, {1}, 0x1800);
  const ImageLayout layout = ReadImageLayout(file);
  EXPECT_EQ(FindReferences(file, layout, 0x1801, FieldForm::Program).size(), 1u);
  EXPECT_EQ(FindReferences(file, layout, 0x1800, FieldForm::Program).size(), 0u);
  // Read as stored, the field's value is the target.
  format::StoreLE32(file.data() + TinyCodeOffset + 1, 0x1800);
  EXPECT_EQ(FindReferences(file, layout, 0x1801, FieldForm::Stored).size(), 1u);
  EXPECT_EQ(FindReferences(file, layout, 0x1800, FieldForm::Stored).size(), 0u);
}

TEST(PeReferences, FindsRelocatedFieldsAndKeepsRelativeOnesOffThem) {
  TinyPe pe;
  // An E8 whose field (a target inside the image) overlaps the relocated
  // field at code offset 3.
  pe.Code = {0x90, 0xE8, 0x05, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90, 0x90, 0x90};
  pe.Data.resize(16);
  pe.Relocations = {{3, TinyCodeRva + 3}, {10, testing::TinyDataRva(pe) + 8}, {3, 0x7FFF0000}};
  const std::vector<uint8_t> file = BuildTinyPe(pe);
  const std::vector<Reference> refs = Find(file);
  ASSERT_EQ(refs.size(), 2u);  // the rva outside every section names nothing
  EXPECT_EQ(refs[0], (Reference{TinyCodeOffset + 3, TinyCodeRva + 3, ReferenceKind::Absolute32}));
  EXPECT_EQ(refs[1], (Reference{testing::TinyDataOffset(pe) + 8, testing::TinyDataRva(pe) + 8,
                                ReferenceKind::Absolute64}));
}

TEST(PeReferences, FindsTheExceptionTableFieldsOfX64Only) {
  struct Case {
    const char* name;
    bool is64;
    uint32_t at, size;
    size_t fields;
  };
  const Case cases[] = {
      {"two entries", true, 8, 24, 6},        {"a part entry at the end", true, 8, 30, 6},
      {"less than an entry", true, 8, 11, 0}, {"past its section", true, 8, 0x1000, 0},
      {"of 4 GiB", true, 8, 0xFFFFFFFF, 0},   {"on x86", false, 8, 24, 0},
  };
  for (const Case& c : cases) {
    TinyPe pe;
    pe.Is64 = c.is64;
    pe.Code = {0x90};
    pe.Data.resize(64);
    pe.ExceptionTableAt = c.at;
    pe.ExceptionTableSize = c.size;
    const std::vector<uint8_t> file = BuildTinyPe(pe);
    for (const FieldForm form : {FieldForm::Program, FieldForm::Stored}) {
      const std::vector<Reference> refs = Find(file, form);
      ASSERT_EQ(refs.size(), c.fields) << c.name;
      for (size_t k = 0; k < refs.size(); ++k)
        EXPECT_EQ(refs[k], (Reference{testing::TinyDataOffset(pe) + c.at + 4 * static_cast<uint32_t>(k),
                                      testing::TinyDataRva(pe) + c.at + 4 * static_cast<uint32_t>(k),
                                      ReferenceKind::Rva32}))
            << c.name;
    }
  }
}

// The exception table's fields and the relocated ones are merged in the
// order of the file, the relocations read in the order a linker writes them
// and in any other; of fields that overlap the first stays (at one offset:
// the absolute one).
TEST(PeReferences, MergesBothTablesTheFirstOfOverlappingFieldsStaying) {
  // Exception fields at data 8, 12, ..., 28; relocations at 0, 10 (inside
  // the field at 8), 28 (where an exception field starts), 32 (inside the
  // one at 28) and 40.
  const std::vector<std::pair<uint16_t, uint32_t>> relocations = {
      {10, 0}, {10, 10}, {10, 28}, {3, 32}, {3, 40}};
  for (const bool reversed : {false, true}) {
    TinyPe pe;
    pe.Is64 = true;
    pe.Code = {0x90};
    pe.Data.resize(64);
    pe.ExceptionTableAt = 8;
    pe.ExceptionTableSize = 24;
    for (const auto& [type, at] : relocations)
      pe.Relocations.push_back({type, testing::TinyDataRva(pe) + at});
    if (reversed) std::reverse(pe.Relocations.begin(), pe.Relocations.end());
    const std::vector<uint8_t> file = BuildTinyPe(pe);
    const struct {
      uint32_t at;
      ReferenceKind kind;
    } expected[] = {{0, ReferenceKind::Absolute64},  {8, ReferenceKind::Rva32},
                    {12, ReferenceKind::Rva32},      {16, ReferenceKind::Rva32},
                    {20, ReferenceKind::Rva32},      {24, ReferenceKind::Rva32},
                    {28, ReferenceKind::Absolute64}, {40, ReferenceKind::Absolute32}};
    for (const FieldForm form : {FieldForm::Program, FieldForm::Stored}) {
      const std::vector<Reference> refs = Find(file, form);
      ASSERT_EQ(refs.size(), std::size(expected)) << reversed;
      for (size_t k = 0; k < refs.size(); ++k)
        EXPECT_EQ(refs[k], (Reference{testing::TinyDataOffset(pe) + expected[k].at,
                                      testing::TinyDataRva(pe) + expected[k].at, expected[k].kind}))
            << reversed << " " << k;
    }
  }
}

// The scan's filter against the scan without it: code drawn from the
// opcodes and operands the finder reads (and others), with relocated fields
// among them, few or many, ending at every distance from a 64-byte stretch.
TEST(PeReferences, TheFilteredScanFindsWhatTheByteByByteScanFinds) {
  std::mt19937 random(11);
  const uint8_t common[] = {0xE8, 0xE9, 0x0F, 0x80, 0x8F, 0xFF, 0x15, 0x25, 0x89, 0x8B,
                            0x8D, 0x05, 0x0D, 0x00, 0x10, 0x90, 0x8E, 0xC7, 0xEA, 0x7F};
  size_t found = 0;
  for (int trial = 0; trial < 60; ++trial) {
    TinyPe pe;
    pe.Is64 = trial % 2 == 1;
    pe.Code.resize(200 + static_cast<size_t>(trial));
    for (uint8_t& b : pe.Code)
      b = random() % 3 == 0 ? static_cast<uint8_t>(random()) : common[random() % std::size(common)];
    pe.Data.resize(64);
    // Few relocated fields, or many: some 32-bit code has one every few
    // bytes, some of them overlapping.
    const size_t relocations = std::array<size_t, 3>{4, 40, 90}[static_cast<size_t>(trial) % 3];
    for (size_t k = 0; k < relocations; ++k)
      pe.Relocations.push_back(
          {pe.Is64 ? 10 : 3, TinyCodeRva + static_cast<uint32_t>(random() % pe.Code.size())});
    const std::vector<uint8_t> whole = BuildTinyPe(pe);
    // And with the file ending inside the code, at every distance from its
    // last byte that a 64-byte stretch reads (a read past the end shows
    // under AddressSanitizer).
    const size_t cut = static_cast<size_t>(trial) % 70;
    for (const std::vector<uint8_t>& file :
         {whole, std::vector<uint8_t>(whole.begin(), whole.begin() + TinyCodeOffset + 130 + cut)}) {
      const ImageLayout layout = ReadImageLayout(file);
      for (const FieldForm form : {FieldForm::Program, FieldForm::Stored})
        for (const uint32_t bound : {0x1100u, 0x10000u, 0x7FFFFFFFu}) {
          const std::vector<Reference> refs = FindReferences(file, layout, bound, form);
          EXPECT_EQ(refs, FindReferencesByteByByte(file, layout, bound, form)) << trial;
          found += refs.size();
        }
    }
  }
  EXPECT_GT(found, 2000u);
  // Code of nothing but opcodes, the file ending with it (a read past its
  // end shows under AddressSanitizer).
  for (const uint8_t opcode : {0xE8, 0x0F})
    for (size_t length = 64; length < 64 + 140; ++length) {
      TinyPe pe;
      pe.Code.assign(length, opcode);
      const std::vector<uint8_t> whole = BuildTinyPe(pe);
      const std::vector<uint8_t> file(whole.begin(), whole.begin() + TinyCodeOffset + length);
      const ImageLayout layout = ReadImageLayout(file);
      EXPECT_EQ(FindReferences(file, layout, 0x10000, FieldForm::Stored),
                FindReferencesByteByByte(file, layout, 0x10000, FieldForm::Stored))
          << length;
    }
}

TEST(PeReferences, ADamagedFileGivesFewerReferencesNeverAReadOutside) {
  const std::vector<uint8_t> good = BuildTinyPe(testing::TinyProgram(false, 8, 0));
  ASSERT_FALSE(Find(good).empty());
  struct Damage {
    const char* name;
    size_t at;
    std::vector<uint8_t> bytes;
  };
  const Damage damages[] = {
      {"no MZ", 0, {'X'}},
      {"PE header past the end", 0x3C, {0xF0, 0xFF, 0xFF, 0x7F}},
      {"other machine", 0x44, {0xC4, 0x01}},
      {"too many sections", 0x46, {0xFF, 0x00}},
      {"optional header too short", 0x54, {0x10, 0x00}},
      {"section past the end", 0x44 + 20 + 224 + 20, {0x00, 0x00, 0x00, 0x70}},
      {"section of 4 GiB", 0x44 + 20 + 224 + 16, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"relocation table of 4 GiB", 0x44 + 20 + 96 + 44, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> file = good;
    std::copy(d.bytes.begin(), d.bytes.end(), file.begin() + static_cast<long>(d.at));
    for (const FieldForm form : {FieldForm::Program, FieldForm::Stored}) {
      for (const Reference& r : Find(file, form))
        EXPECT_LE(r.Offset + FieldWidth(r.Kind), file.size()) << d.name;
    }
  }
  // Every cut of the file, of each architecture.
  for (const bool is64 : {false, true}) {
    const std::vector<uint8_t> whole = BuildTinyPe(testing::TinyProgram(is64, 8, 0));
    for (size_t cut = 0; cut < whole.size(); cut += 7) {
      const std::vector<uint8_t> file(whole.begin(), whole.begin() + static_cast<long>(cut));
      for (const Reference& r : Find(file)) EXPECT_LE(r.Offset + FieldWidth(r.Kind), cut);
    }
  }
}

}  // namespace
}  // namespace vemtra::references
