// The creator text: UTF-8 from the publisher's file into the code page 437
// bytes the container carries, and back for inspect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemtra::builder {

// The code page 437 byte for a Unicode code point, or -1 when the applier
// cannot show it: the printable ASCII characters, the 128 characters of
// 0x80-0xFF, and the pilcrow and section sign at 0x14 and 0x15. Control
// characters and the other glyphs of 0x01-0x1F and 0x7F are refused (the
// applier shows those bytes as control characters, 0x01 as a line break).
int Cp437FromUnicode(char32_t codePoint);
// The character a code page 437 byte stands for, as the applier reads it
// (0x00 is a line end and gives '\n'; the other control bytes give
// themselves).
char32_t UnicodeFromCp437(uint8_t byte);

// The text of a creator text file: UTF-8 (a leading byte order mark is
// skipped), line breaks (LF, CR LF or CR) become the byte 0x00. Raises
// a BuildError (bad input) naming every character it cannot hold ("U+20AC '€' in
// line 3, column 9"; columns count characters), the first malformed UTF-8,
// or a result longer than MaxCreatorTextLength.
std::vector<uint8_t> CreatorTextFromUtf8(std::string_view utf8);

// Code page 437 bytes as UTF-8, 0x00 as "\n".
std::string Utf8FromCp437(const std::vector<uint8_t>& bytes);

}  // namespace vemtra::builder
