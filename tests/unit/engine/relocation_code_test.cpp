#include "engine/relocation_code.h"

#include <gtest/gtest.h>

#include <string>

#include "builder/references/pair_transform.h"
#include "container/format.h"
#include "tests/support/tiny_pe.h"

namespace vemtra::references {
namespace {

// A program whose relocation table names `slots` (HIGHLOW on x86, DIR64 on
// x64), in that order within each page.
std::vector<uint8_t> WithTable(bool is64, const std::vector<uint32_t>& slots) {
  testing::TinyPe pe;
  pe.Is64 = is64;
  pe.Code.assign(0x3000, 0x90);
  for (const uint32_t rva : slots)
    pe.Relocations.push_back({is64 ? RelocationDir64 : RelocationHighLow, rva});
  return testing::BuildTinyPe(pe);
}

std::span<uint8_t> Table(std::vector<uint8_t>& file) {
  uint32_t offset = 0, size = 0;
  if (!RelocationTable(ReadImageLayout(file), offset, size)) return {};
  return std::span<uint8_t>(file).subspan(offset, size);
}

// A table comes back from its code exactly, and only the table changes.
TEST(RelocationCode, TablesComeBackFromTheirCode) {
  std::vector<uint32_t> many;
  for (uint32_t rva = 0x1000; rva < 0x3000; rva += 4 + rva % 7) many.push_back(rva);
  struct Case {
    const char* name;
    bool is64;
    std::vector<uint32_t> slots;
    std::vector<uint8_t> code;  // where the case shows it: the table's first bytes
  };
  const Case cases[] = {
      {"one field", false, {0x1010}, {0x91, 0x20, 0}},  // 0x1010 + 1, then the end
      {"an odd count in a page", false, {0x1000, 0x1004, 0x1008}, {0x81, 0x20, 4, 4, 0}},
      {"a page's last field and the next page's first", false, {0x1FFC, 0x2000, 0x2FFF}, {}},
      {"pages far apart", false, {0x1000, 0x7FFFF000, 0xFFFFFFFF}, {}},
      {"DIR64 fields", true, {0x1008, 0x1010, 0x2000}, {0x89, 0x20, 8, 0xF0, 0x1F, 0}},
      {"many fields", false, many, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = WithTable(c.is64, c.slots);
    std::vector<uint8_t> coded = file;
    CodeRelocations(coded);
    const std::span<uint8_t> table = Table(coded);
    ASSERT_FALSE(table.empty());
    if (!c.code.empty()) {
      EXPECT_TRUE(std::equal(c.code.begin(), c.code.end(), table.begin()));
      EXPECT_TRUE(std::all_of(table.begin() + static_cast<long>(c.code.size()), table.end(),
                              [](uint8_t b) { return b == 0; }));
    }
    const size_t at = static_cast<size_t>(table.data() - coded.data());
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<long>(at), coded.begin()));
    EXPECT_TRUE(std::equal(file.begin() + static_cast<long>(at + table.size()), file.end(),
                           coded.begin() + static_cast<long>(at + table.size())));
    ASSERT_EQ(RestoreRelocations(coded), TransformError::None);
    EXPECT_EQ(coded, file);
  }
}

// The code is hostile input: every value, rva and block is bounded by the
// table before it is used, and the table is written within itself only.
// The table of two fields in one page holds 12 bytes.
TEST(RelocationCode, DamagedCodeIsRefused) {
  const std::vector<uint8_t> file = WithTable(false, {0x1000, 0x1004});
  struct Case {
    const char* name;
    std::vector<uint8_t> code;  // the table's bytes, zeros after
    TransformError expected;
  };
  const std::vector<uint8_t> noEnd(12, 0x80);
  const Case cases[] = {
      {"the two fields", {0x81, 0x20, 4, 0}, TransformError::None},
      {"one field at 2^32 - 1", {0x80, 0x80, 0x80, 0x80, 0x10, 0}, TransformError::None},
      {"no field", {0}, TransformError::Damaged},
      {"no end within the table", noEnd, TransformError::Damaged},
      {"a value over 64 bits",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0},
       TransformError::Damaged},
      {"a distance past 2^32", {1, 0x80, 0x80, 0x80, 0x80, 0x10, 0}, TransformError::Damaged},
      {"an rva past 2^32 - 1", {0x80, 0x80, 0x80, 0x80, 0x10, 1, 0}, TransformError::Damaged},
      {"three fields: more than the table holds", {0x81, 0x20, 4, 4, 0}, TransformError::Damaged},
      {"fields on two pages", {0x81, 0x20, 0x80, 0x20, 0}, TransformError::Damaged},
      {"one field: a block of 12 bytes", {0x81, 0x20, 0}, TransformError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> damaged = file;
    const std::span<uint8_t> table = Table(damaged);
    ASSERT_EQ(table.size(), 12u);
    std::fill(table.begin(), table.end(), uint8_t{0});
    std::copy_n(c.code.begin(), std::min(c.code.size(), table.size()), table.begin());
    const std::vector<uint8_t> before = damaged;
    EXPECT_EQ(RestoreRelocations(damaged), c.expected);
    // Nothing outside the table is written.
    const size_t at = static_cast<size_t>(table.data() - damaged.data());
    damaged.erase(damaged.begin() + static_cast<long>(at), damaged.begin() + static_cast<long>(at + 12));
    std::vector<uint8_t> rest = before;
    rest.erase(rest.begin() + static_cast<long>(at), rest.begin() + static_cast<long>(at + 12));
    EXPECT_EQ(damaged, rest);
  }
  // Files without a table to rebuild.
  std::vector<uint8_t> noTable = WithTable(false, {}), text(5000, 'a');
  std::vector<uint8_t> outside = file;
  const ImageLayout layout = ReadImageLayout(file);
  format::StoreLE32(outside.data() + 0x40 + 24 + 96 + 5 * 8, layout.RelocationRva + 0x1000);
  for (std::vector<uint8_t>* f : {&noTable, &text, &outside})
    EXPECT_EQ(RestoreRelocations(*f), TransformError::Damaged);
}

// The builder codes only a table that its code rebuilds as it is, and the
// old file's table however it is laid out.
TEST(RelocationCode, OnlyTablesThatComeBackAreCoded) {
  const auto pairOf = [](const std::vector<uint8_t>& file) {
    return builder::TransformPair(file, file, format::AbsoluteReferences);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool coded;
  };
  std::vector<uint8_t> mixed = WithTable(false, {0x1000, 0x1008});
  Table(mixed)[9] = 0xA0;  // the first entry DIR64 in a PE32 file
  std::vector<uint8_t> padded = WithTable(false, {0x1000, 0x1004});
  format::StoreLE16(Table(padded).data() + 8, 0);  // an entry 0 before the last field
  const Case cases[] = {
      {"increasing fields", WithTable(false, {0x1000, 0x1008, 0x2010}), true},
      {"fields out of order in a page", WithTable(false, {0x1008, 0x1000}), false},
      {"two types", mixed, false},
      {"an entry 0 before a field", padded, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<builder::TransformedPair> pair = pairOf(c.file);
    ASSERT_TRUE(pair);
    const std::optional<builder::TransformedPair> coded = builder::WithRelocationCode(*pair);
    EXPECT_EQ(coded.has_value(), c.coded);
    // The old file's table is coded whatever its layout, as the applier codes it.
    std::vector<uint8_t> oldForm = c.file;
    SideData side;
    ASSERT_EQ(ReadSideData(pair->SideData, format::AbsoluteReferences, c.file.size(), c.file.size(), side),
              TransformError::None);
    (void)TransformOldFile(oldForm, side.Bound, true);
    std::vector<uint8_t> expected = pair->Old;
    CodeRelocations(expected);
    EXPECT_EQ(oldForm, expected);
    if (coded) {
      EXPECT_EQ(coded->Kind, format::AbsoluteReferencesCodedRelocations);
      EXPECT_EQ(coded->Old, expected);
      EXPECT_EQ(coded->SideData, pair->SideData);
    }
  }
  // A block whose size passes the table's end ends the old file's code.
  std::vector<uint8_t> cut = WithTable(false, {0x1000, 0x1004, 0x2000});
  format::StoreLE32(Table(cut).data() + 12 + 4, 0x100);
  CodeRelocations(cut);
  EXPECT_EQ(std::vector<uint8_t>(Table(cut).begin(), Table(cut).begin() + 4),
            (std::vector<uint8_t>{0x81, 0x20, 4, 0}));
}

}  // namespace
}  // namespace vemtra::references
