/*
 * Checks how IdentifyStub tells the project's own appliers from other files, and how it describes
 * what it turns down. Windows images are built in memory from lists of version strings, which With
 * alters one value at a time. Further tests cut and change such an image byte by byte, and hand
 * over this test program itself as a real file without the applier's marks.
 */
#include "builder/make/stub_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/file_system.h"
#include "tests/support/applier_image.h"

namespace vemtra::builder {
namespace {

using test::ApplierVersionStrings;
using test::PeImage;
using test::VersionStringList;

StubIdentity Identify(const std::string& bytes) {
  return IdentifyStub(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Replaces the value of a key that is already in the list. An unknown key changes nothing, and the
// result would still be an applier's list.
VersionStringList With(const std::string& key, const std::string& value) {
  VersionStringList strings = ApplierVersionStrings();
  for (auto& [k, v] : strings)
    if (k == key) v = value;
  return strings;
}

TEST(StubIdentityTest, KnowsOurAppliersByTheirVersionInformation) {
  EXPECT_TRUE(Identify(PeImage(ApplierVersionStrings())).IsApplier);
  EXPECT_TRUE(Identify(PeImage(With("InternalName", "vemtra-apply"))).IsApplier) << "the console applier";
  // The description names ProductName if there is one, else FileDescription, else no product. The
  // PNG row gives its length of 10 because the zero bytes at its end would otherwise cut the text
  // short.
  const struct {
    std::string bytes;
    const char* what;
  } others[] = {
      {"Update 2.0\nfor everyone\n", "a text file"},
      {"", "an empty file"},
      {std::string("\x89PNG\r\n\x1A\n\0\0", 10), "no program (neither a Windows nor an ELF program)"},
      {"MZ a DOS program", "a DOS program or a damaged Windows program (no PE header)"},
      {PeImage({{"ProductName", "7-Zip"}, {"InternalName", "7za"}}),
       "a Windows program whose version information names ProductName \"7-Zip\""},
      {PeImage({{"FileDescription", "a tool"}}),
       "a Windows program whose version information names FileDescription \"a tool\""},
      {PeImage(With("InternalName", "vemtra-make")),
       "a Windows program of Vemtra's but no applier (its internal name is \"vemtra-make\")"},
      {PeImage({}), "a Windows program whose version information names no product"},
  };
  for (const auto& other : others) {
    const StubIdentity identity = Identify(other.bytes);
    EXPECT_FALSE(identity.IsApplier) << other.what;
    // Compares the whole description, so a change of wording in IdentifyStub has to be made here
    // too.
    EXPECT_EQ(identity.What, other.what);
  }
}

// Every cut of an applier's image, and every byte of it changed, is read
// within its bytes (the sanitizer build would see a read past them) and
// refused or still known; cut before its version information ends, refused.
TEST(StubIdentityTest, DamagedImagesAreReadWithinTheirBytes) {
  const std::string image = PeImage(ApplierVersionStrings());
  // Stops one byte short of the full image and expects a refusal at each length, so the test image
  // must not carry spare bytes behind its version information.
  for (size_t size = 0; size < image.size(); ++size) {
    const StubIdentity identity = Identify(image.substr(0, size));
    EXPECT_FALSE(identity.IsApplier) << "cut at " << size;
    EXPECT_FALSE(identity.What.empty());
  }
  for (size_t at = 0; at < image.size(); ++at)
    for (const uint8_t value : {0x00, 0x7F, 0xFF}) {
      std::string changed = image;
      changed[at] = static_cast<char>(value);
      // Only a description is asked for, since a changed byte that identification does not depend
      // on may leave the image a known applier.
      EXPECT_FALSE(Identify(changed).What.empty());
    }
}

TEST(StubIdentityTest, ElfProgramsNeedTheApplierSection) {
  // This test program is an ELF program without the section (a Windows program without resources).
  const std::string self = platform::ModulePath();
  const auto bytes = platform::ReadWholeFile(self);
  ASSERT_TRUE(bytes);
  const StubIdentity identity = IdentifyStub(*bytes);
  EXPECT_FALSE(identity.IsApplier);
#ifndef _WIN32
  EXPECT_EQ(identity.What, "an ELF program that is not Vemtra's console applier");
  // 64 bytes are just the header of a 64-bit ELF file, which then points to a section table that
  // is no longer there.
  std::string cut(bytes->begin(), bytes->begin() + 64);
  EXPECT_FALSE(Identify(cut).IsApplier) << "the section table cut off";
#else
  EXPECT_EQ(identity.What, "a Windows program without resources (no version information)");
#endif
}

}  // namespace
}  // namespace vemtra::builder
