#include "builder/make/stub_identity.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "builder/build_error.h"
#include "builder/make/pe_image.h"
#include "builder/make/version_info.h"
#include "messages/errors.h"
#include "platform/file.h"

namespace vemtra::builder {
namespace {

// Our appliers are a few hundred KiB; a stub far larger is no applier of ours.
constexpr int64_t MaxStubSize = 64 << 20;
constexpr uint32_t ResourceTypeVersion = 16;  // RT_VERSION
constexpr const char* ProductName = "Vemtra";
constexpr const char* ApplierNames[] = {"vemtra", "vemtra-apply"};

StubIdentity IdentifyPe(const ByteReader& file) {
  PeImage image(file);
  if (!image.ReadHeaders()) return {false, "a DOS program or a damaged Windows program (no PE header)"};
  if (!image.HasResources()) return {false, "a Windows program without resources (no version information)"};
  const auto version = image.FirstResource(ResourceTypeVersion);
  if (!version) return {false, "a Windows program without version information"};
  const std::optional<VersionBlock> info =
      ReadVersionInfo(file.Bytes().subspan(version->first, version->second));
  if (!info) return {false, "a Windows program whose version information cannot be read"};
  const std::map<std::string, std::string> strings = VersionStrings(*info);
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
StubIdentity IdentifyElf(const ByteReader& file) {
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
  const ByteReader file(bytes);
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
