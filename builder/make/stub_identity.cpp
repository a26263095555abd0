#include "builder/make/stub_identity.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "builder/build_error.h"
#include "messages/errors.h"
#include "platform/file.h"

namespace vemtra::builder {
namespace {

// Our appliers are a few hundred KiB; a stub far larger is no applier of ours.
constexpr int64_t MaxStubSize = 64 << 20;
constexpr uint32_t ResourceTypeVersion = 16;  // RT_VERSION
constexpr uint32_t FixedFileInfoSignature = 0xFEEF04BD;
constexpr const char* ProductName = "Vemtra";
constexpr const char* ApplierNames[] = {"vemtra", "vemtra-apply"};
// Version information nests three deep (VS_VERSIONINFO, StringFileInfo,
// StringTable) above its strings; deeper blocks are not ours.
constexpr int MaxBlockDepth = 4;

// Little-endian reads that fail outside the bytes instead of reading past them.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes(bytes) {}
  bool Has(uint64_t at, uint64_t count) const { return at <= bytes.size() && count <= bytes.size() - at; }
  std::optional<uint32_t> U16(uint64_t at) const {
    if (!Has(at, 2)) return std::nullopt;
    return bytes[at] | bytes[at + 1] << 8;
  }
  std::optional<uint32_t> U32(uint64_t at) const {
    if (!Has(at, 4)) return std::nullopt;
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  }
  // A 32-bit field in an image of 32-bit offsets, or a 64-bit one.
  std::optional<uint64_t> Word(uint64_t at, bool wide) const {
    if (wide) return U64(at);
    const auto value = U32(at);
    if (!value) return std::nullopt;
    return *value;
  }
  std::optional<uint64_t> U64(uint64_t at) const {
    const auto low = U32(at), high = U32(at + 4);
    if (!low || !high) return std::nullopt;
    return *low | uint64_t{*high} << 32;
  }
  // A NUL-terminated UTF-16 text from `at` that ends before `end`, as ASCII
  // ('?' for the rest); sets `next` after its NUL.
  std::optional<std::string> Utf16(uint64_t at, uint64_t end, uint64_t& next) const {
    std::string text;
    for (; at + 2 <= end; at += 2) {
      const auto unit = U16(at);
      if (!unit) return std::nullopt;
      if (*unit == 0) {
        next = at + 2;
        return text;
      }
      text += *unit >= 0x20 && *unit < 0x7F ? static_cast<char>(*unit) : '?';
    }
    return std::nullopt;
  }
  std::span<const uint8_t> Bytes() const { return bytes; }

 private:
  std::span<const uint8_t> bytes;
};

uint64_t Aligned4(uint64_t at) { return (at + 3) & ~uint64_t{3}; }

struct Section {
  uint32_t VirtualAddress, VirtualSize, RawOffset, RawSize;
};

// A PE image's sections, to turn the addresses of its resources into file offsets.
class PeImage {
 public:
  explicit PeImage(const Reader& file) : file(file) {}

  // Reads the headers; false where they are not a PE program's.
  bool ReadHeaders() {
    const auto peOffset = file.U32(0x3C);
    if (!peOffset || file.U32(*peOffset) != 0x00004550) return false;  // "PE\0\0"
    const uint64_t coff = *peOffset + 4;
    const auto sectionCount = file.U16(coff + 2), optionalSize = file.U16(coff + 16);
    const uint64_t optional = coff + 20;
    const auto magic = file.U16(optional);
    if (!sectionCount || !optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B)) return false;
    const uint64_t directories = optional + (*magic == 0x10B ? 96 : 112);
    const auto directoryCount = file.U32(directories - 4);
    if (!directoryCount) return false;
    if (*directoryCount > 2 && directories + 3 * 8 <= optional + *optionalSize) {
      resourceRva = file.U32(directories + 2 * 8).value_or(0);
      resourceSize = file.U32(directories + 2 * 8 + 4).value_or(0);
    }
    const uint64_t table = optional + *optionalSize;
    for (uint32_t i = 0; i < *sectionCount; ++i) {
      const uint64_t at = table + 40 * uint64_t{i};
      const auto va = file.U32(at + 12), vsize = file.U32(at + 8), rsize = file.U32(at + 16),
                 raw = file.U32(at + 20);
      if (!va || !vsize || !rsize || !raw) return false;
      sections.push_back({*va, *vsize, *raw, *rsize});
    }
    return true;
  }

  bool HasResources() const { return resourceRva != 0 && resourceSize != 0; }

  // The file offset of `count` bytes at address `rva`, all within one section's file data.
  std::optional<uint64_t> Offset(uint64_t rva, uint64_t count) const {
    for (const Section& s : sections) {
      const uint64_t size = std::min(s.VirtualSize == 0 ? s.RawSize : s.VirtualSize, s.RawSize);
      if (rva >= s.VirtualAddress && rva - s.VirtualAddress <= size &&
          count <= size - (rva - s.VirtualAddress)) {
        const uint64_t at = s.RawOffset + (rva - s.VirtualAddress);
        if (file.Has(at, count)) return at;
      }
    }
    return std::nullopt;
  }

  // The data of the first resource of `type` (its first name, its first
  // language): offset and size in the file.
  std::optional<std::pair<uint64_t, uint32_t>> FirstResource(uint32_t type) const {
    const auto root = Offset(resourceRva, 16);
    if (!root) return std::nullopt;
    std::optional<uint32_t> entry = Entry(0, type);
    for (int level = 1; entry && level < 3; ++level) {
      if (!(*entry & 0x80000000u)) return std::nullopt;  // a subdirectory is expected
      entry = Entry(*entry & 0x7FFFFFFFu, std::nullopt);
    }
    if (!entry || (*entry & 0x80000000u)) return std::nullopt;
    const auto data = Offset(uint64_t{resourceRva} + *entry, 16);
    if (!data) return std::nullopt;
    const auto rva = file.U32(*data), size = file.U32(*data + 4);
    if (!rva || !size) return std::nullopt;
    const auto at = Offset(*rva, *size);
    if (!at) return std::nullopt;
    return std::pair{*at, *size};
  }

 private:
  // The OffsetToData of the directory at `directory` (from the resources'
  // start): the entry of id `id`, or the first entry.
  std::optional<uint32_t> Entry(uint32_t directory, std::optional<uint32_t> id) const {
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

  const Reader& file;
  std::vector<Section> sections;
  uint32_t resourceRva = 0, resourceSize = 0;
};

// The strings of a version resource (VS_VERSIONINFO: blocks of a length,
// a value length, a type, a UTF-16 key and children), every string table's.
class VersionStrings {
 public:
  explicit VersionStrings(const Reader& file) : file(file) {}

  // False where the resource is not version information.
  bool Read(uint64_t at, uint64_t size) { return Block(at, at + size, 0); }
  const std::map<std::string, std::string>& Strings() const { return strings; }

 private:
  bool Block(uint64_t at, uint64_t end, int depth) {
    const auto length = file.U16(at), valueLength = file.U16(at + 2), type = file.U16(at + 4);
    if (!length || !valueLength || !type || *length < 6 || at + *length > end) return false;
    const uint64_t blockEnd = at + *length;
    uint64_t afterKey = 0;
    const std::optional<std::string> key = file.Utf16(at + 6, blockEnd, afterKey);
    if (!key) return false;
    const uint64_t value = Aligned4(afterKey);
    if (depth == 0) {
      if (*key != "VS_VERSION_INFO" || *valueLength < 52 || file.U32(value) != FixedFileInfoSignature)
        return false;
    }
    // A string's value length counts UTF-16 units, the fixed information's bytes.
    const uint64_t valueBytes = *type == 1 ? 2 * uint64_t{*valueLength} : *valueLength;
    if (depth == 3) {
      uint64_t ignored = 0;
      if (*valueLength > 0 && value < blockEnd) {
        if (const auto text = file.Utf16(value, blockEnd, ignored)) strings.emplace(*key, *text);
      } else {
        strings.emplace(*key, "");
      }
      return true;
    }
    if (depth >= MaxBlockDepth) return true;
    // Below the root only the strings are read: VarFileInfo is skipped.
    if (depth == 1 && *key != "StringFileInfo") return true;
    for (uint64_t child = Aligned4(value + valueBytes); child + 6 <= blockEnd;) {
      const auto childLength = file.U16(child);
      if (!childLength || *childLength == 0) break;
      if (!Block(child, blockEnd, depth + 1)) return depth > 0;
      child = Aligned4(child + *childLength);
    }
    return true;
  }

  const Reader& file;
  std::map<std::string, std::string> strings;
};

StubIdentity IdentifyPe(const Reader& file) {
  PeImage image(file);
  if (!image.ReadHeaders()) return {false, "a DOS program or a damaged Windows program (no PE header)"};
  if (!image.HasResources()) return {false, "a Windows program without resources (no version information)"};
  const auto version = image.FirstResource(ResourceTypeVersion);
  if (!version) return {false, "a Windows program without version information"};
  VersionStrings reader(file);
  if (!reader.Read(version->first, version->second))
    return {false, "a Windows program whose version information cannot be read"};
  const auto& strings = reader.Strings();
  const auto product = strings.find("ProductName"), internal = strings.find("InternalName");
  const bool ours =
      product != strings.end() && product->second == ProductName && internal != strings.end() &&
      std::find(std::begin(ApplierNames), std::end(ApplierNames), internal->second) != std::end(ApplierNames);
  if (ours) return {true, "Vemtra's applier \"" + internal->second + "\""};
  if (product != strings.end() && product->second == ProductName)
    return {false, "a Windows program of Vemtra's but no applier (its internal name is \"" +
                       (internal == strings.end() ? std::string() : internal->second) + "\")"};
  for (const char* named : {"ProductName", "FileDescription", "InternalName"}) {
    const auto found = strings.find(named);
    if (found != strings.end() && !found->second.empty())
      return {false, "a Windows program whose version information names " + std::string(named) + " \"" +
                         found->second + "\""};
  }
  return {false, "a Windows program whose version information names no product"};
}

// True when the ELF program has a section of our applier's name.
StubIdentity IdentifyElf(const Reader& file) {
  const auto bytes = file.Bytes();
  const bool wide = bytes.size() > 5 && bytes[4] == 2;
  if (bytes.size() <= 5 || bytes[5] != 1)
    return {false, "an ELF program of another byte order or a damaged one"};
  const auto sectionTable = file.Word(wide ? 0x28 : 0x20, wide);
  const auto entrySize = file.U16(wide ? 0x3A : 0x2E), count = file.U16(wide ? 0x3C : 0x30),
             namesIndex = file.U16(wide ? 0x3E : 0x32);
  const StubIdentity other{false, "an ELF program that is not Vemtra's console applier"};
  if (!sectionTable || !entrySize || !count || !namesIndex || *namesIndex >= *count || *entrySize < 0x28)
    return other;
  // A section header: its name's offset at 0, its file offset and size at 0x18 and 0x20 (0x10 and 0x14).
  const auto sectionAt = [&](uint32_t i) { return *sectionTable + uint64_t{*entrySize} * i; };
  const auto names = file.Word(sectionAt(*namesIndex) + (wide ? 0x18 : 0x10), wide),
             namesSize = file.Word(sectionAt(*namesIndex) + (wide ? 0x20 : 0x14), wide);
  if (!names || !namesSize || !file.Has(*names, *namesSize)) return other;
  const std::string wanted = ApplierSectionName;
  for (uint32_t i = 0; i < *count; ++i) {
    const auto name = file.U32(sectionAt(i));
    if (!name || *name >= *namesSize || *namesSize - *name < wanted.size() + 1) continue;
    const auto* text = bytes.data() + *names + *name;
    if (std::equal(wanted.begin(), wanted.end(), text) && text[wanted.size()] == 0)
      return {true, "Vemtra's console applier"};
  }
  return other;
}

bool LooksLikeText(std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes)
    if (b < 0x20 && b != '\n' && b != '\r' && b != '\t') return false;
  return true;
}

}  // namespace

StubIdentity IdentifyStub(std::span<const uint8_t> bytes) {
  const Reader file(bytes);
  if (bytes.empty()) return {false, "an empty file"};
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return IdentifyPe(file);
  if (bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F')
    return IdentifyElf(file);
  if (LooksLikeText(bytes)) return {false, "a text file"};
  return {false, "no program (neither a Windows nor an ELF program)"};
}

void CheckStubIsApplier(const std::string& path) {
  const std::optional<std::vector<uint8_t>> bytes = platform::ReadWholeFile(path, MaxStubSize);
  if (!bytes) {
    if (platform::LastIoRefusal().Code == platform::FileTooLargeError)
      RaiseBadInput("the stub \"" + path + "\" is no applier of Vemtra's: over 64 MiB");
    RaiseBadInput("cannot read the stub \"" + path + "\"");
  }
  const StubIdentity identity = IdentifyStub(*bytes);
  if (!identity.IsApplier)
    RaiseBadInput("the stub \"" + path + "\" is no applier of Vemtra's: " + identity.What +
                  " (--stub takes vemtra.exe, vemtra-apply.exe or vemtra-apply)");
}

}  // namespace vemtra::builder
