#include "engine/pe_references.h"

#include <algorithm>

#include "container/format.h"

namespace vemtra::references {
namespace {

using format::LoadLE16;
using format::LoadLE32;

uint64_t LoadLE64(const uint8_t* p) { return LoadLE32(p) | uint64_t{LoadLE32(p + 4)} << 32; }

constexpr uint16_t MachineI386 = 0x14C, MachineAmd64 = 0x8664;
constexpr uint16_t MagicPe32 = 0x10B, MagicPe32Plus = 0x20B;
constexpr uint32_t CodeSection = 0x20, ExecutableSection = 0x20000000;
constexpr uint32_t MaxSections = 96;  // the most a loader accepts
constexpr int ExceptionDirectory = 3, BaseRelocationDirectory = 5;
constexpr uint32_t ExceptionEntrySize = 12;
constexpr uint16_t RelocHighLow = 3, RelocDir64 = 10;

// `count` bytes at `at` lie within a file of `size`.
bool Within(uint64_t at, uint64_t count, uint64_t size) { return at <= size && count <= size - at; }

void ReadSections(std::span<const uint8_t> file, uint64_t table, uint32_t count, ImageLayout& layout) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* s = file.data() + table + 40 * uint64_t{k};
    const uint32_t virtualSize = LoadLE32(s + 8), rawSize = LoadLE32(s + 16), rawOffset = LoadLE32(s + 20);
    Section section;
    section.Rva = LoadLE32(s + 12);
    section.Offset = rawOffset;
    uint64_t length = rawSize;
    if (virtualSize != 0 && virtualSize < length) length = virtualSize;
    const uint64_t available = rawOffset < file.size() ? file.size() - rawOffset : 0;
    length = std::min(length, available);
    section.Length = static_cast<uint32_t>(length);
    section.Executable = (LoadLE32(s + 36) & (CodeSection | ExecutableSection)) != 0;
    layout.Sections.push_back(section);
  }
}

// The absolute fields that the base relocation table names and the rva
// fields of the exception table, sorted by offset, none overlapping another.
std::vector<Reference> TableFields(std::span<const uint8_t> file, const ImageLayout& layout) {
  std::vector<Reference> fields;
  uint32_t table = 0;
  if (layout.ExceptionSize >= ExceptionEntrySize &&
      layout.OffsetOf(layout.ExceptionRva, layout.ExceptionSize, table)) {
    const uint32_t length = layout.ExceptionSize - layout.ExceptionSize % ExceptionEntrySize;
    for (uint32_t at = 0; at < length; at += 4)
      fields.push_back({table + at, layout.ExceptionRva + at, ReferenceKind::Rva32});
  }
  const bool relocated =
      layout.RelocationSize >= 8 && layout.OffsetOf(layout.RelocationRva, layout.RelocationSize, table);
  const uint8_t* const start = file.data() + table;
  for (uint32_t at = 0; relocated && layout.RelocationSize - at >= 8;) {
    const uint32_t page = LoadLE32(start + at), blockSize = LoadLE32(start + at + 4);
    if (blockSize < 8 || blockSize > layout.RelocationSize - at) break;
    for (uint32_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
      const uint16_t entry = LoadLE16(start + e);
      const uint16_t type = entry >> 12;
      if (type != RelocHighLow && type != RelocDir64) continue;
      const ReferenceKind kind = type == RelocHighLow ? ReferenceKind::Absolute32 : ReferenceKind::Absolute64;
      const uint64_t rva = uint64_t{page} + (entry & 0xFFF);
      uint32_t offset = 0;
      if (layout.OffsetOf(rva, FieldWidth(kind), offset))
        fields.push_back({offset, static_cast<uint32_t>(rva), kind});
    }
    at += blockSize;
  }
  std::sort(fields.begin(), fields.end(), [](const Reference& a, const Reference& b) {
    return a.Offset < b.Offset || (a.Offset == b.Offset && a.Kind < b.Kind);
  });
  // Of fields that overlap, the first stays.
  size_t kept = 0;
  for (const Reference& field : fields) {
    if (kept > 0 && field.Offset < uint64_t{fields[kept - 1].Offset} + FieldWidth(fields[kept - 1].Kind))
      continue;
    fields[kept++] = field;
  }
  fields.resize(kept);
  return fields;
}

// Where the relative field of an opcode at `p` starts, or 0 for none.
uint64_t RelativeFieldAt(const uint8_t* bytes, uint64_t p, uint64_t end, bool is64) {
  const uint8_t b = bytes[p];
  if (b == 0xE8 || b == 0xE9) return p + 1;
  if (p + 1 >= end) return 0;
  const uint8_t c = bytes[p + 1];
  if (b == 0x0F && (c & 0xF0) == 0x80) return p + 2;
  if (!is64) return 0;
  if (b == 0xFF && (c == 0x15 || c == 0x25)) return p + 2;
  if ((b == 0x89 || b == 0x8B || b == 0x8D) && (c & 0xC7) == 0x05) return p + 2;
  return 0;
}

// The scan of one executable section from `from`, merged with the absolute
// fields (`next` the first that ends after `from`).
struct SectionScan {
  std::span<const uint8_t> file;
  const std::vector<Reference>& absolute;
  std::vector<Reference>& out;
  uint32_t bound;
  FieldForm form;
  bool is64;

  void Run(const Section& section, uint64_t from, size_t& next) {
    const uint64_t end = uint64_t{section.Offset} + section.Length;
    const uint8_t* const bytes = file.data();
    for (uint64_t p = from; p < end;) {
      while (next < absolute.size() && uint64_t{absolute[next].Offset} + FieldWidth(absolute[next].Kind) <= p)
        out.push_back(absolute[next++]);
      const uint64_t nextAbsolute = next < absolute.size() ? absolute[next].Offset : UINT64_MAX;
      if (nextAbsolute <= p) {
        p = nextAbsolute + FieldWidth(absolute[next].Kind);
        continue;
      }
      const uint64_t field = RelativeFieldAt(bytes, p, end, is64);
      if (field != 0 && field + 4 <= end && field + 4 <= nextAbsolute) {
        const uint32_t rva = static_cast<uint32_t>(section.Rva + (field - section.Offset));
        const uint32_t value = LoadLE32(bytes + field);
        const uint32_t target = form == FieldForm::Program ? rva + 4 + value : value;
        if (target < bound) {
          out.push_back({static_cast<uint32_t>(field), rva, ReferenceKind::Relative32});
          p = field + 4;
          continue;
        }
      }
      ++p;
    }
  }
};

}  // namespace

bool ImageLayout::RvaOf(uint64_t offset, uint32_t width, uint32_t& rva) const {
  for (const Section& s : Sections) {
    if (offset >= s.Offset && offset - s.Offset + width <= s.Length) {
      rva = static_cast<uint32_t>(s.Rva + (offset - s.Offset));
      return true;
    }
  }
  return false;
}

bool ImageLayout::OffsetOf(uint64_t rva, uint32_t width, uint32_t& offset) const {
  for (const Section& s : Sections) {
    if (rva >= s.Rva && rva - s.Rva + width <= s.Length) {
      offset = static_cast<uint32_t>(s.Offset + (rva - s.Rva));
      return true;
    }
  }
  return false;
}

ImageLayout ReadImageLayout(std::span<const uint8_t> file) {
  ImageLayout layout;
  const uint64_t size = file.size();
  if (size < 0x40 || size > UINT32_MAX || file[0] != 'M' || file[1] != 'Z') return layout;
  const uint64_t pe = LoadLE32(file.data() + 0x3C);
  if (!Within(pe, 24, size) || LoadLE32(file.data() + pe) != 0x00004550) return layout;
  const uint8_t* const coff = file.data() + pe + 4;
  const uint16_t machine = LoadLE16(coff), sectionCount = LoadLE16(coff + 2);
  const uint16_t optionalSize = LoadLE16(coff + 16);
  const uint64_t optional = pe + 24;
  if (!Within(optional, optionalSize, size) || optionalSize < 2 || sectionCount > MaxSections) return layout;
  const uint8_t* const o = file.data() + optional;
  const uint16_t magic = LoadLE16(o);
  const bool is64 = magic == MagicPe32Plus;
  if (!(magic == MagicPe32 && machine == MachineI386) && !(is64 && machine == MachineAmd64)) return layout;
  const uint32_t directories = is64 ? 112 : 96;
  if (optionalSize < directories) return layout;
  const uint64_t table = optional + optionalSize;
  if (!Within(table, 40 * uint64_t{sectionCount}, size)) return layout;
  layout.IsImage = true;
  layout.Is64 = is64;
  layout.ImageBase = is64 ? LoadLE64(o + 24) : LoadLE32(o + 28);
  layout.SizeOfImage = LoadLE32(o + 56);
  const uint32_t directoryCount = LoadLE32(o + (is64 ? 108 : 92));
  const auto directory = [&](int index, uint32_t& rva, uint32_t& length) {
    const uint64_t at = directories + 8 * uint64_t(index);
    if (directoryCount > uint32_t(index) && at + 8 <= optionalSize) {
      rva = LoadLE32(o + at);
      length = LoadLE32(o + at + 4);
    }
  };
  directory(BaseRelocationDirectory, layout.RelocationRva, layout.RelocationSize);
  if (is64) directory(ExceptionDirectory, layout.ExceptionRva, layout.ExceptionSize);
  ReadSections(file, table, sectionCount, layout);
  return layout;
}

std::vector<Reference> FindReferences(std::span<const uint8_t> file, const ImageLayout& layout,
                                      uint32_t bound, FieldForm form) {
  std::vector<Reference> found;
  if (!layout.IsImage) return found;
  const std::vector<Reference> absolute = TableFields(file, layout);
  SectionScan scan{file, absolute, found, bound, form, layout.Is64};
  size_t next = 0;
  uint64_t scannedTo = 0;  // sections are scanned forward only, each byte once
  for (const Section& section : layout.Sections) {
    const uint64_t end = uint64_t{section.Offset} + section.Length;
    if (!section.Executable || end <= scannedTo) continue;
    scan.Run(section, std::max<uint64_t>(section.Offset, scannedTo), next);
    scannedTo = end;
  }
  while (next < absolute.size()) found.push_back(absolute[next++]);
  return found;
}

}  // namespace vemtra::references
