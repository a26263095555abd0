/*
 * Checks that BrandStub writes names, a version and an icon into a Windows program, and that it
 * refuses input it cannot use. Programs come from the test support's PeImage and icons from Icon,
 * both built in memory. The result is parsed again through ResourcesOf and StringsOf, so the tests
 * judge what a reader of the resources would see. Refusals are BuildErrors of kind Input, matched
 * by a part of their message. On Windows, PeChecksum is also compared with the value the linker
 * stored in this test program.
 */
#include "builder/make/stub_branding.h"

#include <gtest/gtest.h>

#include <string>

#include "builder/build_error.h"
#include "builder/make/pe_image.h"
#include "builder/make/stub_identity.h"
#include "builder/make/version_info.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "tests/support/applier_image.h"

namespace vemtra::builder {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An .ico file of one 32-bit bitmap of `size` pixels square.
Bytes Icon(uint8_t size) {
  // A header of 40 bytes, four bytes for each pixel, then a mask of four bytes a row. Size 32
  // gives 40 + 4096 + 128 = 4264 bytes. A mask row holds one bit per pixel, so four bytes suffice
  // up to a width of 32.
  Bytes bitmap(40 + 4 * size * size + 4 * size, 0);
  // The height is given doubled because it counts the rows of the mask as well: 64 for an icon of
  // 32.
  bitmap[0] = 40, bitmap[4] = size, bitmap[8] = 2 * size, bitmap[12] = 1, bitmap[14] = 32;
  // The 6 bytes of the file header and the first 8 of the 16-byte directory entry. The loop below
  // adds the other 8.
  Bytes icon = {0, 0, 1, 0, 1, 0, size, size, 0, 0, 1, 0, 32, 0};
  const auto size32 = static_cast<uint32_t>(bitmap.size());
  // Length and offset of the image, lowest byte first: 4264 is 0x10A8 and becomes A8 10 00 00. The
  // image starts at 22, which is 6 + 16.
  for (const uint32_t value : {size32, 22u})
    for (int i = 0; i < 4; ++i) icon.push_back(static_cast<uint8_t>(value >> 8 * i));
  icon.insert(icon.end(), bitmap.begin(), bitmap.end());
  return icon;
}

// Returns nothing when the headers cannot be read. ReadHeaders has to come before Resources.
std::optional<ResourceTree> ResourcesOf(const Bytes& image) {
  const ByteReader file(image);
  PeImage pe(file);
  if (!pe.ReadHeaders()) return std::nullopt;
  return pe.Resources();
}

// Resources nest by type, name and language; type 16 is the version information. Takes the first
// name and language, so the tree must hold at least one, and at() throws if the type is absent.
// Version data that does not parse gives an empty map.
std::map<std::string, std::string> StringsOf(const ResourceTree& tree) {
  const auto& version = tree.at({16, {}}).begin()->second.begin()->second.Bytes;
  const std::optional<VersionBlock> info = ReadVersionInfo(version);
  return info ? VersionStrings(*info) : std::map<std::string, std::string>{};
}

// A version resource written back from what was read is the same bytes.
TEST(StubBrandingTest, VersionInformationReadsAndWritesBack) {
  const Bytes image = BytesOf(test::PeImage(test::ApplierVersionStrings()));
  const std::optional<ResourceTree> tree = ResourcesOf(image);
  ASSERT_TRUE(tree);
  const Bytes& version = tree->at({16, {}}).begin()->second.begin()->second.Bytes;
  bool complete = false;
  const std::optional<VersionBlock> info = ReadVersionInfo(version, &complete);
  ASSERT_TRUE(info);
  EXPECT_TRUE(complete);
  EXPECT_EQ(WriteVersionInfo(*info), version);
}

TEST(StubBrandingTest, WritesTheNamesVersionAndIcon) {
  const Bytes stub = BytesOf(test::PeImage(test::ApplierVersionStrings()));
  StubBranding branding;
  branding.IconPath = "app.ico";
  // The literal is split because a hexadecimal escape runs on over hexadecimal digits, and the "f"
  // that follows would be taken into it.
  branding.ProductName =
      "Demo S\xC3\xB8"
      "ftware";
  branding.Company = "Demo Maker";
  branding.Description = "Demo update";
  branding.ProductVersion = "2.1.0.65535";
  const Bytes icon = Icon(32);
  const Bytes branded = BrandStub(stub, "vemtra.exe", branding, icon, "update.exe");

  const std::optional<ResourceTree> tree = ResourcesOf(branded);
  ASSERT_TRUE(tree) << "the branded resources cannot be read back";
  const auto strings = StringsOf(*tree);
  // The letter beyond ASCII went in as two bytes of UTF-8 but is one character, so it reads back
  // as a single "?".
  EXPECT_EQ(strings.at("ProductName"), "Demo S?ftware");
  EXPECT_EQ(strings.at("CompanyName"), "Demo Maker");
  EXPECT_EQ(strings.at("FileDescription"), "Demo update");
  EXPECT_EQ(strings.at("FileVersion"), "2.1.0.65535");
  EXPECT_EQ(strings.at("ProductVersion"), "2.1.0.65535");
  EXPECT_EQ(strings.at("OriginalFilename"), "update.exe");
  EXPECT_EQ(strings.at("InternalName"), "vemtra") << "the applier's own name is kept";
  const Bytes& version = tree->at({16, {}}).begin()->second.begin()->second.Bytes;
  const std::optional<VersionBlock> info = ReadVersionInfo(version);
  ASSERT_TRUE(info);
  const ByteReader fixed(info->Value);
  // Two version numbers share 32 bits, the first in the upper half: 2.1 is 2 * 65536 + 1. U32
  // returns an optional, so a value too short to hold the field fails the comparison.
  EXPECT_EQ(fixed.U32(8), 0x00020001u);   // file version 2.1
  EXPECT_EQ(fixed.U32(12), 0x0000FFFFu);  // .0.65535
  EXPECT_EQ(fixed.U32(16), 0x00020001u);  // product version
  EXPECT_EQ(fixed.U32(20), 0x0000FFFFu);

  // The image under an icon group of the applier's name, the group naming it.
  const auto& groups = tree->at({14, {}});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups.begin()->first.Text, u"PATCHICON");
  const Bytes& group = groups.begin()->second.begin()->second.Bytes;
  // A header of 6 bytes and one entry of 14. The entry is two bytes shorter than in an .ico file
  // because it ends in a 2-byte resource id where the file has a 4-byte offset.
  ASSERT_EQ(group.size(), 6u + 14u);
  EXPECT_EQ(group[4], 1);
  EXPECT_EQ(group[6], 32);
  // The id is the last two bytes of the entry, at 6 + 12 = 18, lowest byte first.
  const uint32_t id = group[18] | group[19] << 8;
  // Type 3 holds the images themselves, without the 22 bytes of header and directory that precede
  // them in the .ico file.
  EXPECT_EQ(tree->at({3, {}}).at({id, {}}).begin()->second.Bytes, Bytes(icon.begin() + 22, icon.end()));
  EXPECT_EQ(IdentifyStub(branded).What,
            "a Windows program whose version information names ProductName \"Demo S?ftware\"")
      << "the version information is read as any program's";

  // Branded again (as tests may; --stub takes our appliers only), the icon is replaced, not added.
  const Bytes twice = BrandStub(branded, "once.exe", branding, Icon(16), "update.exe");
  const std::optional<ResourceTree> again = ResourcesOf(twice);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at({3, {}}).size(), 1u);
  EXPECT_EQ(again->at({14, {}}).begin()->second.begin()->second.Bytes[6], 16);
  EXPECT_EQ(StringsOf(*again), strings);
}

TEST(StubBrandingTest, RefusesWhatItCannotBrand) {
  const Bytes stub = BytesOf(test::PeImage(test::ApplierVersionStrings()));
  Bytes signedStub = stub;
  // The PE header at 0x40, 24 bytes of signature and file header, 96 bytes of optional header,
  // then four directory entries of 8 bytes to skip. The next line sets the size that follows this
  // address.
  signedStub[0x40 + 24 + 96 + 4 * 8] = 0x10;  // a security directory
  signedStub[0x40 + 24 + 96 + 4 * 8 + 4] = 0x10;
  Bytes cut = Icon(32);
  // The directory entry still states the full length, so the image now ends one byte past the
  // file.
  cut.resize(cut.size() - 1);
  Bytes png = Icon(16);
  png[22] = 0x89;  // neither a bitmap's header nor PNG's
  const struct {
    Bytes stub, icon;
    const char* error;
  } cases[] = {
      {stub, BytesOf("not an icon\n"),
       "--icon \"app.ico\" is no icon file: it does not start as an .ico file does"},
      {stub, {0, 0, 1, 0, 0, 0}, "it holds no image"},
      {stub, {0, 0, 1, 0, 2, 0, 16, 16}, "its directory of 2 images is cut"},
      {stub, cut, "image 1 lies outside the file"},
      {stub, png, "image 1 is neither a bitmap nor PNG"},
      {BytesOf("#!/bin/sh\n"), Icon(16), "is no Windows program"},
      {signedStub, Icon(16), "is signed, and branding would break its signature"},
  };
  StubBranding branding;
  branding.IconPath = "app.ico";
  for (const auto& c : cases) {
    try {
      BrandStub(c.stub, "vemtra.exe", branding, c.icon, "update.exe");
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const BuildError& error) {
      EXPECT_EQ(error.Kind(), BuildErrorKind::Input);
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
          << error.what() << "\n  expected: " << c.error;
    }
  }
}

#ifdef _WIN32
// The linker's checksum of this test program is the one PeChecksum computes.
TEST(StubBrandingTest, ChecksumIsTheLinkers) {
  const auto bytes = platform::ReadWholeFile(platform::ModulePath());
  ASSERT_TRUE(bytes);
  const ByteReader file(*bytes);
  PeImage image(file);
  ASSERT_TRUE(image.ReadHeaders());
  // The checksum field lies 64 bytes into the optional header.
  const uint64_t at = image.OptionalAt() + 64;
  ASSERT_NE(*file.U32(at), 0u) << "the linker wrote no checksum";
  // The position is passed along because the field lies within the bytes being summed and cannot
  // count towards its own value.
  EXPECT_EQ(PeChecksum(*bytes, at), *file.U32(at));
}
#endif

}  // namespace
}  // namespace vemtra::builder
