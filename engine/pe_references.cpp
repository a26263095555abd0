#include "engine/pe_references.h"

#include <algorithm>
#include <array>
#if defined(__i386__) || defined(__x86_64__)
#define VEMTRA_SCAN_FILTER 1
#include <emmintrin.h>
#endif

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

// The fields of the exception table and of the base relocation table: the
// first `Split` of `Fields`, then the others, each part sorted by offset.
struct TableFields {
  std::vector<Reference> Fields;
  size_t Split = 0;
};

// Orders fields by offset (and, at one offset, by kind).
constexpr auto Before = [](const Reference& a, const Reference& b) {
  return a.Offset < b.Offset || (a.Offset == b.Offset && a.Kind < b.Kind);
};

// The rva fields of the exception table and the absolute fields that the
// base relocation table names.
TableFields ReadTableFields(std::span<const uint8_t> file, const ImageLayout& layout) {
  TableFields tables;
  std::vector<Reference>& fields = tables.Fields;
  uint32_t table = 0;
  if (layout.ExceptionSize >= ExceptionEntrySize &&
      layout.OffsetOf(layout.ExceptionRva, layout.ExceptionSize, table)) {
    const uint32_t length = layout.ExceptionSize - layout.ExceptionSize % ExceptionEntrySize;
    for (uint32_t at = 0; at < length; at += 4)
      fields.push_back({table + at, layout.ExceptionRva + at, ReferenceKind::Rva32});
  }
  tables.Split = fields.size();
  if (layout.RelocationSize >= 8 && layout.OffsetOf(layout.RelocationRva, layout.RelocationSize, table)) {
    ForEachRelocation(file.data() + table, layout.RelocationSize, [&](uint64_t rva, ReferenceKind kind) {
      uint32_t offset = 0;
      if (layout.OffsetOf(rva, FieldWidth(kind), offset))
        fields.push_back({offset, static_cast<uint32_t>(rva), kind});
    });
  }
  // A linker writes the relocations in the order of the file.
  const auto relocations = fields.begin() + static_cast<std::ptrdiff_t>(tables.Split);
  if (!std::is_sorted(relocations, fields.end(), Before)) std::sort(relocations, fields.end(), Before);
  return tables;
}

// The fields of both tables merged in the order of the file as the scan
// asks for them, none overlapping another: of fields that overlap, the
// first stays.
class AbsoluteFields {
 public:
  explicit AbsoluteFields(const TableFields& tables)
      : a_(tables.Fields.data()),
        aEnd_(a_ + tables.Split),
        b_(aEnd_),
        bEnd_(tables.Fields.data() + tables.Fields.size()) {
    Settle();
  }
  // The next field, or none.
  const Reference* Next() const { return next_; }
  void Pop() {
    end_ = uint64_t{next_->Offset} + FieldWidth(next_->Kind);
    ++(fromA_ ? a_ : b_);
    Settle();
  }

 private:
  // next_: the first of the two parts' fields, passing those that overlap
  // the one taken before.
  void Settle() {
    for (;;) {
      fromA_ = a_ != aEnd_ && (b_ == bEnd_ || !Before(*b_, *a_));
      next_ = fromA_ ? a_ : b_ != bEnd_ ? b_ : nullptr;
      if (!next_ || next_->Offset >= end_) return;
      ++(fromA_ ? a_ : b_);
    }
  }

  const Reference *a_, *aEnd_, *b_, *bEnd_;
  const Reference* next_ = nullptr;
  bool fromA_ = false;  // next_ is a_
  uint64_t end_ = 0;    // of the field taken before
};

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

// The scan's filter: SSE2 on x86, where every Windows version the appliers
// run on has it (the i686 build is compiled for older processors: the
// filter's functions alone ask for it).
#if VEMTRA_SCAN_FILTER
#define VEMTRA_SSE2 [[gnu::target("sse2")]]
// The bytes of `v` equal to `byte`, and `v` masked.
VEMTRA_SSE2 inline __m128i Is(__m128i v, int byte) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte)));
}
VEMTRA_SSE2 inline __m128i Masked(__m128i v, int mask) {
  return _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(mask)));
}

// Of the 16 bytes at `at` (17 readable), those where RelativeFieldAt finds
// an opcode, as a bit each.
VEMTRA_SSE2 inline uint32_t OpcodeMask(const uint8_t* at, bool is64) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
  __m128i taken =
      _mm_or_si128(Is(Masked(x, 0xFE), 0xE8), _mm_and_si128(Is(x, 0x0F), Is(Masked(y, 0xF0), 0x80)));
  if (is64) {
    const __m128i indirect = _mm_and_si128(Is(x, 0xFF), _mm_or_si128(Is(y, 0x15), Is(y, 0x25)));
    const __m128i move = _mm_and_si128(_mm_or_si128(_mm_or_si128(Is(x, 0x89), Is(x, 0x8B)), Is(x, 0x8D)),
                                       Is(Masked(y, 0xC7), 0x05));
    taken = _mm_or_si128(taken, _mm_or_si128(indirect, move));
  }
  return static_cast<uint32_t>(_mm_movemask_epi8(taken));
}

// The place of the lowest bit set of `bits` (not 0); in halves where
// there is no instruction for 64 bits.
inline uint32_t LowestBit(uint64_t bits) {
#if defined(__x86_64__)
  return static_cast<uint32_t>(__builtin_ctzll(bits));
#else
  const auto low = static_cast<uint32_t>(bits);
  return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<uint32_t>(bits >> 32));
#endif
}

// The same of the 64 bytes at `at` (65 readable): a branch on whether any
// opcode starts is taken once for them all, not for each 16.
VEMTRA_SSE2 inline uint64_t OpcodeMask64(const uint8_t* at, bool is64) {
  return OpcodeMask(at, is64) | uint64_t{OpcodeMask(at + 16, is64)} << 16 |
         uint64_t{OpcodeMask(at + 32, is64)} << 32 | uint64_t{OpcodeMask(at + 48, is64)} << 48;
}

// The bytes the scan reads from such a stretch: the field of its last
// opcode is read before it is known to end by the limit.
constexpr uint64_t WindowReads = 64 + 5;
#else
#define VEMTRA_SSE2
#endif

// The scan of the executable sections, merged with the tables' fields, its
// references handed to the sink a batch at a time.
class SectionScan {
 public:
  SectionScan(std::span<const uint8_t> file, const TableFields& absolute, ReferenceSink& sink, uint32_t bound,
              FieldForm form, bool is64, bool filter)
      : bytes_(file.data()),
        size_(file.size()),
        absolute_(absolute),
        sink_(sink),
        bound_(bound),
        form_(form),
        is64_(is64),
        filter_(filter) {}

  // The section from `from` on.
  VEMTRA_SSE2 void Run(const Section& section, uint64_t from) {
    const uint64_t end = uint64_t{section.Offset} + section.Length;
    // A field's rva: its offset plus this, modulo 2^32.
    const uint32_t rvaLessOffset = section.Rva - section.Offset;
    for (uint64_t p = from; p < end;) {
      for (const Reference* field = absolute_.Next();
           field && uint64_t{field->Offset} + FieldWidth(field->Kind) <= p; field = absolute_.Next()) {
        Put(*field);
        absolute_.Pop();
      }
      const Reference* const next = absolute_.Next();
      const uint64_t nextAbsolute = next ? next->Offset : UINT64_MAX;
      if (nextAbsolute <= p) {
        p = nextAbsolute + FieldWidth(next->Kind);
        continue;
      }
      // Up to the next absolute field no other is handed on.
      const uint64_t limit = std::min(end, nextAbsolute);
      while (p < limit) {
#if VEMTRA_SCAN_FILTER
        // 64 bytes at a time (read from the file, past the limit where it
        // ends sooner), trying only where an opcode starts: there the
        // opcode's field is taken where it ends by the limit and aims below
        // the bound, without a branch on either. Places within the 64 bytes
        // are counted from their start, in 32 bits.
        if (filter_ && size_ - p >= WindowReads) {
          const uint8_t* const window = bytes_ + p;
          const auto start = static_cast<uint32_t>(p);  // the file's size is below 4 GiB
          const auto room = static_cast<uint32_t>(std::min<uint64_t>(limit - p, 128));
          uint64_t opcodes = OpcodeMask64(window, is64_);
          if (room < 64) opcodes &= (uint64_t{1} << room) - 1;
          uint32_t next = 0;  // where the scan goes on
          for (; opcodes != 0; opcodes &= opcodes - 1) {
            const uint32_t at = LowestBit(opcodes);
            // E8 and E9 have one byte of opcode, the others two.
            const uint32_t field = at + 2 - ((window[at] & 0xFE) == 0xE8);
            const uint32_t rva = start + field + rvaLessOffset;
            const uint32_t value = LoadLE32(window + field);
            const uint32_t target = form_ == FieldForm::Program ? rva + 4 + value : value;
            // Not inside a field taken.
            const bool take = (at >= next) & (field + 4 <= room) & (target < bound_);
            batch_[count_] = {start + field, rva, ReferenceKind::Relative32};
            count_ += take;
            next = take ? field + 4 : next;
            if (count_ == batch_.size()) HandOn();
          }
          p += std::max(next, std::min<uint32_t>(64, room));
          continue;
        }
#endif
        const uint64_t after = TakeAt(section, p, end, nextAbsolute);
        p = after != 0 ? after : p + 1;
      }
    }
  }

  // The absolute fields after the last section, and the last batch.
  void Finish() {
    for (const Reference* field = absolute_.Next(); field; field = absolute_.Next()) {
      Put(*field);
      absolute_.Pop();
    }
    if (count_ > 0) sink_.Take(std::span<const Reference>(batch_.data(), count_));
    count_ = 0;
  }

 private:
  // The relative field of an opcode at `p`, handed on where it lies before
  // `end` and `nextAbsolute` and aims below the bound: where the scan goes
  // on after it, or 0.
  uint64_t TakeAt(const Section& section, uint64_t p, uint64_t end, uint64_t nextAbsolute) {
    const uint64_t field = RelativeFieldAt(bytes_, p, end, is64_);
    if (field == 0 || field + 4 > end || field + 4 > nextAbsolute) return 0;
    const uint32_t rva = static_cast<uint32_t>(section.Rva + (field - section.Offset));
    const uint32_t value = LoadLE32(bytes_ + field);
    const uint32_t target = form_ == FieldForm::Program ? rva + 4 + value : value;
    if (target >= bound_) return 0;
    Put({static_cast<uint32_t>(field), rva, ReferenceKind::Relative32});
    return field + 4;
  }

  void Put(const Reference& reference) {
    batch_[count_++] = reference;
    if (count_ == batch_.size()) HandOn();
  }
  [[gnu::noinline]] void HandOn() {
    sink_.Take(batch_);
    count_ = 0;
  }

  const uint8_t* const bytes_;
  const uint64_t size_;
  AbsoluteFields absolute_;
  ReferenceSink& sink_;
  const uint32_t bound_;
  const FieldForm form_;
  const bool is64_;
  [[maybe_unused]] const bool filter_;
  size_t count_ = 0;
  std::array<Reference, 512> batch_;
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

namespace {

void Scan(std::span<const uint8_t> file, const ImageLayout& layout, uint32_t bound, FieldForm form,
          ReferenceSink& sink, bool filter) {
  if (!layout.IsImage) return;
  const TableFields absolute = ReadTableFields(file, layout);
  SectionScan scan(file, absolute, sink, bound, form, layout.Is64, filter);
  uint64_t scannedTo = 0;  // sections are scanned forward only, each byte once
  for (const Section& section : layout.Sections) {
    const uint64_t end = uint64_t{section.Offset} + section.Length;
    if (!section.Executable || end <= scannedTo) continue;
    scan.Run(section, std::max<uint64_t>(section.Offset, scannedTo));
    scannedTo = end;
  }
  scan.Finish();
}

std::vector<Reference> Collect(std::span<const uint8_t> file, const ImageLayout& layout, uint32_t bound,
                               FieldForm form, bool filter) {
  struct Collect : ReferenceSink {
    Collect() : ReferenceSink(&Append) {}
    static void Append(ReferenceSink& sink, std::span<const Reference> batch) {
      std::vector<Reference>& found = static_cast<Collect&>(sink).found;
      found.insert(found.end(), batch.begin(), batch.end());
    }
    std::vector<Reference> found;
  } collect;
  Scan(file, layout, bound, form, collect, filter);
  return std::move(collect.found);
}

}  // namespace

void ScanReferences(std::span<const uint8_t> file, const ImageLayout& layout, uint32_t bound, FieldForm form,
                    ReferenceSink& sink) {
  Scan(file, layout, bound, form, sink, true);
}

std::vector<Reference> FindReferences(std::span<const uint8_t> file, const ImageLayout& layout,
                                      uint32_t bound, FieldForm form) {
  return Collect(file, layout, bound, form, true);
}

std::vector<Reference> FindReferencesByteByByte(std::span<const uint8_t> file, const ImageLayout& layout,
                                                uint32_t bound, FieldForm form) {
  return Collect(file, layout, bound, form, false);
}

}  // namespace vemtra::references
