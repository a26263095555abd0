#include "builder/make/pe_image.h"

#include <algorithm>
#include <type_traits>

namespace vemtra::builder {
namespace {

// Resource trees far larger than an applier's are not read.
constexpr size_t MaxResourceEntries = 4096;
constexpr uint32_t SubdirectoryBit = 0x80000000u, NameIsTextBit = 0x80000000u;

}  // namespace

std::optional<uint32_t> ByteReader::U16(uint64_t at) const {
  if (!Has(at, 2)) return std::nullopt;
  return format::LoadLE16(bytes.data() + at);
}

std::optional<uint32_t> ByteReader::U32(uint64_t at) const {
  if (!Has(at, 4)) return std::nullopt;
  return format::LoadLE32(bytes.data() + at);
}

std::optional<uint64_t> ByteReader::U64(uint64_t at) const {
  const auto low = U32(at), high = U32(at + 4);
  if (!low || !high) return std::nullopt;
  return *low | uint64_t{*high} << 32;
}

std::optional<uint64_t> ByteReader::Word(uint64_t at, bool wide) const {
  if (wide) return U64(at);
  const auto value = U32(at);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::u16string> ByteReader::Utf16(uint64_t at, uint64_t end, uint64_t& next) const {
  std::u16string text;
  for (; at + 2 <= end; at += 2) {
    const auto unit = U16(at);
    if (!unit) return std::nullopt;
    if (*unit == 0) {
      next = at + 2;
      return text;
    }
    text += static_cast<char16_t>(*unit);
  }
  return std::nullopt;
}

std::string AsciiOf(const std::u16string& text) {
  std::string ascii;
  for (const char16_t unit : text) ascii += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
  return ascii;
}

bool PeImage::ReadHeaders() {
  const auto peOffset = file.U32(0x3C);
  if (!peOffset || file.U32(*peOffset) != 0x00004550) return false;  // "PE\0\0"
  coffAt = *peOffset + 4;
  const auto sectionCount = file.U16(coffAt + 2), optionalSize = file.U16(coffAt + 16);
  optionalAt = coffAt + 20;
  const auto magic = file.U16(optionalAt);
  if (!sectionCount || !optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B)) return false;
  sectionAlignment = file.U32(optionalAt + 32).value_or(0);
  fileAlignment = file.U32(optionalAt + 36).value_or(0);
  directoriesAt = optionalAt + (*magic == 0x10B ? 96 : 112);
  const auto directoryCount = file.U32(directoriesAt - 4);
  if (!directoryCount) return false;
  for (uint32_t i = 0; i < std::min<uint32_t>(*directoryCount, 16); ++i) {
    if (DirectoryAt(i) + 8 > optionalAt + *optionalSize) break;
    directories.push_back({file.U32(DirectoryAt(i)).value_or(0), file.U32(DirectoryAt(i) + 4).value_or(0)});
  }
  const uint64_t table = optionalAt + *optionalSize;
  for (uint32_t i = 0; i < *sectionCount; ++i) {
    const uint64_t at = table + 40 * uint64_t{i};
    const auto va = file.U32(at + 12), vsize = file.U32(at + 8), rsize = file.U32(at + 16),
               raw = file.U32(at + 20), flags = file.U32(at + 36);
    if (!va || !vsize || !rsize || !raw || !flags) return false;
    const auto name = file.Bytes().subspan(at, 8);
    sections.push_back({at, *va, *vsize, *raw, *rsize, *flags,
                        std::string(name.begin(), std::find(name.begin(), name.end(), 0))});
  }
  return true;
}

std::optional<uint64_t> PeImage::Offset(uint64_t rva, uint64_t count) const {
  for (const PeSection& s : sections) {
    const uint64_t size = std::min(s.VirtualSize == 0 ? s.RawSize : s.VirtualSize, s.RawSize);
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress <= size &&
        count <= size - (rva - s.VirtualAddress)) {
      const uint64_t at = s.RawOffset + (rva - s.VirtualAddress);
      if (file.Has(at, count)) return at;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<uint64_t, uint32_t>> PeImage::FirstResource(uint32_t type) const {
  const uint32_t resourceRva = Directory(ResourceDirectoryIndex).Rva;
  if (!Offset(resourceRva, 16)) return std::nullopt;
  std::optional<uint32_t> entry = Entry(0, type);
  for (int level = 1; entry && level < 3; ++level) {
    if (!(*entry & SubdirectoryBit)) return std::nullopt;  // a subdirectory is expected
    entry = Entry(*entry & ~SubdirectoryBit, std::nullopt);
  }
  if (!entry || (*entry & SubdirectoryBit)) return std::nullopt;
  const auto data = Offset(uint64_t{resourceRva} + *entry, 16);
  if (!data) return std::nullopt;
  const auto rva = file.U32(*data), size = file.U32(*data + 4);
  if (!rva || !size) return std::nullopt;
  const auto at = Offset(*rva, *size);
  if (!at) return std::nullopt;
  return std::pair{*at, *size};
}

std::optional<uint32_t> PeImage::Entry(uint32_t directory, std::optional<uint32_t> id) const {
  const uint32_t resourceRva = Directory(ResourceDirectoryIndex).Rva;
  const auto at = Offset(uint64_t{resourceRva} + directory, 16);
  if (!at) return std::nullopt;
  const auto named = file.U16(*at + 12), ids = file.U16(*at + 14);
  if (!named || !ids) return std::nullopt;
  const uint32_t count = *named + *ids;
  const auto entries = Offset(uint64_t{resourceRva} + directory + 16, 8 * uint64_t{count});
  if (!entries) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t name = *file.U32(*entries + 8 * i), data = *file.U32(*entries + 8 * i + 4);
    if (!id || name == *id) return data;
  }
  return std::nullopt;
}

std::optional<ResourceName> PeImage::NameOf(uint32_t field) const {
  if (!(field & NameIsTextBit)) return ResourceName{field, {}};
  const uint32_t resourceRva = Directory(ResourceDirectoryIndex).Rva;
  const auto at = Offset(uint64_t{resourceRva} + (field & ~NameIsTextBit), 2);
  if (!at) return std::nullopt;
  const uint32_t length = *file.U16(*at);
  const auto text = Offset(uint64_t{resourceRva} + (field & ~NameIsTextBit) + 2, 2 * uint64_t{length});
  if (length == 0 || !text) return std::nullopt;
  ResourceName name;
  for (uint32_t i = 0; i < length; ++i) name.Text += static_cast<char16_t>(*file.U16(*text + 2 * i));
  return name;
}

bool PeImage::ReadDirectory(uint32_t directory, int level, ResourceTree& tree, ResourceName type,
                            ResourceName name, size_t& budget) const {
  const uint32_t resourceRva = Directory(ResourceDirectoryIndex).Rva;
  const auto at = Offset(uint64_t{resourceRva} + directory, 16);
  if (!at) return false;
  const uint32_t count = *file.U16(*at + 12) + *file.U16(*at + 14);
  const auto entries = Offset(uint64_t{resourceRva} + directory + 16, 8 * uint64_t{count});
  if (!entries || count > budget) return false;
  budget -= count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t nameField = *file.U32(*entries + 8 * i), data = *file.U32(*entries + 8 * i + 4);
    const std::optional<ResourceName> entryName = NameOf(nameField);
    if (!entryName) return false;
    if (level < 2) {
      if (!(data & SubdirectoryBit)) return false;
      if (!ReadDirectory(data & ~SubdirectoryBit, level + 1, tree, level == 0 ? *entryName : type,
                         level == 1 ? *entryName : name, budget))
        return false;
      continue;
    }
    if ((data & SubdirectoryBit) || !entryName->Text.empty()) return false;
    const auto entry = Offset(uint64_t{resourceRva} + data, 16);
    if (!entry) return false;
    const uint32_t rva = *file.U32(*entry), size = *file.U32(*entry + 4), codePage = *file.U32(*entry + 8);
    const auto bytes = Offset(rva, size);
    if (!bytes) return false;
    const auto span = file.Bytes().subspan(*bytes, size);
    if (!tree[type][name].emplace(entryName->Id, ResourceData{{span.begin(), span.end()}, codePage}).second)
      return false;  // one language twice
  }
  return true;
}

std::optional<ResourceTree> PeImage::Resources() const {
  ResourceTree tree;
  size_t budget = MaxResourceEntries;
  if (!HasResources() || !ReadDirectory(0, 0, tree, {}, {}, budget)) return std::nullopt;
  return tree;
}

std::vector<uint8_t> WriteResourceSection(const ResourceTree& tree, uint32_t sectionRva) {
  // Sizes first: each directory is 16 bytes and 8 per entry.
  const auto directoryBytes = [](size_t entries) { return 16 + 8 * entries; };
  size_t directories = directoryBytes(tree.size()), leaves = 0, names = 0;
  const auto nameBytes = [](const ResourceName& name) {
    return name.Text.empty() ? 0 : 2 + 2 * name.Text.size();
  };
  for (const auto& [type, byName] : tree) {
    names += nameBytes(type);
    directories += directoryBytes(byName.size());
    for (const auto& [name, byLanguage] : byName) {
      names += nameBytes(name);
      directories += directoryBytes(byLanguage.size());
      leaves += byLanguage.size();
    }
  }
  const size_t entriesAt = directories, namesAt = entriesAt + 16 * leaves;
  size_t dataAt = (namesAt + names + 7) & ~size_t{7};
  std::vector<uint8_t> out(dataAt);
  size_t nextDirectory = 0, nextEntry = entriesAt, nextName = namesAt;

  const auto nameField = [&](const ResourceName& name) -> uint32_t {
    if (name.Text.empty()) return name.Id;
    const size_t at = nextName;
    Put16(out, at, static_cast<uint32_t>(name.Text.size()));
    for (size_t i = 0; i < name.Text.size(); ++i) Put16(out, at + 2 + 2 * i, name.Text[i]);
    nextName += nameBytes(name);
    return NameIsTextBit | static_cast<uint32_t>(at);
  };
  // A directory's table; `child` gives each entry's OffsetToData.
  const auto writeDirectory = [&](const auto& entries, const auto& child) {
    const size_t at = nextDirectory;
    nextDirectory += directoryBytes(entries.size());
    uint32_t named = 0, ids = 0;
    size_t i = 0;
    for (const auto& [key, value] : entries) {
      ResourceName name;
      if constexpr (std::is_same_v<std::decay_t<decltype(key)>, ResourceName>) {
        name = key;
      } else {
        name.Id = key;
      }
      (name.Text.empty() ? ids : named) += 1;
      Put32(out, at + 16 + 8 * i, nameField(name));
      Put32(out, at + 16 + 8 * i + 4, child(value));
      ++i;
    }
    Put16(out, at + 12, named);
    Put16(out, at + 14, ids);
  };
  std::vector<std::pair<size_t, const ResourceData*>> data;
  const auto leaf = [&](const ResourceData& resource) {
    const size_t at = nextEntry;
    nextEntry += 16;
    data.emplace_back(at, &resource);
    return static_cast<uint32_t>(at);
  };
  // Breadth first: the root, then the types' directories, then the names',
  // each table's offset known from the sizes of those before it.
  size_t typeSlot = 0, nameSlot = 0;
  const size_t typesStart = directoryBytes(tree.size());
  std::vector<size_t> typeOffsets, nameOffsets;
  size_t namesStart = typesStart;
  for (const auto& [type, byName] : tree) {
    typeOffsets.push_back(namesStart);
    namesStart += directoryBytes(byName.size());
  }
  for (size_t at = namesStart; const auto& [type, byName] : tree)
    for (const auto& [name, byLanguage] : byName) {
      nameOffsets.push_back(at);
      at += directoryBytes(byLanguage.size());
    }
  writeDirectory(
      tree, [&](const auto&) { return SubdirectoryBit | static_cast<uint32_t>(typeOffsets[typeSlot++]); });
  for (const auto& [type, byName] : tree)
    writeDirectory(byName, [&](const auto&) {
      return SubdirectoryBit | static_cast<uint32_t>(nameOffsets[nameSlot++]);
    });
  for (const auto& [type, byName] : tree)
    for (const auto& [name, byLanguage] : byName) writeDirectory(byLanguage, leaf);

  for (const auto& [entry, resource] : data) {
    dataAt = (out.size() + 7) & ~size_t{7};
    out.resize(dataAt);
    out.insert(out.end(), resource->Bytes.begin(), resource->Bytes.end());
    Put32(out, entry, sectionRva + static_cast<uint32_t>(dataAt));
    Put32(out, entry + 4, static_cast<uint32_t>(resource->Bytes.size()));
    Put32(out, entry + 8, resource->CodePage);
  }
  return out;
}

uint32_t PeChecksum(std::span<const uint8_t> image, uint64_t checksumAt) {
  uint64_t sum = 0;
  for (uint64_t at = 0; at < image.size(); at += 2) {
    if (at >= checksumAt && at < checksumAt + 4) continue;
    sum += image[at] | (at + 1 < image.size() ? image[at + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

}  // namespace vemtra::builder
