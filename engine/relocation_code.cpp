#include "engine/relocation_code.h"

#include <algorithm>
#include <vector>

#include "container/format.h"
#include "engine/value_reader.h"

namespace vemtra::references {

bool RelocationTable(const ImageLayout& layout, uint32_t& offset, uint32_t& size) {
  size = layout.RelocationSize;
  return layout.IsImage && size > 0 && layout.OffsetOf(layout.RelocationRva, size, offset);
}

void CodeRelocations(std::span<uint8_t> file) {
  uint32_t offset = 0, size = 0;
  if (!RelocationTable(ReadImageLayout(file), offset, size)) return;
  uint8_t* const table = file.data() + offset;
  // Written beside the table it reads, cut at the table's size; the zeros
  // after it hold the last 0.
  std::vector<uint8_t> code(size);
  uint32_t at = 0, before = UINT32_MAX;  // the rva before the first, less 1
  ForEachRelocation(table, size, [&](uint64_t rva, ReferenceKind) {
    for (uint32_t distance = static_cast<uint32_t>(rva) - before; at < size; distance >>= 7) {
      code[at++] = static_cast<uint8_t>(distance >= 0x80 ? distance | 0x80 : distance);
      if (distance < 0x80) break;
    }
    before = static_cast<uint32_t>(rva);
  });
  std::copy(code.begin(), code.end(), table);
}

namespace {

// Writes a table's blocks front to back, each within the table.
class TableWriter {
 public:
  TableWriter(uint8_t* table, uint32_t size, uint16_t type) : table_(table), size_(size), type_(type) {}

  [[nodiscard]] bool Add(uint32_t rva) {
    const uint32_t page = rva & ~0xFFFu;
    if (!open_ || page != page_) {
      if (!Close() || size_ - at_ < 8) return false;
      open_ = true, page_ = page, start_ = at_, count_ = 0;
      at_ += 8;
    }
    if (!Put(static_cast<uint16_t>(type_ << 12 | (rva & 0xFFF)))) return false;
    ++count_;
    return true;
  }
  // The last block closed; whether the blocks fill the table.
  [[nodiscard]] bool Finish() { return Close() && at_ == size_; }

 private:
  [[nodiscard]] bool Put(uint16_t entry) {
    if (size_ - at_ < 2) return false;
    format::StoreLE16(table_ + at_, entry);
    at_ += 2;
    return true;
  }
  [[nodiscard]] bool Close() {
    if (!open_) return true;
    if (count_ % 2 != 0 && !Put(0)) return false;
    format::StoreLE32(table_ + start_, page_);
    format::StoreLE32(table_ + start_ + 4, at_ - start_);
    open_ = false;
    return true;
  }

  uint8_t* const table_;
  const uint32_t size_;
  const uint16_t type_;
  uint32_t at_ = 0, start_ = 0, page_ = 0, count_ = 0;
  bool open_ = false;
};

}  // namespace

TransformError RestoreRelocations(std::span<uint8_t> file) {
  const ImageLayout layout = ReadImageLayout(file);
  uint32_t offset = 0, size = 0;
  if (!RelocationTable(layout, offset, size)) return TransformError::Damaged;
  uint8_t* const table = file.data() + offset;
  // The code is read from a copy: the blocks take more bytes than it.
  const std::vector<uint8_t> code(table, table + size);
  ValueReader reader(code);
  TableWriter writer(table, size, layout.Is64 ? RelocationDir64 : RelocationHighLow);
  // The values' sum so far is the last rva plus 1.
  for (uint64_t sum = 0, distance = 0;;) {
    if (!reader.Next(distance)) return TransformError::Damaged;
    if (distance == 0) break;
    constexpr uint64_t Limit = uint64_t{1} << 32;
    if (distance > Limit || (sum += distance) > Limit || !writer.Add(static_cast<uint32_t>(sum - 1)))
      return TransformError::Damaged;
  }
  return writer.Finish() ? TransformError::None : TransformError::Damaged;
}

}  // namespace vemtra::references
