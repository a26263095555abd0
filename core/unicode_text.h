// Names as UTF-8 text, and as Windows compares them: its file systems keep
// a name's UTF-16 units and tell two names apart by each unit's simple
// uppercase mapping ("Ä" and "ä" are one name; "ß" and "SS" are two, as are
// the units of a surrogate pair, which have no mapping). The mapping is a
// table of the Unicode data the build is pinned to, so that every builder
// and applier folds alike, whatever the system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vemtra {

// `c` appended to `out` in UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// The code point that starts at utf8[at] and its length in bytes; length 0
// for malformed UTF-8 (stray continuation, overlong form, surrogate, cut).
std::pair<char32_t, size_t> DecodeUtf8(std::string_view utf8, size_t at);

// True for a control character: U+0000 to U+001F and U+007F to U+009F.
inline bool IsControlCharacter(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// True when `text` is well-formed UTF-8 without a control character: what a
// name of a container with UTF-8 names must be.
bool IsUtf8NameText(std::string_view text);

// How many UTF-16 units the well-formed UTF-8 `text` takes (a malformed
// byte counts as one).
size_t Utf16Length(std::string_view text);

// The simple uppercase mapping of one UTF-16 unit (itself where there is
// none, or where the mapping leaves the units below U+10000).
char16_t UpperUnit(char16_t unit);

// `text` with every character below U+10000 replaced by its UpperUnit, as
// UTF-8; the others, and bytes that are no well-formed UTF-8, stay as they
// are. Two names are one name to Windows when their folded forms are equal.
std::string FoldedForWindows(std::string_view text);

}  // namespace vemtra
