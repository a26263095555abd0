// A branded stub: the publisher's product name, company, description,
// version and icon written into the copy of a Windows applier that a
// self-applying patch is appended to. The resource section is written anew
// (the version information's strings and fixed versions, the first icon
// group and its images; every other resource, the manifest among them, as
// it was), the sections after it moved along, and the headers that depend
// on it updated (SizeOfImage, the section table, the data directories, the
// checksum), so that the program loads as before and can be signed after
// the container is appended.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vemtra::builder {

struct StubBranding {
  std::optional<std::string> IconPath;  // a .ico file
  std::optional<std::string> ProductName, Company, Description;
  std::optional<std::string> ProductVersion;  // "a.b.c" or "a.b.c.d"
  bool Any() const { return IconPath || ProductName || Company || Description || ProductVersion; }
};

// The longest text an option takes, in characters.
inline constexpr size_t MaxBrandingText = 128;

// Raise a BuildError (usage) naming `option`: a text that is not UTF-8 of
// printable characters from 1 to MaxBrandingText long; a version that is
// not 3 or 4 numbers from 0 to 65535 joined by dots.
void CheckBrandingText(const std::string& option, const std::string& text);
std::array<uint16_t, 4> ParseProductVersion(const std::string& text);

// The stub's bytes branded; `outputName` becomes the original file name.
// Raises a BuildError (bad input) for an icon that is no .ico file, a stub
// that is no Windows program, one that is signed (the signature would break;
// brand the unsigned applier and sign the patch), or one whose layout the
// rewrite cannot keep valid.
std::vector<uint8_t> BrandStub(std::span<const uint8_t> stub, const std::string& stubPath,
                               const StubBranding& branding, std::span<const uint8_t> icon,
                               const std::string& outputName);

// BrandStub on the files: the stub at `stubPath`, the icon at branding.IconPath.
std::vector<uint8_t> BrandStubFile(const std::string& stubPath, const StubBranding& branding,
                                   const std::string& outputPath);

}  // namespace vemtra::builder
