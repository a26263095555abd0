#include <optional>
#include <stdexcept>
#include <string>

#include "builder/container_writer.h"
#include "builder/references/pair_transform.h"
#include "builder/simple_delta.h"
#include "engine/crc32.h"
#include "fuzz/fuzz_target.h"
#include "tests/support/tiny_pe.h"

namespace vemtra::fuzz {
namespace {

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + i / 97);
  return bytes;
}

// The checksum with [start, start + length) left out.
uint32_t CrcWithout(const std::vector<uint8_t>& bytes, int32_t start, int32_t length) {
  const uint32_t head = CrcUpdate(bytes.data(), start, CrcStartValue);
  return CrcUpdate(bytes.data() + start + length, static_cast<int32_t>(bytes.size()) - start - length, head);
}

uint32_t Crc(const std::vector<uint8_t>& bytes) {
  return CrcUpdate(bytes.data(), static_cast<int32_t>(bytes.size()), CrcStartValue);
}

// A small x86 or x64 program; version 1 has every function moved.
std::vector<uint8_t> Program(bool is64, int version) {
  return testing::BuildTinyPe(testing::TinyProgram(is64, 16, 2 * version));
}

// The program's entry patched as code: the simple delta between the two
// versions' transformed forms, with the side data that undoes the new one's.
builder::PatchedEntrySpec CodeEntry(const std::string& name, bool is64, uint8_t kind) {
  const std::vector<uint8_t> oldFile = Program(is64, 0), newFile = Program(is64, 1);
  std::optional<builder::TransformedPair> pair = builder::TransformPair(oldFile, newFile, kind);
  if (!pair) throw std::logic_error("a seed program has no transformed form");
  builder::EncodedDelta delta = builder::SimpleDelta(pair->Old, pair->New);
  builder::VariantSpec variant;
  variant.Record = delta.Variant;
  variant.Record.VariantFlags |= format::ReferenceTransformFlag;
  variant.Record.SourceCrc = Crc(oldFile);  // the old file is verified as it is
  variant.Streams = std::move(delta.Streams);
  variant.TransformKind = kind;
  variant.SideData = std::move(pair->SideData);
  builder::PatchedEntrySpec entry;
  entry.Name = name;
  entry.NewCrc = Crc(newFile);
  entry.NewSize = static_cast<uint32_t>(newFile.size());
  entry.NewFileTime = 0x52AF5000;
  entry.Variants.push_back(std::move(variant));
  return entry;
}

}  // namespace

const std::vector<InstalledFile>& InstalledTree() {
  static const std::vector<InstalledFile> tree = {
      {"a.txt", Text("alpha version one, the same ending")},
      {"bin\\tool.bin", Pattern(3000, 1)},
      {"same.txt", Text("already the new version")},
      {"x86.exe", Program(false, 0)},
      {"bin\\x64.dll", Program(true, 0)},
  };
  return tree;
}

std::vector<std::vector<uint8_t>> SeedContainers() {
  const std::vector<uint8_t> a1 = Text("alpha version one, the same ending");
  const std::vector<uint8_t> a0 = Text("alpha version zero, the same ending");
  const std::vector<uint8_t> a2 = Text("alpha version two!, the same ending");
  std::vector<uint8_t> tool2 = Pattern(3000, 1);
  tool2.insert(tool2.begin() + 1000, 40, 0x55);
  tool2[2500] ^= 0xFF;

  builder::ContainerSpec directory;
  directory.BackupFolderName = "backup";
  directory.CreatorText = Text(std::string("Seed patch") + '\0' + "second line#%hidden");
  directory.Entries = {
      builder::SimplePatchedEntry("a.txt", {a0, a1, a2}, 0x52AF5000),
      builder::SimplePatchedEntry("bin\\tool.bin", {Pattern(3000, 1), tool2}, 0x52AF5000),
      builder::SimplePatchedEntry("same.txt", {Text("old"), Text("already the new version")}, 0x52AF5000),
      builder::EmbeddedEntrySpec("doc\\new.txt", 0x52AF5000, Text("embedded")),
  };
  builder::PatchedEntrySpec optional = builder::SimplePatchedEntry("gone.txt", {a0, a2}, 0);
  optional.OptionalFile = true;
  directory.Entries.push_back(optional);

  builder::ContainerSpec ranges = directory;
  auto& ranged = std::get<builder::PatchedEntrySpec>(ranges.Entries[1]);
  ranged.HasExcludeRanges = true;
  ranged.Range = {100, 20};
  ranged.NewCrc = CrcWithout(tool2, 100, 20);
  ranged.Variants[0].Range = {100, 20};
  ranged.Variants[0].Record.SourceCrc = CrcWithout(Pattern(3000, 1), 100, 20);
  ranges.HasRegistryLocation = true;
  ranges.RegistryKeyPath = "Software\\VemtraFuzz";
  ranges.RegistryValueName = "Path";

  builder::ContainerSpec single;
  single.PatchMode = format::SingleFilePatchMode;
  single.Entries = {builder::SimplePatchedEntry("", {a1, a2}, 0x52AF5000)};

  // Programs patched as code, each kind of transform on each architecture.
  builder::ContainerSpec code;
  code.BackupFolderName = "backup";
  code.Entries = {CodeEntry("x86.exe", false, format::OldRelativeReferences),
                  CodeEntry("bin\\x64.dll", true, format::AbsoluteReferences)};
  builder::ContainerSpec codeSwapped = code;
  codeSwapped.Entries = {CodeEntry("x86.exe", false, format::AbsoluteReferences),
                         CodeEntry("bin\\x64.dll", true, format::OldRelativeReferences)};
  // The same with the relocation code.
  builder::ContainerSpec codedRelocations = code;
  codedRelocations.Entries = {CodeEntry("x86.exe", false, format::OldRelativeReferencesCodedRelocations),
                              CodeEntry("bin\\x64.dll", true, format::AbsoluteReferencesCodedRelocations)};
  builder::ContainerSpec singleCode;
  singleCode.PatchMode = format::SingleFilePatchMode;
  singleCode.Entries = {CodeEntry("", false, format::OldRelativeReferences)};

  // The names in UTF-8, each with its length of four bytes (container/format.h).
  builder::ContainerSpec utf8Names = ranges;
  utf8Names.Utf8Names = true;

  // Each plain and compressed: mutations of a compressed body reach the
  // decoder and, where they keep the stream whole, the entry stream behind it.
  std::vector<std::vector<uint8_t>> seeds;
  for (builder::ContainerSpec layout :
       {directory, ranges, single, code, codeSwapped, codedRelocations, singleCode, utf8Names}) {
    seeds.push_back(builder::WriteContainer(layout));
    layout.InternalCompression = true;
    seeds.push_back(builder::WriteContainer(layout));
  }
  return seeds;
}

}  // namespace vemtra::fuzz
