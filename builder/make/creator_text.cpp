#include "builder/make/creator_text.h"

#include <array>
#include <cstdio>

#include "builder/build_error.h"
#include "container/format.h"
#include "core/unicode_text.h"
#include "messages/errors.h"

namespace vemtra::builder {
namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> HighHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};
constexpr char16_t Pilcrow = 0x00B6, SectionSign = 0x00A7;
constexpr uint8_t PilcrowByte = 0x14, SectionSignByte = 0x15;
// The characters without a place that one message lists.
constexpr size_t UnplacedListed = 20;

std::string CodePointName(char32_t c) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::string(name) + " (a control character)";
  std::string shown;
  AppendUtf8(shown, c);
  return std::string(name) + " '" + shown + "'";
}

}  // namespace

int Cp437FromUnicode(char32_t codePoint) {
  if (codePoint >= 0x20 && codePoint < 0x7F) return static_cast<int>(codePoint);
  if (codePoint == Pilcrow) return PilcrowByte;
  if (codePoint == SectionSign) return SectionSignByte;
  for (size_t i = 0; i < HighHalf.size(); ++i)
    if (HighHalf[i] == codePoint) return static_cast<int>(0x80 + i);
  return -1;
}

char32_t UnicodeFromCp437(uint8_t byte) {
  if (byte == 0) return U'\n';
  if (byte == PilcrowByte) return Pilcrow;
  if (byte == SectionSignByte) return SectionSign;
  if (byte >= 0x80) return HighHalf[byte - 0x80];
  return byte;
}

std::vector<uint8_t> CreatorTextFromUtf8(std::string_view utf8) {
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  std::vector<uint8_t> bytes;
  // Every character without a place, so that one run names them all.
  std::vector<std::string> unplaced;
  int line = 1, column = 1;
  for (size_t at = 0; at < utf8.size(); ++column) {
    const auto [c, length] = DecodeUtf8(utf8, at);
    if (length == 0)
      RaiseBadInput("creator text: malformed UTF-8 in line " + std::to_string(line) + " (byte " +
                    std::to_string(at + 1) + " of the file)");
    at += length;
    if (c == '\r' || c == '\n') {
      if (c == '\r' && at < utf8.size() && utf8[at] == '\n') ++at;
      bytes.push_back(0);
      ++line;
      column = 0;
      continue;
    }
    const int byte = Cp437FromUnicode(c);
    if (byte < 0) {
      unplaced.push_back(CodePointName(c) + " in line " + std::to_string(line) + ", column " +
                         std::to_string(column));
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(byte));
  }
  if (unplaced.size() == 1) RaiseBadInput("creator text: " + unplaced[0] + " has no place in code page 437");
  if (!unplaced.empty()) {
    std::string list;
    for (size_t i = 0; i < unplaced.size() && i < UnplacedListed; ++i)
      list += (i == 0 ? "" : "; ") + unplaced[i];
    if (unplaced.size() > UnplacedListed)
      list += "; and " + std::to_string(unplaced.size() - UnplacedListed) + " more";
    RaiseBadInput("creator text: " + std::to_string(unplaced.size()) +
                  " characters have no place in code page 437: " + list);
  }
  if (bytes.size() > static_cast<size_t>(format::MaxCreatorTextLength))
    RaiseBadInput("creator text: " + std::to_string(bytes.size()) + " bytes in code page 437, at most " +
                  std::to_string(format::MaxCreatorTextLength));
  return bytes;
}

std::string Utf8FromCp437(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t b : bytes) AppendUtf8(text, UnicodeFromCp437(b));
  return text;
}

}  // namespace vemtra::builder
