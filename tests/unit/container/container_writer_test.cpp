#include "builder/container_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "builder/build_error.h"
#include "container/format.h"
#include "tests/support/temp_dir.h"

namespace vemtra::builder {
namespace {

Bytes Text(const std::string& s) { return {s.begin(), s.end()}; }

// The kind of the BuildError that `call` raises; nullopt when it raises none.
std::optional<BuildErrorKind> KindRaised(const std::function<void()>& call) {
  try {
    call();
  } catch (const BuildError& error) {
    return error.Kind();
  }
  return std::nullopt;
}

ContainerSpec DirectorySpec() {
  ContainerSpec layout;
  layout.HasRegistryLocation = true;
  layout.Reserved.front() = 0xAB;
  layout.Reserved.back() = 0xCD;
  layout.CreatorText = Text("Hi");
  layout.BackupFolderName = "bk";
  layout.RegistryKeyPath = "K";
  layout.RegistryValueName = "V";
  layout.Entries.push_back(EmbeddedEntrySpec("e", 0x01020304, Text("xy")));
  PatchedEntrySpec patched;
  patched.Name = "p";
  patched.NewCrc = 0x11223344;
  patched.NewSize = 0x10;
  patched.NewFileTime = 0x55667788;
  patched.OptionalFile = true;
  patched.HasExcludeRanges = true;
  patched.Range = {3, 4};
  VariantSpec variant;
  variant.Record.SourceCrc = 0xA1A2A3A4;
  variant.Record.SourceSize = 0x20;
  variant.Record.StreamLength = {9, 9, 9, 9, 9};  // replaced by the streams' lengths
  variant.Record.TailPeriod = 0x0102;
  variant.Record.VariantFlags = format::WideValuesFlag;
  variant.Record.LiteralPieceSize = 8;
  variant.Range = {5, 6};
  variant.Streams = {Text("a"), {}, Text("bc"), {}, {}};
  patched.Variants = {variant};
  layout.Entries.push_back(patched);
  return layout;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Reserved(uint8_t first, uint8_t last) {
  Bytes r(format::HeaderReservedSize, 0);
  r.front() = first;
  r.back() = last;
  return r;
}

TEST(ContainerWriter, DirectoryContainerBytes) {
  const Bytes expected = Concat({
      {0x43, 0x84, 0x7F, 0x3E},  // ContainerMagic
      {0xBE, 0x00, 0x00, 0x00},  // FormatVersion 190
      {0x02},                    // PatchMode: directory
      {0x02},                    // HeaderFlags: HasRegistryLocation
      Reserved(0xAB, 0xCD),      // 64 bytes not interpreted
      {0x02, 0x00},              // CreatorInfoLength
      {'H', 'i'},                // creator text
      {0x02, 'b', 'k'},          // BackupFolderName
      {0x01, 'K'},               // RegistryKeyPath
      {0x01, 'V'},               // RegistryValueName
      {0x02},                    // EntryKind: EmbeddedFile
      {0x01, 'e'},               // EntryName
      {0x02, 0x00, 0x00, 0x00},  // EmbeddedLength
      {0x04, 0x03, 0x02, 0x01},  // EmbeddedFileTime
      {'x', 'y'},                // content
      {0x01},                    // EntryKind: PatchedFile
      {0x44, 0x33, 0x22, 0x11},  // NewCrc
      {0x10, 0x00, 0x00, 0x00},  // NewSize
      {0x88, 0x77, 0x66, 0x55},  // NewFileTime
      {0x01, 0x00},              // VariantCount
      {0x03},                    // EntryFlags: HasExcludeRanges | OptionalFile
      {0x00},                    // not read
      {0x03, 0x00, 0x00, 0x00},  // entry ExcludeStart
      {0x04, 0x00, 0x00, 0x00},  // entry ExcludeLength
      {0x01, 'p'},               // EntryName
      {0x00},                    // VariantName: empty
      {0xA4, 0xA3, 0xA2, 0xA1},  // SourceCrc
      {0x20, 0x00, 0x00, 0x00},  // SourceSize
      {0x01, 0x00, 0x00, 0x00},  // StreamLength[ValueBytes]
      {0x00, 0x00, 0x00, 0x00},  // StreamLength[ModeBits]
      {0x02, 0x00, 0x00, 0x00},  // StreamLength[SignBits]
      {0x00, 0x00, 0x00, 0x00},  // StreamLength[LiteralBytes]
      {0x00, 0x00, 0x00, 0x00},  // StreamLength[TailBytes]
      {0x02, 0x01},              // TailPeriod
      {0x01},                    // VariantFlags: WideValues
      {0x08},                    // LiteralPieceSize
      {0x05, 0x00, 0x00, 0x00},  // variant ExcludeStart
      {0x06, 0x00, 0x00, 0x00},  // variant ExcludeLength
      {'a', 'b', 'c'},           // streams 0 to 4
      {0x00},                    // EntryKind: EndOfEntries
      {0xB2, 0x00, 0x00, 0x00},  // ContainerLength 178
      {0x43, 0x84, 0x7F, 0x3E},  // ContainerMagic
  });
  EXPECT_EQ(WriteContainer(DirectorySpec()), expected);
}

TEST(ContainerWriter, SingleFileContainerBytes) {
  ContainerSpec layout;
  layout.PatchMode = format::SingleFilePatchMode;
  layout.Version = 191;
  layout.Override.HeaderFlags = format::InternalCompressionFlag;  // on a plain body
  PatchedEntrySpec patched;
  patched.Name = "not written";
  patched.NewSize = 5;
  VariantSpec variant;
  variant.Name = "not written";
  variant.Record.SourceSize = 3;
  variant.Streams[format::TailBytes] = Text("z");
  patched.Variants = {variant};
  layout.Entries.push_back(patched);

  const Bytes expected = Concat({
      {0x43, 0x84, 0x7F, 0x3E},                          // ContainerMagic
      {0xBF, 0x00, 0x00, 0x00},                          // FormatVersion 191
      {0x01},                                            // PatchMode: single file
      {0x01},                                            // HeaderFlags: InternalCompression
      Reserved(0, 0),                                    // 64 bytes not interpreted
      {0x00, 0x00},                                      // CreatorInfoLength
      {0x00},                                            // BackupFolderName: empty
      {0, 0, 0, 0},                                      // NewCrc (no kind byte before the header)
      {0x05, 0x00, 0x00, 0x00},                          // NewSize
      {0, 0, 0, 0},                                      // NewFileTime
      {0x01, 0x00},                                      // VariantCount
      {0x00, 0x00},                                      // EntryFlags, a byte not read
      {0, 0, 0, 0},                                      // SourceCrc (no names)
      {0x03, 0x00, 0x00, 0x00},                          // SourceSize
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // StreamLength[0..3]
      {0x01, 0x00, 0x00, 0x00},                          // StreamLength[TailBytes]
      {0x00, 0x00, 0x00, 0x00},                          // TailPeriod, VariantFlags, LiteralPieceSize
      {'z'},                                             // streams 0 to 4; no end marker follows
      {0x86, 0x00, 0x00, 0x00},                          // ContainerLength 134
      {0x43, 0x84, 0x7F, 0x3E},                          // ContainerMagic
  });
  EXPECT_EQ(WriteContainer(layout), expected);
}

TEST(ContainerWriter, OverridesChangeOnlyTheirField) {
  const Bytes base = WriteContainer(DirectorySpec());
  const size_t trailer = base.size() - format::TrailerSize;
  const struct {
    const char* name;
    std::function<void(ContainerSpec&)> change;
    std::optional<size_t> offset;  // where the field stands, when fixed
    int width;
    uint32_t value;
  } cases[] = {
      {"header magic", [](ContainerSpec& s) { s.Override.HeaderMagic = 0x01020304; },
       format::HeaderMagicOffset, 4, 0x01020304},
      {"version", [](ContainerSpec& s) { s.Version = 191; }, format::HeaderVersionOffset, 4, 191},
      {"header flags", [](ContainerSpec& s) { s.Override.HeaderFlags = 0x81; }, format::HeaderFlagsOffset, 1,
       0x81},
      {"creator length", [](ContainerSpec& s) { s.Override.CreatorInfoLength = 999; },
       format::HeaderCreatorLengthOffset, 2, 999},
      {"container length", [](ContainerSpec& s) { s.Override.ContainerLength = 5; },
       trailer + format::TrailerLengthOffset, 4, 5},
      {"trailer magic", [](ContainerSpec& s) { s.Override.TrailerMagic = 7; },
       trailer + format::TrailerMagicOffset, 4, 7},
      {"embedded length",
       [](ContainerSpec& s) { std::get<EmbeddedEntrySpec>(s.Entries[0]).LengthOverride = 0x7FFFFFFF; },
       std::nullopt, 4, 0x7FFFFFFF},
      {"variant count",
       [](ContainerSpec& s) { std::get<PatchedEntrySpec>(s.Entries[1]).VariantCountOverride = 21; },
       std::nullopt, 2, 21},
      {"entry flags",
       [](ContainerSpec& s) { std::get<PatchedEntrySpec>(s.Entries[1]).EntryFlagsOverride = 0xF1; },
       std::nullopt, 1, 0xF1},
      {"stream length",
       [](ContainerSpec& s) {
         std::get<PatchedEntrySpec>(s.Entries[1]).Variants[0].StreamLengthOverride[format::SignBits] =
             0xABCDEF;
       },
       std::nullopt, 4, 0xABCDEF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerSpec layout = DirectorySpec();
    c.change(layout);
    const Bytes changed = WriteContainer(layout);
    ASSERT_EQ(changed.size(), base.size());
    size_t first = 0;
    while (first < base.size() && changed[first] == base[first]) ++first;
    size_t last = base.size();
    while (last > first && changed[last - 1] == base[last - 1]) --last;
    ASSERT_LE(last - first, static_cast<size_t>(c.width)) << "bytes changed outside the field";
    if (c.offset) {
      ASSERT_GE(first, *c.offset);
      ASSERT_LE(last, *c.offset + c.width);
      first = *c.offset;
    }
    const uint8_t* field = changed.data() + first;
    const uint32_t value = c.width == 4   ? format::LoadLE32(field)
                           : c.width == 2 ? format::LoadLE16(field)
                                          : *field;
    EXPECT_EQ(value, c.value);
  }
}

TEST(ContainerWriter, BodyLengthCutsBeforeTheTrailer) {
  ContainerSpec layout = DirectorySpec();
  const Bytes whole = WriteContainer(layout);
  layout.Override.BodyLength = 4;
  const Bytes cut = WriteContainer(layout);
  ASSERT_EQ(cut.size(), size_t{format::HeaderSize + 4 + format::TrailerSize});
  EXPECT_TRUE(std::equal(cut.begin(), cut.end() - format::TrailerSize, whole.begin()));
  EXPECT_EQ(format::LoadLE32(cut.data() + cut.size() - format::TrailerSize), cut.size());
  EXPECT_EQ(format::LoadLE32(cut.data() + cut.size() - 4), format::ContainerMagic);
}

TEST(ContainerWriter, RefusesWhatTheFormatCannotHold) {
  const std::function<void(ContainerSpec&)> refused[] = {
      [](ContainerSpec& s) { s.BackupFolderName = std::string(256, 'b'); },
      [](ContainerSpec& s) { s.CreatorText.assign(65536, 'c'); },
      [](ContainerSpec& s) {
        std::get<PatchedEntrySpec>(s.Entries[1]).Variants[0].Name = std::string(256, 'v');
      },
      [](ContainerSpec& s) { s.PatchMode = format::SingleFilePatchMode; },  // holds an embedded file
  };
  for (const auto& change : refused) {
    ContainerSpec layout = DirectorySpec();
    change(layout);
    EXPECT_EQ(KindRaised([&] { WriteContainer(layout); }), BuildErrorKind::Input);
  }
  ContainerSpec longest = DirectorySpec();
  longest.BackupFolderName = std::string(255, 'b');
  EXPECT_EQ(WriteContainer(longest).size(), WriteContainer(DirectorySpec()).size() + 253);
}

TEST(ContainerWriter, WritesAndAppendsFiles) {
  test::TempDir dir;
  const Bytes container = WriteContainer(DirectorySpec());

  const std::string alone = dir / "alone.vpt";
  test::WriteFile(alone, Bytes(500, 0xEE));
  WriteContainerFile(DirectorySpec(), alone);
  EXPECT_EQ(test::ReadFile(alone), container) << "an existing file is truncated";

  const std::string stub = dir / "stub.exe";
  test::WriteFile(stub, Text("MZ stub bytes"));
  AppendContainerFile(DirectorySpec(), stub);
  EXPECT_EQ(test::ReadFile(stub), Concat({Text("MZ stub bytes"), container}));

  EXPECT_EQ(KindRaised([&] { AppendContainerFile(DirectorySpec(), dir / "missing.exe"); }),
            BuildErrorKind::Input);
}

}  // namespace
}  // namespace vemtra::builder
