#include "container/container_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "container/format.h"
#include "platform/file_system.h"
#include "tests/unit/container/container_fixture.h"

namespace vemtra {
namespace {

using builder::Bytes;
using builder::ContainerSpec;
using test::ContainerTest;
using test::InternalError;
using test::Ok;
using test::Raised;
using test::ValueOf;
using namespace std::string_literals;

constexpr const char* Notice = "Please wait while decoding&integrity checking the patch...";

Bytes Text(const std::string& s) { return {s.begin(), s.end()}; }

// A directory container with one embedded file, so that the entry stream is
// not empty.
ContainerSpec SmallContainer() {
  ContainerSpec layout;
  layout.CreatorText = Text("Made by us");
  layout.BackupFolderName = "backup";
  // Made in place: GCC 12 takes a temporary variant's bytes for uninitialized.
  layout.Entries.emplace_back(std::in_place_type<builder::EmbeddedEntrySpec>, "a.txt", 0x12345678,
                              Text("content"));
  return layout;
}

TEST(OemToAnsiTable, IsAPermutationWithTheDescribedValues) {
  const auto& table = OemToAnsiTable();
  EXPECT_EQ(std::set<uint8_t>(table.begin(), table.end()).size(), 256u) << "one-to-one";

  const std::pair<uint8_t, uint8_t> examples[] = {
      {0x00, 0x00}, {0x41, 0x41}, {0x7F, 0x7F},                              // ASCII stays
      {0x14, 0xB6}, {0x15, 0xA7},                                            // pilcrow, section sign
      {0x80, 0xC7}, {0xE1, 0xDF}, {0xF8, 0xB0}, {0xFF, 0xA0}, {0xE6, 0xB5},  // Latin-1 characters
      {0xB0, 0xF8}, {0xB6, 0x14}, {0xBA, 0x15}, {0xC7, 0x80}, {0xFC, 0x81},  // moved
      {0x9E, 0x9E}, {0xB3, 0xB3}, {0xDB, 0xDB}, {0xFE, 0xFE},                // kept
  };
  for (const auto& [oem, ansi] : examples) {
    EXPECT_EQ(table[oem], ansi) << "byte 0x" << std::hex << int(oem);
  }
  for (int b = 0x20; b < 0x80; ++b) EXPECT_EQ(table[b], b);
}

TEST_F(ContainerTest, CreatorTextIsConvertedAndShown) {
  const struct {
    std::string raw, converted, shown;
  } cases[] = {
      {"#%hidden", "\0%hidden"s, ""},
      {"plain text", "plain text", "plain text"},
      {"one\0two\0\0three"s, "one\x01two\x01\x01three", "one\r\r\ntwo\r\r\n\r\r\nthree"},
      {"\x14\x15\x82", "\xB6\xA7\xE9", "\xB6\xA7\xE9"},  // pilcrow, section sign, e acute
      {"ab#%\x14", "ab\0%\x14"s, "ab"},                  // after the marker nothing is converted
      {"ab#", "ab#", "ab#"},                             // "#" at the end is no marker
      {"#x%", "#x%", "#x%"},
  };
  for (const auto& c : cases) {
    ContainerSpec layout = SmallContainer();
    layout.CreatorText = Text(c.raw);
    run.LastContainerSize = 0;
    Ok(Open(layout));
    EXPECT_EQ(run.CreatorText, c.converted) << c.raw;
    EXPECT_EQ(screen.texts[ui::Control::CreatorInfoBox], c.shown) << c.raw;
    EXPECT_EQ(run.BackupFolderName, "backup");
  }
}

TEST_F(ContainerTest, ReadsHeaderStringsWithAndWithoutRegistryLocation) {
  for (const bool registry : {false, true}) {
    ContainerSpec layout = SmallContainer();
    layout.HasRegistryLocation = registry;
    layout.RegistryKeyPath = "Software\\Maker\\Product";
    layout.RegistryValueName = "InstallDir";
    Ok(Open(layout));

    EXPECT_TRUE(run.DirectoryMode);
    EXPECT_EQ(run.HeaderFlags, registry ? format::HasRegistryLocationFlag : 0);
    EXPECT_EQ(run.CreatorText, "Made by us");
    EXPECT_EQ(run.BackupFolderName, "backup");
    EXPECT_EQ(run.RegistryKeyPath, registry ? "Software\\Maker\\Product" : "");
    EXPECT_EQ(run.RegistryValueName, registry ? "InstallDir" : "");
    const int32_t strings = 10 + 1 + 6 + (registry ? 1 + 22 + 1 + 10 : 0);
    EXPECT_EQ(run.EntryStreamStart, strings);
    EXPECT_EQ(run.SpoolFile.File.Tell(), strings);
    uint8_t kind = 0;
    EXPECT_EQ(run.SpoolFile.File.Read(&kind, 1), 1);
    EXPECT_EQ(kind, format::EmbeddedFile) << "the spool stands at the first entry";
    EXPECT_EQ(run.LastContainerSize, static_cast<int32_t>(test::ReadFile(run.ContainerPath).size()));
  }
}

TEST_F(ContainerTest, OnlyPatchModeTwoIsDirectoryMode) {
  for (const uint8_t mode : {0, 1, 2, 3, 255}) {
    ContainerSpec layout;
    layout.PatchMode = mode;
    Ok(Open(layout));
    EXPECT_EQ(run.DirectoryMode, mode == 2) << int(mode);
  }
}

TEST_F(ContainerTest, FindsContainerAppendedToStub) {
  // The stub ends in the magic and a length of its own; only the last eight
  // bytes of the file count.
  Bytes stub(3008, 0x90);
  const uint8_t decoy[] = {0x10, 0x00, 0x00, 0x00, 0x43, 0x84, 0x7F, 0x3E};
  std::copy(std::begin(decoy), std::end(decoy), stub.end() - 8);
  test::WriteFile(run.ContainerPath, stub);
  builder::AppendContainerFile(SmallContainer(), run.ContainerPath);

  Ok(OpenContainer(run));
  EXPECT_EQ(run.CreatorText, "Made by us");
  EXPECT_EQ(run.BackupFolderName, "backup");
  const Bytes container = builder::WriteContainer(SmallContainer());
  EXPECT_EQ(run.SpoolFile.File.Size(), static_cast<int64_t>(container.size()) - format::HeaderSize);
  EXPECT_EQ(run.LastContainerSize, static_cast<int32_t>(stub.size() + container.size()));
}

TEST_F(ContainerTest, FailuresRaiseTheirTextsAndKeepLastContainerSize) {
  const std::string path = run.ContainerPath;
  const std::string unreadable = "\r\nError, \"" + path + "\" unreadable or not a patchfile.";
  const std::string noPatch = "\r\nError, \"" + path + "\" is no patchfile.";
  const std::string compression = "Internal compression not supported in this version!";

  struct Case {
    const char* name;
    std::function<void(ContainerSpec&)> change;
    std::string text;
  };
  const Case cases[] = {
      {"length past the start by one",
       [](ContainerSpec& s) {
         s.Override.ContainerLength = static_cast<uint32_t>(builder::WriteContainer(s).size() + 1);
       },
       unreadable},
      {"length shorter than a header", [](ContainerSpec& s) { s.Override.ContainerLength = 40; }, unreadable},
      {"length one short of header and trailer",
       [](ContainerSpec& s) { s.Override.ContainerLength = format::HeaderSize + format::TrailerSize - 1; },
       unreadable},
      {"header read before magic test",
       [](ContainerSpec& s) {
         s.Override.TrailerMagic = 0;
         s.Override.ContainerLength = 100000;
       },
       unreadable},
      {"trailer magic", [](ContainerSpec& s) { s.Override.TrailerMagic = 0x3E7F8444; }, noPatch},
      {"header magic", [](ContainerSpec& s) { s.Override.HeaderMagic = 0x43847F3E; }, noPatch},
      // The flag set on a plain body: no .xz stream.
      {"compression", [](ContainerSpec& s) { s.Override.HeaderFlags = format::InternalCompressionFlag; },
       compression},
      {"compression before version",
       [](ContainerSpec& s) {
         s.Override.HeaderFlags = format::InternalCompressionFlag;
         s.Version = 191;
       },
       compression},
      {"creator text past the end", [](ContainerSpec& s) { s.Override.CreatorInfoLength = 60000; },
       InternalError(98)},
      {"body ends before header strings, version 191",
       [](ContainerSpec& s) {
         s.Version = 191;
         s.BackupFolderName = std::string(40, 'b');
         s.Override.BodyLength = s.CreatorText.size() + 5;
       },
       InternalError(98)},
      {"registry strings cut",
       [](ContainerSpec& s) {
         s.HasRegistryLocation = true;
         s.RegistryKeyPath = std::string(100, 'k');
         s.Override.BodyLength = s.CreatorText.size() + 1 + s.BackupFolderName.size() + 20;
       },
       InternalError(98)},
      {"registry flag without strings",
       [](ContainerSpec& s) {
         s.Entries.clear();
         s.Override.OmitEndMarker = true;
         s.Override.HeaderFlags = format::HasRegistryLocationFlag;
       },
       InternalError(98)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerSpec layout = SmallContainer();
    c.change(layout);
    builder::WriteContainerFile(layout, path);
    run.LastContainerSize = 12345;
    screen.creatorBox.clear();
    EXPECT_EQ(Raised(OpenContainer(run)), c.text);
    EXPECT_EQ(run.LastContainerSize, 12345);
    EXPECT_TRUE(screen.creatorBox.empty()) << "no notice before the checks have passed";
  }
}

TEST_F(ContainerTest, WrongVersionNamesItInMessage16) {
  ContainerSpec layout = SmallContainer();
  layout.Version = 191;
  builder::WriteContainerFile(layout, run.ContainerPath);
  const std::string text = Raised(OpenContainer(run));
  const std::string start =
      "\r\nError, this version of Vemtra can't apply this patch!\r\nFind matching version at ";
  EXPECT_EQ(text.substr(0, start.size()), start);
  EXPECT_TRUE(text.ends_with("/korvel/vemtr191.htm")) << text;
  EXPECT_EQ(run.TargetPath, ".") << "the version goes with the message, the target stays";
  EXPECT_EQ(run.BackupFolderName, "backup") << "the header strings were read before the version test";
  EXPECT_EQ(run.LastContainerSize, 0);
  EXPECT_TRUE(screen.creatorBox.empty()) << "the version is checked before the notice";
}

TEST_F(ContainerTest, ShortOrMissingFiles) {
  const std::string path = run.ContainerPath;
  EXPECT_EQ(Raised(OpenContainer(run)), "\r\nError, cannot open patchfile \"" + path + "\" for reading!");
  for (const size_t size : {0, 3, 7}) {
    test::WriteFile(path, Bytes(size, 0x43));
    EXPECT_EQ(Raised(OpenContainer(run)), "\r\nError, \"" + path + "\" unreadable or not a patchfile.")
        << size << " bytes";
  }
}

TEST_F(ContainerTest, BodyCopyFaultsGiveInternalErrors) {
  // A body larger than the file's buffer, so that a read of the body alone
  // comes after the one that brings the header and the body's start.
  ContainerSpec layout = SmallContainer();
  layout.Entries.emplace_back(std::in_place_type<builder::EmbeddedEntrySpec>, "big.bin", 0x12345678,
                              std::vector<uint8_t>(200000, 7));
  builder::WriteContainerFile(layout, run.ContainerPath);
  // Read 1 finds the magic at the end, read 2 is the trailer's, read 3 the
  // header and the body's start: read 4 is the body alone.
  platform::FailNthCallOf(platform::NativeCall::Read, 4);
  EXPECT_EQ(Raised(OpenContainer(run)), InternalError(99));
  EXPECT_EQ(platform::FailedNativeCall(), platform::NativeCall::Read);
  // Every write into the spool fails: the first that the system sees, wherever
  // the file's buffer hands it over (the last bytes only when it is closed).
  for (const int nth : {1, 2, 4}) {
    SCOPED_TRACE(nth);
    run.SpoolFile.File.Close();  // the spool of the run before, whose last bytes it writes
    platform::FailNthCallOf(platform::NativeCall::Write, nth);
    EXPECT_EQ(Raised(OpenContainer(run)), InternalError(35));
    EXPECT_EQ(platform::FailedNativeCall(), platform::NativeCall::Write);
  }
  platform::ClearFaults();
  Ok(OpenContainer(run));
  EXPECT_EQ(run.BackupFolderName, "backup");
}

TEST_F(ContainerTest, LongCreatorTextIsCutAndReadPast) {
  ContainerSpec layout = SmallContainer();
  layout.CreatorText = Bytes(1500, 'x');
  layout.CreatorText[1200] = '#';  // a marker beyond the kept text does nothing
  layout.CreatorText[1201] = '%';
  Ok(Open(layout));
  EXPECT_EQ(run.CreatorText, std::string(1000, 'x'));
  EXPECT_EQ(run.BackupFolderName, "backup");
  EXPECT_EQ(run.EntryStreamStart, 1500 + 1 + 6);
  ASSERT_EQ(screen.creatorBox.size(), 2u);
  EXPECT_EQ(screen.creatorBox[1], std::string(1000, 'x'));
}

TEST_F(ContainerTest, NoticeAndCreatorTextOnlyWhenTheSizeChanges) {
  ContainerSpec layout = SmallContainer();
  layout.CreatorText = Text(
      "line one\0line \x15"
      "2#%secret"s);
  Ok(Open(layout));
  const std::vector<std::string> shown = {Notice,
                                          "line one\r\r\nline \xA7"
                                          "2"};
  EXPECT_EQ(screen.creatorBox, shown);
  EXPECT_EQ(screen.pumps, 1) << "the notice pumps messages, the creator text does not";

  Ok(OpenContainer(run));
  Ok(OpenContainer(run));
  EXPECT_EQ(screen.creatorBox, shown) << "same size: neither is shown again";
  EXPECT_EQ(run.EntryStreamStart, static_cast<int32_t>(layout.CreatorText.size()) + 1 + 6);

  layout.CreatorText = Text("new text");
  Ok(Open(layout));
  const std::vector<std::string> again = {Notice,
                                          "line one\r\r\nline \xA7"
                                          "2",
                                          Notice, "new text"};
  EXPECT_EQ(screen.creatorBox, again);
}

// Writes `bytes` at `offset` of a new file, the rest a hole: a file of
// gigabytes that takes no time and no disk space where the system has
// sparse files.
void WriteSparse(const std::string& path, int64_t offset, const Bytes& bytes) {
  platform::File file;
  ASSERT_TRUE(file.Open(path, platform::OpenMode::CreateTruncate));
  file.Seek(offset);
  ASSERT_EQ(file.Write(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
  file.Close();
  ASSERT_EQ(file.TakeError(), 0);
}

TEST_F(ContainerTest, LengthsTheFormatCannotHoldAreRefusedBeforeSpooling) {
  constexpr int64_t GiB = int64_t{1} << 30;
  const Bytes container = builder::WriteContainer(SmallContainer());
  const std::string unreadable = "\r\nError, \"" + run.ContainerPath + "\" unreadable or not a patchfile.";
  const struct {
    const char* name;
    int64_t fileSize;
    uint32_t containerLength;
  } cases[] = {
      {"4 GiB claimed in a 5 GiB file", 5 * GiB, 0xFFFFFFF8},
      {"2 GiB claimed in a larger file", 2 * GiB + 4096, 0x80000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A real header where the length points, the length in the trailer.
    WriteSparse(run.ContainerPath, c.fileSize - c.containerLength, container);
    Bytes trailer(container.end() - format::TrailerSize, container.end());
    format::StoreLE32(trailer.data() + format::TrailerLengthOffset, c.containerLength);
    platform::File file;
    ASSERT_TRUE(file.Open(run.ContainerPath, platform::OpenMode::ReadWrite));
    file.Seek(c.fileSize - format::TrailerSize);
    file.Write(trailer.data(), format::TrailerSize);
    file.Close();
    ASSERT_EQ(file.TakeError(), 0);

    // Any write fails, so a run that set out to spool ends at its first
    // piece instead of writing gigabytes.
    platform::FailNthCallOf(platform::NativeCall::Write, 1, true);
    EXPECT_EQ(Raised(OpenContainer(run)), unreadable);
    platform::ClearFaults();
    EXPECT_EQ(run.LastContainerSize, 0);
    for (const auto& e : platform::ListFolder(dir.Path())) EXPECT_FALSE(e.name.starts_with("QVX")) << e.name;
  }

  // A container appended to a file past 4 GiB is found: only the
  // container's own positions are 32-bit.
  WriteSparse(run.ContainerPath, 4 * GiB + 512, container);
  Ok(OpenContainer(run));
  EXPECT_EQ(run.BackupFolderName, "backup");
  EXPECT_EQ(run.SpoolFile.File.Size(), static_cast<int64_t>(container.size()) - format::HeaderSize);
}

TEST_F(ContainerTest, ReopeningLeavesOneSpoolFile) {
  Ok(Open(SmallContainer()));
  Ok(OpenContainer(run));
  Ok(OpenContainer(run));
  int spools = 0;
  for (const auto& e : platform::ListFolder(dir.Path())) spools += e.name.starts_with("QVX");
  EXPECT_EQ(spools, 1);
  EXPECT_TRUE(platform::FileExists(run.SpoolFile.Path));
}

}  // namespace
}  // namespace vemtra
