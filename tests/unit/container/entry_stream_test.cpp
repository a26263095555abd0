#include "container/entry_stream.h"

#include <gtest/gtest.h>

#include <functional>

#include "container/format.h"
#include "container/spool_file.h"
#include "tests/support/environment.h"
#include "tests/unit/container/container_fixture.h"

namespace vemtra {
namespace {

using builder::Bytes;
using builder::ContainerSpec;
using builder::EmbeddedEntrySpec;
using builder::PatchedEntrySpec;
using builder::RawEntrySpec;
using builder::VariantSpec;
using test::ContainerTest;
using test::InternalError;
using test::Ok;
using test::Raised;
using test::ValueOf;

constexpr const char* Corrupted = "Error, patch is corrupted!";

Bytes Text(const std::string& s) { return {s.begin(), s.end()}; }

VariantSpec Variant(const std::string& name, uint32_t crc, const std::array<std::string, 5>& streams) {
  VariantSpec v;
  v.Name = name;
  v.Record.SourceCrc = crc;
  v.Record.SourceSize = crc & 0xFFFF;
  v.Record.TailPeriod = 7;
  v.Record.VariantFlags = format::WideValuesFlag | format::RawTailsFlag;
  v.Record.LiteralPieceSize = 9;
  for (int j = 0; j < format::StreamCount; ++j) v.Streams[j] = Text(streams[j]);
  return v;
}

std::string SpoolBytes(PatchRun& run, int32_t at, int32_t count) {
  platform::File& spool = run.SpoolFile.File;
  const int64_t back = spool.Tell();
  std::string bytes(count, '\0');
  spool.Seek(at);
  Ok(ReadSpool(run, bytes.data(), count));
  spool.Seek(back);
  return bytes;
}

struct EntryStreamTest : ContainerTest {
  EntryStreamTest() {
    run.Style = PathStyle::Windows;
    run.TargetPath = "C:\\target";
    run.DestinationPath = "C:\\dest";
  }
  // A directory container (or, with another mode, single-file) holding `entries`.
  void OpenWith(std::vector<builder::EntrySpec> entries, uint8_t mode = format::DirectoryPatchMode,
                bool endMarker = true) {
    ContainerSpec layout;
    layout.PatchMode = mode;
    layout.CreatorText = Text("creator");
    layout.BackupFolderName = "bak";
    layout.Entries = std::move(entries);
    layout.Override.OmitEndMarker = !endMarker;
    Ok(Open(layout));
  }
};

TEST_F(EntryStreamTest, DirectoryStreamOfEmbeddedPatchedAndEnd) {
  for (const bool ranges : {false, true}) {
    SCOPED_TRACE(ranges ? "with exclude ranges" : "without exclude ranges");
    PatchedEntrySpec patched;
    patched.Name = "bin\\app.exe";
    patched.NewCrc = 0xCAFEBABE;
    patched.NewSize = 1234;
    patched.NewFileTime = 0x5A215C01;
    patched.OptionalFile = true;
    patched.HasExcludeRanges = ranges;
    patched.Range = {100, 16};
    patched.Variants = {Variant("", 0x11111111, {"AAA", "BB", "C", "", "DDDD"}),
                        Variant("old\\app.exe", 0x22222222, {"EE", "FFF", "", "G", "HH"})};
    patched.Variants[0].Range = {10, 4};
    patched.Variants[1].Range = {20, 8};
    OpenWith({EmbeddedEntrySpec{"docs\\readme.txt", 0x5A215C00, Text("hello")}, patched});
    // Ranges left by an earlier entry must not survive an entry without them.
    run.Entry.Range = {5, 5};
    run.Entry.Variants[0].Range = {5, 5};

    ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::EmbeddedFile);
    EXPECT_EQ(run.Entry.EntryName, "docs\\readme.txt");
    EXPECT_EQ(run.Entry.EmbeddedOutputPath, "C:\\dest\\docs\\readme.txt");
    uint8_t header[format::EmbeddedFileHeaderSize];
    Ok(ReadSpool(run, header, sizeof header));
    EXPECT_EQ(format::LoadLE32(header), 5u);
    EXPECT_EQ(format::LoadLE32(header + 4), 0x5A215C00u);
    EXPECT_EQ(SpoolBytes(run, static_cast<int32_t>(run.SpoolFile.File.Tell()), 5), "hello");
    run.SpoolFile.File.Seek(run.SpoolFile.File.Tell() + 5);

    const int32_t entryStart = static_cast<int32_t>(run.SpoolFile.File.Tell());
    ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::PatchedFile);
    const CurrentEntry& e = run.Entry;
    EXPECT_EQ(e.NewCrc, 0xCAFEBABEu);
    EXPECT_EQ(e.NewSize, 1234u);
    EXPECT_EQ(e.NewFileTime, 0x5A215C01u);
    EXPECT_EQ(e.VariantCount, 2);
    EXPECT_TRUE(e.OptionalFile);
    EXPECT_EQ(e.EntryName, "bin\\app.exe");
    EXPECT_EQ(e.EntryOutputPath, "C:\\dest\\bin\\app.exe");
    EXPECT_EQ(e.Range, (ranges ? format::ExcludeRange{100, 16} : format::ExcludeRange{}));
    EXPECT_EQ(e.Variants[0].VariantName, "bin\\app.exe") << "an empty name stands for the entry's";
    EXPECT_EQ(e.Variants[1].VariantName, "old\\app.exe");
    for (int k = 0; k < 2; ++k) {
      format::SourceVariant expected = patched.Variants[k].Record;
      for (int j = 0; j < format::StreamCount; ++j) {
        expected.StreamLength[j] = static_cast<uint32_t>(patched.Variants[k].Streams[j].size());
      }
      EXPECT_EQ(e.Variants[k].Record, expected) << k;
      EXPECT_EQ(e.Variants[k].Range, ranges ? patched.Variants[k].Range : format::ExcludeRange{}) << k;
    }

    const int32_t range = ranges ? format::ExcludeRangeSize : 0;
    const int32_t start0 = entryStart + 1 + format::FileEntryHeaderSize + range + (1 + 11) + (1 + 0) +
                           format::SourceVariantSize + range;
    const int32_t start1 = start0 + 10 + (1 + 11) + format::SourceVariantSize + range;
    EXPECT_EQ(e.Variants[0].VariantStreamStart, start0);
    EXPECT_EQ(e.Variants[1].VariantStreamStart, start1);
    EXPECT_EQ(run.SpoolFile.File.Tell(), start1 + 8) << "at the next entry";
    EXPECT_EQ(SpoolBytes(run, start0, 10), "AAABBCDDDD");
    EXPECT_EQ(SpoolBytes(run, start1, 8), "EEFFFGHH");

    ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::EndOfEntries);
    EXPECT_EQ(run.Entry.EntryName, "bin\\app.exe") << "the end marker changes nothing";
    EXPECT_EQ(run.SpoolFile.File.Tell(), start1 + 8 + 1);
  }
}

// With the names in UTF-8 every name has a length of four bytes, and may
// pass the 255 bytes of a classic string: the header strings, the entries'
// names and their variants'.
TEST_F(EntryStreamTest, NamesInUtf8TakeALengthOfFourBytes) {
  const test::ScopedUtf8Paths paths;  // as the names are: nothing converted
  const std::string longName =
      "\xC3\x9C"
      "bersicht\\" +
      std::string(300, 'n') + ".txt";  // Übersicht\nnn...
  const std::string oldName =
      "alt\\\xD0\xA1\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBA\xD0\xB0.txt";  // alt\Справка.txt
  PatchedEntrySpec patched;
  patched.Name = longName;
  patched.Variants = {Variant("", 0x11111111, {"AAA", "", "", "", ""}),
                      Variant(oldName, 0x22222222, {"BB", "", "", "", ""})};
  ContainerSpec layout;
  layout.Utf8Names = true;
  layout.BackupFolderName = "Sicherung-\xC3\x84";
  layout.HasRegistryLocation = true;
  layout.RegistryKeyPath = "Software\\\xE3\x83\xA1\xE3\x83\xBC\xE3\x82\xAB";  // Software\メーカ
  layout.RegistryValueName = "";
  layout.Entries = {EmbeddedEntrySpec{"\xF0\x9F\x98\x80.txt", 0, Text("x")}, patched};
  Ok(Open(layout));
  EXPECT_EQ(run.BackupFolderName, layout.BackupFolderName);
  EXPECT_EQ(run.RegistryKeyPath, layout.RegistryKeyPath);
  EXPECT_EQ(run.RegistryValueName, "");
  ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::EmbeddedFile);
  EXPECT_EQ(run.Entry.EntryName, "\xF0\x9F\x98\x80.txt");
  run.SpoolFile.File.Seek(run.SpoolFile.File.Tell() + format::EmbeddedFileHeaderSize + 1);
  const int32_t entryStart = static_cast<int32_t>(run.SpoolFile.File.Tell());
  ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::PatchedFile);
  EXPECT_EQ(run.Entry.EntryName, longName);
  EXPECT_EQ(run.Entry.Variants[0].VariantName, longName);
  EXPECT_EQ(run.Entry.Variants[1].VariantName, oldName);
  const int32_t start0 = entryStart + 1 + format::FileEntryHeaderSize + 4 +
                         static_cast<int32_t>(longName.size()) + 4 + format::SourceVariantSize;
  EXPECT_EQ(run.Entry.Variants[0].VariantStreamStart, start0);
  EXPECT_EQ(run.Entry.Variants[1].VariantStreamStart,
            start0 + 3 + 4 + static_cast<int32_t>(oldName.size()) + format::SourceVariantSize);
  ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::EndOfEntries);
}

// A name's length past any path's, or text that is no UTF-8 name, is a
// damaged container, refused before anything is read by it.
TEST_F(EntryStreamTest, NamesInUtf8ThatCannotBeAreCorrupt) {
  const auto embedded = [](const Bytes& nameField) {
    Bytes raw = {format::EmbeddedFile};
    raw.insert(raw.end(), nameField.begin(), nameField.end());
    return RawEntrySpec{raw};
  };
  const struct {
    const char* what;
    builder::EntrySpec entry;
  } cases[] = {
      {"a length past MaxNameLength", embedded({0xFE, 0x7F, 0x01, 0x00})},
      {"a length of 4 GiB", embedded({0xFF, 0xFF, 0xFF, 0xFF})},
      {"code page 1252", EmbeddedEntrySpec{"caf\xE9.txt", 0, Text("x")}},
      {"a surrogate", EmbeddedEntrySpec{"\xED\xA0\x80.txt", 0, Text("x")}},
      {"a C1 control", EmbeddedEntrySpec{"a\xC2\x80.txt", 0, Text("x")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerSpec layout;
    layout.Utf8Names = true;
    layout.BackupFolderName = "bak";
    layout.Entries = {c.entry};
    Ok(Open(layout));
    EXPECT_EQ(Raised(ReadNextEntry(run)), "Error, patch is corrupted!");
  }
}

TEST_F(EntryStreamTest, NamesAreJoinedInTheRunsPathStyle) {
  run.Style = PathStyle::Posix;
  run.DestinationPath = "/dest";
  OpenWith({EmbeddedEntrySpec{"docs\\readme.txt", 0, {}}});
  ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::EmbeddedFile);
  EXPECT_EQ(run.Entry.EmbeddedOutputPath, "/dest/docs\\readme.txt");
}

TEST_F(EntryStreamTest, SingleFileEntryHasNoKindByteAndNoNames) {
  for (const uint8_t mode : {0, 1, 3}) {
    SCOPED_TRACE(int(mode));
    PatchedEntrySpec patched;
    patched.Name = "never written";
    patched.NewSize = 77;
    patched.Variants = {Variant("never written", 0x33333333, {"12", "3", "", "", "45"})};
    OpenWith({patched}, mode);
    run.TargetPath = "C:\\old\\app.exe";
    run.DestinationPath = "C:\\new\\app.exe";
    run.Entry.Variants[0].VariantName = "stale";

    ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::PatchedFile);
    EXPECT_EQ(run.Entry.NewSize, 77u);
    EXPECT_EQ(run.Entry.EntryName, "C:\\old\\app.exe");
    EXPECT_EQ(run.Entry.EntryOutputPath, "C:\\new\\app.exe");
    EXPECT_EQ(run.Entry.Variants[0].VariantName, "");
    EXPECT_EQ(run.Entry.Variants[0].Record.SourceCrc, 0x33333333u);
    const int32_t start = run.EntryStreamStart + format::FileEntryHeaderSize + format::SourceVariantSize;
    EXPECT_EQ(run.Entry.Variants[0].VariantStreamStart, start);
    EXPECT_EQ(SpoolBytes(run, start, 5), "12345");
    EXPECT_EQ(run.SpoolFile.File.Tell(), start + 5);
  }
}

TEST_F(EntryStreamTest, BadKindsAndTooManyVariantsAreCorrupt) {
  PatchedEntrySpec tooMany;
  tooMany.Name = "many";
  tooMany.Variants.assign(21, Variant("", 1, {"x", "", "", "", ""}));
  PatchedEntrySpec claimsTooMany;
  claimsTooMany.Name = "claims";
  claimsTooMany.Variants = {Variant("", 1, {"x", "", "", "", ""})};
  claimsTooMany.VariantCountOverride = 21;

  const struct {
    const char* name;
    builder::EntrySpec entry;
  } cases[] = {
      {"kind 3", RawEntrySpec{{3}}},
      {"kind 255", RawEntrySpec{{255}}},
      {"21 variants", tooMany},
      {"count 21, one variant", claimsTooMany},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith({c.entry});
    run.Entry = CurrentEntry{};
    run.Entry.Variants[0].VariantName = "untouched";
    EXPECT_EQ(Raised(ReadNextEntry(run)), Corrupted);
    EXPECT_EQ(run.Entry.VariantCount, 0);
    EXPECT_EQ(run.Entry.Variants[0].VariantName, "untouched");
  }

  tooMany.Variants.resize(format::MaxSourceVariants);
  tooMany.Variants.back().Name = "last";
  OpenWith({tooMany});
  ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::PatchedFile);
  EXPECT_EQ(run.Entry.VariantCount, 20);
  EXPECT_EQ(run.Entry.Variants[19].VariantName, "last");
  EXPECT_EQ(ValueOf(ReadNextEntry(run)), format::EndOfEntries);
}

TEST_F(EntryStreamTest, EntriesCutShortRaiseInternalError98) {
  PatchedEntrySpec patched;
  patched.Name = std::string(30, 'n');
  patched.HasExcludeRanges = true;
  patched.Variants = {Variant(std::string(30, 'v'), 1, {"x", "", "", "", ""})};
  const Bytes whole = builder::WriteEntry(patched, true);
  const Bytes single = builder::WriteEntry(patched, false);

  constexpr int Kind = 1, Name = 1 + 30;
  constexpr int Header = format::FileEntryHeaderSize, Range = format::ExcludeRangeSize;
  // The spool's copy of the 8-byte trailer follows each cut, so every cut
  // leaves more than 8 bytes of the item it falls in missing.
  const struct {
    const char* name;
    Bytes bytes;
    uint8_t mode;
  } cases[] = {
      {"inside the FileEntryHeader", Bytes(whole.begin(), whole.begin() + Kind + 4), 2},
      {"inside the EntryName", Bytes(whole.begin(), whole.begin() + Kind + Header + Range + 10), 2},
      {"inside the VariantName", Bytes(whole.begin(), whole.begin() + Kind + Header + Range + Name + 5), 2},
      {"inside the SourceVariant record",
       Bytes(whole.begin(), whole.begin() + Kind + Header + Range + Name + Name + 12), 2},
      {"inside an embedded file's name", Bytes{2, 30, 'a', 'b', 'c'}, 2},
      {"single-file header", Bytes(single.begin(), single.begin() + 5), 1},
      {"single-file record", Bytes(single.begin(), single.begin() + Header + Range + 10), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith({RawEntrySpec{c.bytes}}, c.mode, false);
    EXPECT_EQ(Raised(ReadNextEntry(run)), InternalError(98));
  }
}

TEST_F(EntryStreamTest, SizesAndStreamsBeyondTheSpoolAreCorrupt) {
  // The spool ends with the end marker (directory mode) and the trailer's
  // copy after the last stream: a tail stream `extra` bytes longer than it is
  // runs that far into them.
  constexpr uint32_t TailLength = 1;
  const uint32_t toTrailer = TailLength + 1;  // over the end marker, up to the trailer
  struct Case {
    const char* name;
    std::function<void(PatchedEntrySpec&)> change;
    uint8_t mode = format::DirectoryPatchMode;
    bool corrupt = true;
  };
  const auto tail = [](uint32_t length) {
    return [length](PatchedEntrySpec& e) { e.Variants[0].StreamLengthOverride[format::TailBytes] = length; };
  };
  const Case cases[] = {
      {"a stream past the spool's end", tail(1000000)},
      {"a stream into the trailer", tail(toTrailer + 1)},
      {"streams up to the trailer", tail(toTrailer), format::DirectoryPatchMode, false},
      {"a length of 4 GiB - 1", tail(0xFFFFFFFF)},
      {"a length of 2 GiB, single-file", tail(0x80000000), format::SingleFilePatchMode},
      {"lengths that add up past 4 GiB",
       [](PatchedEntrySpec& e) { e.Variants[0].StreamLengthOverride.fill(0x40000000); }},
      {"a new size of 2 GiB", [](PatchedEntrySpec& e) { e.NewSize = 0x80000000; }},
      {"a source size of 2 GiB", [](PatchedEntrySpec& e) { e.Variants[0].Record.SourceSize = 0x80000000; }},
      {"sizes of 2 GiB - 1",
       [](PatchedEntrySpec& e) {
         e.NewSize = 0x7FFFFFFF;
         e.Variants[0].Record.SourceSize = 0x7FFFFFFF;
       },
       format::DirectoryPatchMode, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchedEntrySpec patched;
    patched.Name = "a";
    patched.Variants = {Variant("", 1, {"x", "y", "", "", std::string(TailLength, 't')})};
    c.change(patched);
    OpenWith({patched}, c.mode);
    if (c.corrupt) {
      EXPECT_EQ(Raised(ReadNextEntry(run)), Corrupted);
    } else {
      ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::PatchedFile);
      EXPECT_EQ(SpoolBytes(run, run.Entry.Variants[0].VariantStreamStart, 2), "xy");
    }
  }
}

// A transformed variant's block stands before its streams: the entry
// stream skips it by its length and refuses a kind it does not know.
TEST_F(EntryStreamTest, TransformBlocksAreSkippedByTheirLength) {
  PatchedEntrySpec patched;
  patched.Name = "a";
  patched.Variants = {Variant("", 1, {"x", "y", "", "", ""})};
  patched.Variants[0].TransformKind = format::OldRelativeReferences;
  patched.Variants[0].SideData = Text("side");
  OpenWith({patched, EmbeddedEntrySpec("b", 0, Text("B"))});
  ASSERT_EQ(ValueOf(ReadNextEntry(run)), format::PatchedFile);
  EXPECT_TRUE(run.Entry.Variants[0].Record.VariantFlags & format::ReferenceTransformFlag);
  EXPECT_EQ(SpoolBytes(run, run.Entry.Variants[0].VariantStreamStart, 11),
            std::string("\x02\x04\0\0\0sidexy", 11));
  EXPECT_EQ(ValueOf(ReadNextEntry(run)), format::EmbeddedFile);

  struct Case {
    const char* name;
    std::function<void(VariantSpec&)> change;
  };
  const Case cases[] = {
      {"kind 0",
       [](VariantSpec& v) {
         v.TransformKind = format::NoTransform, v.Record.VariantFlags |= format::ReferenceTransformFlag;
       }},
      {"kind 5", [](VariantSpec& v) { v.TransformKind = 5; }},
      {"side data past the spool", [](VariantSpec& v) { v.SideDataLengthOverride = 1000000; }},
      {"side data of 4 GiB - 1", [](VariantSpec& v) { v.SideDataLengthOverride = 0xFFFFFFFF; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchedEntrySpec damaged = patched;
    c.change(damaged.Variants[0]);
    OpenWith({damaged});
    EXPECT_EQ(Raised(ReadNextEntry(run)), Corrupted);
  }
}

}  // namespace
}  // namespace vemtra
