#include "tests/support/applier_image.h"

#include <cstdint>

namespace vemtra::test {
namespace {

void Put16(std::string& bytes, size_t at, uint32_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2);
  bytes[at] = static_cast<char>(value);
  bytes[at + 1] = static_cast<char>(value >> 8);
}
void Put32(std::string& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}
void Align4(std::string& bytes) { bytes.resize((bytes.size() + 3) & ~size_t{3}); }

std::string Utf16(const std::string& text) {
  std::string units;
  for (const char c : text) units += {c, '\0'};
  return units + std::string(2, '\0');
}

// One block of version information: length, value length, type, key, value, children.
std::string Block(const std::string& key, const std::string& value, uint32_t valueLength, bool text,
                  const std::vector<std::string>& children) {
  std::string block(6, '\0');
  block += Utf16(key);
  Align4(block);
  block += value;
  for (const std::string& child : children) {
    Align4(block);
    block += child;
  }
  Put16(block, 0, static_cast<uint32_t>(block.size()));
  Put16(block, 2, valueLength);
  Put16(block, 4, text ? 1 : 0);
  return block;
}

std::string VersionInfo(const VersionStringList& strings) {
  std::vector<std::string> table;
  for (const auto& [key, value] : strings)
    table.push_back(Block(key, Utf16(value), static_cast<uint32_t>(value.size() + 1), true, {}));
  std::string fixed(52, '\0');
  Put32(fixed, 0, 0xFEEF04BD);  // VS_FIXEDFILEINFO's signature
  Put32(fixed, 4, 0x00010000);  // its structure version
  const std::string stringTable = Block("040904B0", "", 0, true, table);
  const std::string stringInfo = Block("StringFileInfo", "", 0, true, {stringTable});
  std::string translation(4, '\0');
  Put16(translation, 0, 0x409);
  Put16(translation, 2, 1200);
  const std::string varInfo =
      Block("VarFileInfo", "", 0, true, {Block("Translation", translation, 4, false, {})});
  return Block("VS_VERSION_INFO", fixed, 52, false, {stringInfo, varInfo});
}

}  // namespace

VersionStringList ApplierVersionStrings() {
  return {{"CompanyName", "Vemtra"},  {"FileDescription", "Vemtra patch applier"}, {"FileVersion", "1.0.0"},
          {"InternalName", "vemtra"}, {"OriginalFilename", "vemtra.exe"},          {"ProductName", "Vemtra"},
          {"ProductVersion", "1.0.0"}};
}

std::string PeImage(const VersionStringList& strings, const std::string& tail) {
  constexpr uint32_t PeOffset = 0x40, OptionalSize = 96 + 16 * 8, RawOffset = 0x200, SectionRva = 0x1000;
  // The resource section: the type, name and language directories, the data entry, the data.
  std::string resources;
  const uint32_t directories[][2] = {
      {16, 0x80000018}, {1, 0x80000030}, {0x409, 0x48}};  // RT_VERSION, 1, en-US
  for (uint32_t level = 0; level < 3; ++level) {
    Put16(resources, 24 * level + 14, 1);  // one entry by id
    Put32(resources, 24 * level + 16, directories[level][0]);
    Put32(resources, 24 * level + 20, directories[level][1]);
  }
  const std::string version = VersionInfo(strings);
  Put32(resources, 0x48, SectionRva + 0x58);
  Put32(resources, 0x4C, static_cast<uint32_t>(version.size()));
  resources.resize(0x58);
  resources += version;

  std::string image(RawOffset, '\0');
  image[0] = 'M', image[1] = 'Z';
  Put32(image, 0x3C, PeOffset);
  image.replace(PeOffset, 4, std::string("PE\0\0", 4));
  const uint32_t coff = PeOffset + 4, optional = coff + 20;
  Put16(image, coff, 0x14C);  // i386
  Put16(image, coff + 2, 1);  // one section
  Put16(image, coff + 16, OptionalSize);
  Put16(image, coff + 18, 0x0102);
  Put16(image, optional, 0x10B);            // PE32
  Put32(image, optional + 32, SectionRva);  // the section alignment
  Put32(image, optional + 36, RawOffset);   // the file alignment
  Put32(image, optional + 56,
        2 * SectionRva + static_cast<uint32_t>(resources.size() & ~0xFFFu));  // SizeOfImage
  Put32(image, optional + 92, 16);
  Put32(image, optional + 96 + 2 * 8, SectionRva);  // the resource directory
  Put32(image, optional + 96 + 2 * 8 + 4, static_cast<uint32_t>(resources.size()));
  const uint32_t section = optional + OptionalSize;
  image.replace(section, 5, ".rsrc");
  Put32(image, section + 8, static_cast<uint32_t>(resources.size()));
  Put32(image, section + 12, SectionRva);
  Put32(image, section + 16, static_cast<uint32_t>(resources.size()));
  Put32(image, section + 20, RawOffset);
  return image + resources + tail;
}

}  // namespace vemtra::test
