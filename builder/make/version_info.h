// A Windows version resource (VS_VERSIONINFO): blocks of a length, a value
// length, a type, a UTF-16 key, a value and child blocks, read within the
// resource's bytes and written back in the same layout.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vemtra::builder {

struct VersionBlock {
  std::u16string Key;
  bool Text = false;           // the value is UTF-16 text (its NUL included)
  std::vector<uint8_t> Value;  // as stored
  std::vector<VersionBlock> Children;
};

inline constexpr uint32_t FixedFileInfoSignature = 0xFEEF04BD;
inline constexpr size_t FixedFileInfoSize = 52;

// The root block ("VS_VERSION_INFO" with a VS_FIXEDFILEINFO value), or
// nullopt where the bytes are no version information. A damaged block below
// the root ends its parent's children there and clears `*complete`.
std::optional<VersionBlock> ReadVersionInfo(std::span<const uint8_t> bytes, bool* complete = nullptr);

std::vector<uint8_t> WriteVersionInfo(const VersionBlock& root);

// The string tables' values by key, as ASCII ('?' for other characters).
std::map<std::string, std::string> VersionStrings(const VersionBlock& root);

}  // namespace vemtra::builder
