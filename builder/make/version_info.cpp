#include "builder/make/version_info.h"

#include "builder/make/pe_image.h"

namespace vemtra::builder {
namespace {

// StringFileInfo, its string tables and their strings lie three deep below
// the root; deeper blocks are not version information.
constexpr int MaxBlockDepth = 4;
const std::u16string StringFileInfoKey = u"StringFileInfo";

uint64_t Aligned4(uint64_t at) { return (at + 3) & ~uint64_t{3}; }

std::optional<VersionBlock> ReadBlock(const ByteReader& file, uint64_t at, uint64_t end, int depth,
                                      bool& complete) {
  const auto length = file.U16(at), valueLength = file.U16(at + 2), type = file.U16(at + 4);
  if (!length || !valueLength || !type || *length < 6 || at + *length > end || *type > 1) return std::nullopt;
  const uint64_t blockEnd = at + *length;
  uint64_t afterKey = 0;
  std::optional<std::u16string> key = file.Utf16(at + 6, blockEnd, afterKey);
  if (!key) return std::nullopt;
  VersionBlock block{std::move(*key), *type == 1, {}, {}};
  const uint64_t value = std::min(Aligned4(afterKey), blockEnd);
  // A text's value length counts UTF-16 units, other values' bytes; a
  // producer that counted a text's bytes is read up to the block's end.
  const uint64_t valueBytes =
      std::min(*type == 1 ? 2 * uint64_t{*valueLength} : *valueLength, blockEnd - value);
  if (depth == 0 && (block.Key != u"VS_VERSION_INFO" || valueBytes < FixedFileInfoSize ||
                     file.U32(value) != FixedFileInfoSignature))
    return std::nullopt;
  const auto bytes = file.Bytes().subspan(value, valueBytes);
  block.Value.assign(bytes.begin(), bytes.end());
  if (depth + 1 >= MaxBlockDepth) return block;
  for (uint64_t child = Aligned4(value + valueBytes); child + 6 <= blockEnd;) {
    std::optional<VersionBlock> read = ReadBlock(file, child, blockEnd, depth + 1, complete);
    if (!read) {
      complete = false;
      break;
    }
    block.Children.push_back(std::move(*read));
    child = Aligned4(child + *file.U16(child));
  }
  return block;
}

void WriteBlock(const VersionBlock& block, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + 6);
  for (const char16_t unit : block.Key + u'\0') {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  out.resize(Aligned4(out.size()));
  out.insert(out.end(), block.Value.begin(), block.Value.end());
  for (const VersionBlock& child : block.Children) {
    out.resize(Aligned4(out.size()));
    WriteBlock(child, out);
  }
  Put16(out, at, static_cast<uint32_t>(out.size() - at));
  Put16(out, at + 2, static_cast<uint32_t>(block.Text ? block.Value.size() / 2 : block.Value.size()));
  Put16(out, at + 4, block.Text ? 1 : 0);
}

}  // namespace

std::optional<VersionBlock> ReadVersionInfo(std::span<const uint8_t> bytes, bool* complete) {
  bool whole = true;
  std::optional<VersionBlock> root = ReadBlock(ByteReader(bytes), 0, bytes.size(), 0, whole);
  if (complete) *complete = whole;
  return root;
}

std::vector<uint8_t> WriteVersionInfo(const VersionBlock& root) {
  std::vector<uint8_t> out;
  WriteBlock(root, out);
  return out;
}

std::map<std::string, std::string> VersionStrings(const VersionBlock& root) {
  std::map<std::string, std::string> strings;
  for (const VersionBlock& info : root.Children) {
    if (info.Key != StringFileInfoKey) continue;
    for (const VersionBlock& table : info.Children)
      for (const VersionBlock& string : table.Children) {
        std::u16string text;  // up to its NUL
        for (size_t i = 0; i + 1 < string.Value.size(); i += 2) {
          const auto unit = static_cast<char16_t>(string.Value[i] | string.Value[i + 1] << 8);
          if (unit == 0) break;
          text += unit;
        }
        strings.emplace(AsciiOf(string.Key), AsciiOf(text));
      }
  }
  return strings;
}

}  // namespace vemtra::builder
