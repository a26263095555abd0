#include "builder/make/stub_branding.h"

#include <algorithm>
#include <cstring>

#include "builder/build_error.h"
#include "builder/make/pe_image.h"
#include "builder/make/version_info.h"
#include "core/unicode_text.h"
#include "platform/file.h"
#include "platform/io_error.h"

namespace vemtra::builder {
namespace {

constexpr uint32_t ResourceTypeIcon = 3, ResourceTypeGroupIcon = 14, ResourceTypeVersion = 16;
constexpr uint32_t DiscardableSection = 0x02000000;
constexpr uint32_t EnglishUs = 0x409;
constexpr int64_t MaxIconFile = 4 << 20, MaxStubFile = 64 << 20;
// The group a stub without an icon gets: the name the GUI applier's own has.
const std::u16string IconGroupName = u"PATCHICON";
// Where VS_FIXEDFILEINFO holds the file and the product version.
constexpr size_t FileVersionAt = 8, ProductVersionAt = 16;

uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::u16string Utf16FromUtf8(const std::string& utf8) {
  std::u16string text;
  for (size_t at = 0; at < utf8.size();) {
    auto [c, length] = DecodeUtf8(utf8, at);
    if (length == 0) c = u'?', length = 1;  // a file name of other bytes
    if (c < 0x10000) {
      text += static_cast<char16_t>(c);
    } else {
      text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    at += length;
  }
  return text;
}

std::vector<uint8_t> TextValue(const std::u16string& text) {
  std::vector<uint8_t> value;
  for (const char16_t unit : text + u'\0') {
    value.push_back(static_cast<uint8_t>(unit));
    value.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return value;
}

// One image of an .ico file, with what its directory entry says of it.
struct IconImage {
  uint8_t Width, Height, Colours;
  uint16_t Planes, BitCount;
  std::span<const uint8_t> Bytes;
};

std::vector<IconImage> ReadIcon(std::span<const uint8_t> file, const std::string& path) {
  const auto fail = [&](const std::string& why) -> void {
    RaiseBadInput("--icon \"" + path + "\" is no icon file: " + why);
  };
  const ByteReader reader(file);
  const auto reserved = reader.U16(0), type = reader.U16(2), count = reader.U16(4);
  if (!reserved || *reserved != 0 || type != 1u || !count) fail("it does not start as an .ico file does");
  if (*count == 0) fail("it holds no image");
  if (!reader.Has(6, 16 * uint64_t{*count}))
    fail("its directory of " + std::to_string(*count) + " images is cut");
  std::vector<IconImage> images;
  for (uint32_t i = 0; i < *count; ++i) {
    const uint64_t entry = 6 + 16 * uint64_t{i};
    const uint32_t size = *reader.U32(entry + 8), offset = *reader.U32(entry + 12);
    const std::string which = "image " + std::to_string(i + 1);
    if (size == 0 || !reader.Has(offset, size)) fail(which + " lies outside the file");
    const auto bytes = file.subspan(offset, size);
    static constexpr uint8_t Png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool png = size >= sizeof Png && std::equal(std::begin(Png), std::end(Png), bytes.begin());
    const bool bitmap = size >= 40 && ByteReader(bytes).U32(0) == 40u;  // BITMAPINFOHEADER
    if (!png && !bitmap) fail(which + " is neither a bitmap nor PNG");
    IconImage image{file[entry],
                    file[entry + 1],
                    file[entry + 2],
                    static_cast<uint16_t>(*reader.U16(entry + 4)),
                    static_cast<uint16_t>(*reader.U16(entry + 6)),
                    bytes};
    if (bitmap && image.BitCount == 0) {  // the directory may leave them to the bitmap's header
      image.Planes = static_cast<uint16_t>(*ByteReader(bytes).U16(12));
      image.BitCount = static_cast<uint16_t>(*ByteReader(bytes).U16(14));
    }
    images.push_back(image);
  }
  return images;
}

// Replaces the first icon group (or adds one) and the images it names.
void SetIcon(ResourceTree& tree, const std::vector<IconImage>& images, uint32_t language) {
  auto& groups = tree[{ResourceTypeGroupIcon, {}}];
  auto& icons = tree[{ResourceTypeIcon, {}}];
  ResourceName groupName{0, IconGroupName};
  if (!groups.empty()) {
    groupName = groups.begin()->first;
    auto& byLanguage = groups.begin()->second;
    language = byLanguage.begin()->first;
    for (const auto& [lang, group] : byLanguage) {
      const ByteReader reader(group.Bytes);
      const uint32_t count = reader.U16(4).value_or(0);
      for (uint32_t i = 0; i < count; ++i)
        if (const auto id = reader.U16(6 + 14 * uint64_t{i} + 12)) icons.erase({*id, {}});
    }
    groups.erase(groups.begin());
  }
  std::vector<uint8_t> group(6 + 14 * images.size());
  Put16(group, 2, 1);
  Put16(group, 4, static_cast<uint32_t>(images.size()));
  uint32_t id = 1;
  for (size_t i = 0; i < images.size(); ++i, ++id) {
    while (icons.contains({id, {}})) ++id;
    const IconImage& image = images[i];
    const size_t at = 6 + 14 * i;
    group[at] = image.Width;
    group[at + 1] = image.Height;
    group[at + 2] = image.Colours;
    Put16(group, at + 4, image.Planes);
    Put16(group, at + 6, image.BitCount);
    Put32(group, at + 8, static_cast<uint32_t>(image.Bytes.size()));
    Put16(group, at + 12, id);
    icons[{id, {}}][language] = ResourceData{{image.Bytes.begin(), image.Bytes.end()}, 0};
  }
  groups[groupName][language] = ResourceData{std::move(group), 0};
}

void SetString(VersionBlock& table, const std::u16string& key, const std::u16string& value) {
  for (VersionBlock& string : table.Children)
    if (string.Key == key) {
      string.Value = TextValue(value);
      return;
    }
  table.Children.push_back({key, true, TextValue(value), {}});
}

// Writes the branding into the version information of every language.
void SetVersion(ResourceData& resource, const StubBranding& branding, const std::string& outputName,
                const std::string& stubPath) {
  bool complete = true;
  std::optional<VersionBlock> root = ReadVersionInfo(resource.Bytes, &complete);
  if (!root || !complete)
    RaiseBadInput("the version information of the stub \"" + stubPath + "\" cannot be read");
  if (branding.ProductVersion) {
    const std::array<uint16_t, 4> v = ParseProductVersion(*branding.ProductVersion);
    for (const size_t at : {FileVersionAt, ProductVersionAt}) {
      Put32(root->Value, at, uint32_t{v[0]} << 16 | v[1]);
      Put32(root->Value, at + 4, uint32_t{v[2]} << 16 | v[3]);
    }
  }
  std::vector<std::pair<std::u16string, std::string>> strings = {{u"OriginalFilename", outputName}};
  if (branding.ProductName) strings.emplace_back(u"ProductName", *branding.ProductName);
  if (branding.Company) strings.emplace_back(u"CompanyName", *branding.Company);
  if (branding.Description) strings.emplace_back(u"FileDescription", *branding.Description);
  if (branding.ProductVersion) {
    strings.emplace_back(u"ProductVersion", *branding.ProductVersion);
    strings.emplace_back(u"FileVersion", *branding.ProductVersion);
  }
  for (VersionBlock& info : root->Children)
    if (info.Key == u"StringFileInfo")
      for (VersionBlock& table : info.Children)
        for (const auto& [key, value] : strings) SetString(table, key, Utf16FromUtf8(value));
  resource.Bytes = WriteVersionInfo(*root);
}

// The image with its resource section replaced by `resources` and the
// sections after it moved along.
std::vector<uint8_t> ReplaceResourceSection(std::span<const uint8_t> stub, const PeImage& image,
                                            const PeSection& section, std::vector<uint8_t> resources,
                                            const std::string& stubPath) {
  const auto refuse = [&](const std::string& why) -> void {
    RaiseBadInput("the stub \"" + stubPath + "\" cannot be branded: " + why);
  };
  const uint32_t sectionAlignment = image.SectionAlignment(), fileAlignment = image.FileAlignment();
  if (sectionAlignment == 0 || fileAlignment == 0 || sectionAlignment % fileAlignment != 0)
    refuse("its section alignment is not a PE program's");
  const uint32_t oldSpan = AlignUp(std::max(section.VirtualSize, section.RawSize), sectionAlignment);
  const uint32_t oldEnd = section.RawOffset + section.RawSize;
  const auto newSize = static_cast<uint32_t>(resources.size());
  const int64_t deltaVa = int64_t{AlignUp(newSize, sectionAlignment)} - oldSpan;
  const int64_t deltaRaw = int64_t{AlignUp(newSize, fileAlignment)} - section.RawSize;
  for (const PeSection& other : image.Sections()) {
    if (other.VirtualAddress <= section.VirtualAddress) {
      if (other.RawSize != 0 && other.RawOffset + uint64_t{other.RawSize} > section.RawOffset &&
          &other != &section)
        refuse("a section's data lies after the resources'");
      continue;
    }
    if (other.VirtualAddress < section.VirtualAddress + oldSpan ||
        (other.RawSize != 0 && other.RawOffset < oldEnd))
      refuse("a section overlaps the resources");
    if (!(other.Characteristics & DiscardableSection))
      refuse("the section " + other.Name + " after the resources would move");
  }
  for (uint32_t i = 0; i < image.DirectoryCount(); ++i) {
    const PeDirectory directory = image.Directory(i);
    if (i == ResourceDirectoryIndex || directory.Rva == 0) continue;
    if (directory.Rva >= section.VirtualAddress && i != RelocationDirectoryIndex)
      refuse("a table of its headers points into or after the resources");
  }

  resources.resize(AlignUp(newSize, fileAlignment));
  std::vector<uint8_t> out(stub.begin(), stub.begin() + section.RawOffset);
  out.insert(out.end(), resources.begin(), resources.end());
  out.insert(out.end(), stub.begin() + std::min<uint64_t>(oldEnd, stub.size()), stub.end());

  const ByteReader headers(stub);
  const auto shift = [&](uint64_t at, int64_t delta) {
    Put32(out, at, static_cast<uint32_t>(*headers.U32(at) + delta));
  };
  Put32(out, section.HeaderAt + 8, newSize);
  Put32(out, section.HeaderAt + 16, static_cast<uint32_t>(resources.size()));
  for (const PeSection& other : image.Sections()) {
    if (other.VirtualAddress <= section.VirtualAddress) continue;
    shift(other.HeaderAt + 12, deltaVa);
    if (other.RawSize != 0) shift(other.HeaderAt + 20, deltaRaw);
  }
  Put32(out, image.DirectoryAt(ResourceDirectoryIndex) + 4, newSize);
  if (image.Directory(RelocationDirectoryIndex).Rva > section.VirtualAddress)
    shift(image.DirectoryAt(RelocationDirectoryIndex), deltaVa);
  const uint64_t symbols = image.CoffAt() + 8;
  if (*headers.U32(symbols) >= oldEnd) shift(symbols, deltaRaw);
  shift(image.OptionalAt() + 8, deltaRaw);  // SizeOfInitializedData
  shift(image.OptionalAt() + 56, deltaVa);  // SizeOfImage
  const uint64_t checksum = image.OptionalAt() + 64;
  if (*headers.U32(checksum) != 0) Put32(out, checksum, PeChecksum(out, checksum));
  return out;
}

}  // namespace

void CheckBrandingText(const std::string& option, const std::string& text) {
  size_t characters = 0;
  for (size_t at = 0; at < text.size(); ++characters) {
    const auto [c, length] = DecodeUtf8(text, at);
    if (length == 0) RaiseUsage(option + " \"" + text + "\" is no UTF-8 text");
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
      RaiseUsage(option + " \"" + text + "\" holds a control character");
    at += length;
  }
  if (characters == 0) RaiseUsage(option + " needs a text");
  if (characters > MaxBrandingText)
    RaiseUsage(option + " takes at most " + std::to_string(MaxBrandingText) + " characters, not " +
               std::to_string(characters));
}

std::array<uint16_t, 4> ParseProductVersion(const std::string& text) {
  std::array<uint16_t, 4> numbers{};
  size_t count = 0, at = 0;
  bool valid = !text.empty();
  while (valid && at <= text.size() && count < 4) {
    const size_t dot = std::min(text.find('.', at), text.size());
    const std::string part = text.substr(at, dot - at);
    valid = !part.empty() && part.size() <= 5 &&
            std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            std::stoul(part) <= 65535;
    if (valid) numbers[count++] = static_cast<uint16_t>(std::stoul(part));
    at = dot + 1;
  }
  if (!valid || count < 3 || at <= text.size())
    RaiseUsage("--product-version takes 3 or 4 numbers from 0 to 65535 joined by dots (2.1.0), not \"" +
               text + "\"");
  return numbers;
}

std::vector<uint8_t> BrandStub(std::span<const uint8_t> stub, const std::string& stubPath,
                               const StubBranding& branding, std::span<const uint8_t> icon,
                               const std::string& outputName) {
  const std::vector<IconImage> images =
      branding.IconPath ? ReadIcon(icon, *branding.IconPath) : std::vector<IconImage>{};
  const ByteReader file(stub);
  PeImage image(file);
  if (stub.size() < 2 || stub[0] != 'M' || stub[1] != 'Z' || !image.ReadHeaders())
    RaiseBadInput("the stub \"" + stubPath +
                  "\" is no Windows program: --icon, --product-name, --company, --description and "
                  "--product-version brand a Windows applier only");
  if (image.Directory(SecurityDirectoryIndex).Size != 0)
    RaiseBadInput("the stub \"" + stubPath +
                  "\" is signed, and branding would break its signature: brand the unsigned applier and sign "
                  "the patch afterwards");
  std::optional<ResourceTree> tree = image.Resources();
  if (!tree) RaiseBadInput("the resources of the stub \"" + stubPath + "\" cannot be read");
  const uint32_t resourceRva = image.Directory(ResourceDirectoryIndex).Rva;
  const auto section = std::find_if(image.Sections().begin(), image.Sections().end(),
                                    [&](const PeSection& s) { return s.VirtualAddress == resourceRva; });
  if (section == image.Sections().end() ||
      image.Directory(ResourceDirectoryIndex).Size > std::max(section->VirtualSize, section->RawSize))
    RaiseBadInput("the stub \"" + stubPath +
                  "\" cannot be branded: its resources are no section of their own");

  const auto versions = tree->find({ResourceTypeVersion, {}});
  if (versions == tree->end() || versions->second.empty())
    RaiseBadInput("the stub \"" + stubPath + "\" has no version information");
  uint32_t language = EnglishUs;
  for (auto& [name, byLanguage] : versions->second)
    for (auto& [lang, data] : byLanguage) {
      SetVersion(data, branding, outputName, stubPath);
      language = lang;
    }
  if (!images.empty()) SetIcon(*tree, images, language);
  return ReplaceResourceSection(stub, image, *section, WriteResourceSection(*tree, resourceRva), stubPath);
}

std::vector<uint8_t> BrandStubFile(const std::string& stubPath, const StubBranding& branding,
                                   const std::string& outputPath) {
  std::vector<uint8_t> icon;
  if (branding.IconPath) {
    std::optional<std::vector<uint8_t>> read = platform::ReadWholeFile(*branding.IconPath, MaxIconFile);
    if (!read) {
      if (platform::LastIoRefusal().Code == platform::FileTooLargeError)
        RaiseBadInput("--icon \"" + *branding.IconPath + "\" is no icon file: over 4 MiB");
      RaiseBadInput("cannot read the icon \"" + *branding.IconPath + "\"");
    }
    icon = std::move(*read);
  }
  const std::optional<std::vector<uint8_t>> stub = platform::ReadWholeFile(stubPath, MaxStubFile);
  if (!stub) RaiseBadInput("cannot read the stub \"" + stubPath + "\"");
  const size_t slash = outputPath.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? outputPath : outputPath.substr(slash + 1);
  return BrandStub(*stub, stubPath, branding, icon, name);
}

}  // namespace vemtra::builder
