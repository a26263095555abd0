// UTF-8 text and Windows' comparison of names (unicode_text.h). UpperUnit's
// table is written at build time (make_upper_table.py).
#include "core/unicode_text.h"

namespace vemtra {

// Converts between code points and UTF-8 bytes, and checks, measures and case-folds names on top
// of that. DecodeUtf8 alone judges whether bytes are well formed. The loops advance by the length
// it returns, so each must handle length 0 itself: the name check rejects the text, while counting
// and folding step over one byte.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// `at` must be below utf8.size(), as the lead byte is read unchecked.
std::pair<char32_t, size_t> DecodeUtf8(std::string_view utf8, size_t at) {
  const auto lead = static_cast<uint8_t>(utf8[at]);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t c, minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (at + length > utf8.size()) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(utf8[at + i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    c = c << 6 | (next & 0x3F);
  }
  // C0 80 decodes to 0, below the two-byte minimum 0x80, so this overlong form is refused.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, length};
}

bool IsUtf8NameText(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto [c, length] = DecodeUtf8(text, at);
    if (length == 0 || IsControlCharacter(c)) return false;
    at += length;
  }
  return true;
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t at = 0; at < text.size();) {
    const auto [c, length] = DecodeUtf8(text, at);
    // A malformed byte comes back as c = 0 and so adds one unit.
    units += c >= 0x10000 ? 2 : 1;
    at += length == 0 ? 1 : length;
  }
  return units;
}

std::string FoldedForWindows(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto [c, length] = DecodeUtf8(text, at);
    if (length == 0) {
      folded += text[at++];
      continue;
    }
    if (c < 0x10000) {
      AppendUtf8(folded, UpperUnit(static_cast<char16_t>(c)));
    } else {
      folded.append(text.substr(at, length));
    }
    // Steps by the source length, since the uppercase form may take a different number of bytes.
    at += length;
  }
  return folded;
}

}  // namespace vemtra
