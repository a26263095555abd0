#include "container/container_end.h"

#include <algorithm>

#include "container/format.h"

namespace vemtra {
namespace {

// The parts of a PE file's headers that lead to its security directory.
constexpr uint16_t DosMagic = 0x5A4D;             // "MZ"
constexpr uint32_t PeSignature = 0x00004550;      // "PE\0\0"
constexpr int DosNewHeaderOffset = 0x3C;          // u32: where the PE signature stands
constexpr int CoffHeaderSize = 20;                // after the signature
constexpr int CoffOptionalHeaderSizeOffset = 16;  // u16
constexpr uint16_t Pe32Magic = 0x10B, Pe32PlusMagic = 0x20B;
constexpr int Pe32DirectoryCountOffset = 92, Pe32PlusDirectoryCountOffset = 108;  // u32, then the directories
constexpr int SecurityDirectory = 4;   // the index of the certificate table's entry
constexpr int DirectoryEntrySize = 8;  // u32 file offset, u32 size
constexpr int CertificateAlignment = 8;

// Reads that only look: a failure is no signature, and leaves no error pending.
bool ReadAt(platform::File& file, int64_t position, void* buffer, int32_t count) {
  file.Seek(position);
  const bool read = file.Read(buffer, count) == count;
  return file.TakeError() == 0 && read;
}

// The file offset and size of the certificate table, or {0, 0}.
struct Table {
  int64_t Offset = 0, Size = 0;
};

Table CertificateTable(platform::File& file, int64_t size) {
  uint8_t dos[DosNewHeaderOffset + 4];
  if (size < static_cast<int64_t>(sizeof dos) || !ReadAt(file, 0, dos, sizeof dos) ||
      format::LoadLE16(dos) != DosMagic)
    return {};
  const int64_t pe = format::LoadLE32(dos + DosNewHeaderOffset);
  uint8_t coff[4 + CoffHeaderSize + 2];
  if (pe + static_cast<int64_t>(sizeof coff) > size || !ReadAt(file, pe, coff, sizeof coff) ||
      format::LoadLE32(coff) != PeSignature)
    return {};
  const int optionalSize = format::LoadLE16(coff + 4 + CoffOptionalHeaderSizeOffset);
  const int64_t optional = pe + 4 + CoffHeaderSize;
  const uint16_t magic = format::LoadLE16(coff + 4 + CoffHeaderSize);
  const int countOffset = magic == Pe32Magic       ? Pe32DirectoryCountOffset
                          : magic == Pe32PlusMagic ? Pe32PlusDirectoryCountOffset
                                                   : -1;
  const int entryOffset = countOffset + 4 + SecurityDirectory * DirectoryEntrySize;
  if (countOffset < 0 || entryOffset + DirectoryEntrySize > optionalSize) return {};
  uint8_t count[4], entry[DirectoryEntrySize];
  if (!ReadAt(file, optional + countOffset, count, 4) || format::LoadLE32(count) <= SecurityDirectory ||
      !ReadAt(file, optional + entryOffset, entry, DirectoryEntrySize))
    return {};
  return {format::LoadLE32(entry), format::LoadLE32(entry + 4)};
}

}  // namespace

int64_t ContainerEndOf(platform::File& file, int64_t size) {
  // A file that ends in the container's magic was not signed after it.
  uint8_t magic[4];
  if (size >= 4 && ReadAt(file, size - 4, magic, 4) && format::LoadLE32(magic) == format::ContainerMagic)
    return size;
  const Table table = CertificateTable(file, size);
  int64_t end = size;
  // Only a table that ends the file was added after the container.
  if (table.Size > 0 && table.Offset + table.Size == size && table.Offset >= format::TrailerSize) {
    uint8_t gap[CertificateAlignment - 1];
    const int64_t start = std::max<int64_t>(table.Offset - static_cast<int64_t>(sizeof gap), 0);
    const auto length = static_cast<int32_t>(table.Offset - start);
    if (ReadAt(file, start, gap, length)) {
      end = table.Offset;
      while (end > start && gap[end - start - 1] == 0) --end;
    }
  }
  return end;
}

}  // namespace vemtra
