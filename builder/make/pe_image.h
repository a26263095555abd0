// A PE program's headers, sections and resource tree, read within the file's
// bytes: a damaged or crafted file gets an answer, never a read past its end
// or a loop. Used for the --stub check (builder/make/stub_identity.h) and
// for branding a stub (builder/make/stub_branding.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "container/format.h"

namespace vemtra::builder {

// Little-endian reads that fail outside the bytes instead of reading past them.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes(bytes) {}
  bool Has(uint64_t at, uint64_t count) const { return at <= bytes.size() && count <= bytes.size() - at; }
  std::optional<uint32_t> U16(uint64_t at) const;
  std::optional<uint32_t> U32(uint64_t at) const;
  std::optional<uint64_t> U64(uint64_t at) const;
  // A 32-bit field in an image of 32-bit offsets, or a 64-bit one.
  std::optional<uint64_t> Word(uint64_t at, bool wide) const;
  // A NUL-terminated UTF-16 text from `at` that ends before `end`, its units;
  // sets `next` after its NUL.
  std::optional<std::u16string> Utf16(uint64_t at, uint64_t end, uint64_t& next) const;
  std::span<const uint8_t> Bytes() const { return bytes; }

 private:
  std::span<const uint8_t> bytes;
};

// Little-endian stores into bytes being written (`at` inside them).
inline void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  format::StoreLE16(out.data() + at, static_cast<uint16_t>(value));
}
inline void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  format::StoreLE32(out.data() + at, value);
}

// UTF-16 units as ASCII, '?' for the others.
std::string AsciiOf(const std::u16string& text);

struct PeSection {
  uint64_t HeaderAt = 0;  // file offset of its 40-byte header
  uint32_t VirtualAddress = 0, VirtualSize = 0, RawOffset = 0, RawSize = 0, Characteristics = 0;
  std::string Name;
};

struct PeDirectory {
  uint32_t Rva = 0, Size = 0;
};

// Resource names are numbers or texts; a directory lists its texts first,
// in order, then its numbers (the order the system's lookup expects).
struct ResourceName {
  uint32_t Id = 0;
  std::u16string Text;  // empty: named by Id
  bool operator<(const ResourceName& other) const {
    if (Text.empty() != other.Text.empty()) return !Text.empty();
    return Text.empty() ? Id < other.Id : Text < other.Text;
  }
};
struct ResourceData {
  std::vector<uint8_t> Bytes;
  uint32_t CodePage = 0;
};
// type -> name -> language -> data, as the resource section's three levels.
using ResourceTree = std::map<ResourceName, std::map<ResourceName, std::map<uint32_t, ResourceData>>>;

inline constexpr uint32_t ResourceDirectoryIndex = 2, SecurityDirectoryIndex = 4,
                          RelocationDirectoryIndex = 5;

class PeImage {
 public:
  explicit PeImage(const ByteReader& file) : file(file) {}

  // Reads the headers; false where they are not a PE program's.
  bool ReadHeaders();

  bool HasResources() const {
    return Directory(ResourceDirectoryIndex).Rva != 0 && Directory(ResourceDirectoryIndex).Size != 0;
  }
  PeDirectory Directory(uint32_t index) const {
    return index < directories.size() ? directories[index] : PeDirectory{};
  }
  uint64_t DirectoryAt(uint32_t index) const { return directoriesAt + 8 * uint64_t{index}; }
  size_t DirectoryCount() const { return directories.size(); }
  const std::vector<PeSection>& Sections() const { return sections; }
  uint64_t CoffAt() const { return coffAt; }
  uint64_t OptionalAt() const { return optionalAt; }
  uint32_t SectionAlignment() const { return sectionAlignment; }
  uint32_t FileAlignment() const { return fileAlignment; }

  // The file offset of `count` bytes at address `rva`, all within one section's file data.
  std::optional<uint64_t> Offset(uint64_t rva, uint64_t count) const;

  // The data of the first resource of `type` (its first name, its first
  // language): offset and size in the file.
  std::optional<std::pair<uint64_t, uint32_t>> FirstResource(uint32_t type) const;

  // Every resource; nullopt where the tree is damaged anywhere.
  std::optional<ResourceTree> Resources() const;

 private:
  // The OffsetToData of the directory at `directory` (from the resources'
  // start): the entry of id `id`, or the first entry.
  std::optional<uint32_t> Entry(uint32_t directory, std::optional<uint32_t> id) const;
  bool ReadDirectory(uint32_t directory, int level, ResourceTree& tree, ResourceName type, ResourceName name,
                     size_t& budget) const;
  std::optional<ResourceName> NameOf(uint32_t field) const;

  const ByteReader& file;
  std::vector<PeSection> sections;
  std::vector<PeDirectory> directories;
  uint64_t coffAt = 0, optionalAt = 0, directoriesAt = 0;
  uint32_t sectionAlignment = 0, fileAlignment = 0;
};

// The bytes of a resource section at address `sectionRva` that holds `tree`:
// the directories, the data entries, the names, then the data (each on an
// 8-byte boundary).
std::vector<uint8_t> WriteResourceSection(const ResourceTree& tree, uint32_t sectionRva);

// The PE checksum of `image` (its checksum field at `checksumAt` left out),
// as the system's CheckSumMappedFile computes it.
uint32_t PeChecksum(std::span<const uint8_t> image, uint64_t checksumAt);

}  // namespace vemtra::builder
