// The references of an x86 or x64 Windows executable (a PE file): the 4-
// and 8-byte fields through which code and data name a place in the image.
// The builder and the applier find them alike, so that a patch can express
// the new file's references in terms of the old file's targets (see
// engine/reference_transform.h).
//
// Found are, in the order of the file:
//   - the absolute fields that the base relocation table names (HIGHLOW:
//     4 bytes, DIR64: 8 bytes), holding the image base plus a target;
//   - on x64, the three rva fields of each entry of the exception table
//     (.pdata: a function's start and end and its unwind data), each
//     holding its target as it is;
//   - in executable sections, the relative fields of E8 call, E9 jmp and
//     0F 80..8F jcc, and on x64 those of FF 15 / FF 25 (call and jmp
//     through a RIP-relative pointer) and of 89, 8B and 8D (mov and lea)
//     with a RIP-relative operand (ModRM mod 00, r/m 101), each holding the
//     target minus the address after the field.
// A relative field counts only where its target lies below a bound (the
// image's size, or what a patch names): code is read byte by byte, without
// disassembly, and that bound keeps out most bytes that only look like an
// opcode. The scan never starts an opcode inside a field it took, nor takes
// a field that overlaps an absolute one.
//
// Every count and offset of the file is bounded before use: a damaged or
// crafted file gives fewer references, never a read outside it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "container/format.h"

namespace vemtra::references {

enum class ReferenceKind : uint8_t { Relative32, Absolute32, Absolute64, Rva32 };

struct Reference {
  uint32_t Offset = 0;  // of the field in the file
  uint32_t Rva = 0;     // of the field in the image
  ReferenceKind Kind = ReferenceKind::Relative32;
  bool operator==(const Reference&) const = default;
};

inline constexpr uint32_t FieldWidth(ReferenceKind kind) { return kind == ReferenceKind::Absolute64 ? 8 : 4; }

// How a relative field is read when the scan tests it: as the program holds
// it (a displacement), or as the transform stores it (a target).
enum class FieldForm : uint8_t { Program, Stored };

// One section's bytes in the file and where they lie in the image.
struct Section {
  uint32_t Offset = 0;  // in the file
  uint32_t Length = 0;  // within the file and the section's virtual size
  uint32_t Rva = 0;
  bool Executable = false;
};

// What the finder reads of a PE file's headers.
struct ImageLayout {
  bool IsImage = false;  // an x86 (PE32) or x64 (PE32+) image whose headers could be read
  bool Is64 = false;
  uint64_t ImageBase = 0;
  uint32_t SizeOfImage = 0;
  uint32_t RelocationRva = 0, RelocationSize = 0;
  uint32_t ExceptionRva = 0, ExceptionSize = 0;  // x64 only
  std::vector<Section> Sections;                 // in the order of the section table

  // The rva of `width` bytes at file offset `offset` when they lie in one
  // section, else false.
  bool RvaOf(uint64_t offset, uint32_t width, uint32_t& rva) const;
  // The file offset of `width` bytes at `rva` when they lie in one section.
  bool OffsetOf(uint64_t rva, uint32_t width, uint32_t& offset) const;
};

// The headers of `file`; IsImage false for anything else.
ImageLayout ReadImageLayout(std::span<const uint8_t> file);

inline constexpr uint16_t RelocationHighLow = 3, RelocationDir64 = 10;  // entry types

// Hands `take(rva, kind)` each HIGHLOW and DIR64 entry of the base
// relocation table of `size` bytes at `table`, in the table's order: the
// rva of the field it names (its block's page plus its offset, in 64 bits)
// and the field's kind. A block that does not fit in the table ends it.
template <typename Take>
void ForEachRelocation(const uint8_t* table, uint32_t size, Take&& take) {
  for (uint32_t at = 0; size - at >= 8;) {
    const uint32_t page = format::LoadLE32(table + at), blockSize = format::LoadLE32(table + at + 4);
    if (blockSize < 8 || blockSize > size - at) return;
    for (uint32_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
      const uint16_t entry = format::LoadLE16(table + e);
      const uint16_t type = entry >> 12;
      if (type == RelocationHighLow || type == RelocationDir64)
        take(uint64_t{page} + (entry & 0xFFF),
             type == RelocationHighLow ? ReferenceKind::Absolute32 : ReferenceKind::Absolute64);
    }
    at += blockSize;
  }
}

// Takes the references of a scan in batches, in the order of the file.
// When a batch is taken the scan has read the last of its fields' bytes:
// the taker may rewrite them in place.
// (A function of the taker's rather than a virtual one: no type information.)
class ReferenceSink {
 public:
  using Taker = void (*)(ReferenceSink& sink, std::span<const Reference> batch);
  explicit ReferenceSink(Taker take) : take_(take) {}
  void Take(std::span<const Reference> batch) { take_(*this, batch); }

 private:
  Taker take_;
};

// The references of `file` (see above) handed to `sink` sorted by offset,
// none overlapping another; none for a file that is no image. One pass over
// the file's executable sections; the memory is that of the file's tables.
void ScanReferences(std::span<const uint8_t> file, const ImageLayout& layout, uint32_t bound, FieldForm form,
                    ReferenceSink& sink);

// The references of ScanReferences, in one list.
std::vector<Reference> FindReferences(std::span<const uint8_t> file, const ImageLayout& layout,
                                      uint32_t bound, FieldForm form);
// The same list from the scan without its filter (which passes over 64
// bytes at a time where no opcode starts): its obvious twin, for the tests.
std::vector<Reference> FindReferencesByteByByte(std::span<const uint8_t> file, const ImageLayout& layout,
                                                uint32_t bound, FieldForm form);

}  // namespace vemtra::references
