// The conversions at the Win32 seam: the backend takes and gives paths and
// texts as narrow strings, and calls the system's wide functions with them,
// each path converted once, just before its call.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vemtra::platform::win32 {

// The code page of the narrow strings the backend takes and gives: CP_ACP
// (the system's ANSI code page, as the ANSI functions had it) unless the
// program chose UTF-8 (UsePathEncoding).
UINT NarrowCodePage();
void SetNarrowCodePage(UINT codePage);
// The code page `text` is read in for showing it: NarrowCodePage(), but the
// ANSI code page for text that is no UTF-8 where that is UTF-8 (text an ANSI
// call gave), which would otherwise show as nothing.
UINT CodePageOf(std::string_view text);

// `text` in `codePage`; a character the code page lacks becomes '?' (never a
// look-alike of it: "ł" is no "l"), a name no call finds, and `lost`, where
// given, tells so (never in UTF-8, which carries every character).
std::string Narrowed(std::wstring_view text, UINT codePage, BOOL* lost = nullptr);
// A path the system gave (its temp folder, the program's own file) in
// NarrowCodePage(): where a character of it has no place there, its short
// form ("C:\Users\ANDRZE~1"), which names the same place, where the system
// keeps one.
std::string NarrowedPath(const wchar_t* path);

// True when `text` starts with `start`.
bool StartsWith(const wchar_t* text, const wchar_t* start);

// The longest path the wide calls take, in UTF-16 units, its final NUL
// included.
inline constexpr size_t WidePathLimit = 32767;

// Narrow text in UTF-16, NUL-terminated, for one call. Bytes the code page
// has no character for become its default character, as the ANSI functions
// convert them, except in UTF-8, where they leave the text empty (a name no
// call finds); so does a lack of memory.
class WideText {
 public:
  WideText(std::string_view text, UINT codePage) noexcept;
  ~WideText();
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  const wchar_t* c_str() const { return text_ ? text_ : L""; }
  // In UTF-16 units, without the final NUL.
  size_t size() const { return size_; }

 protected:
  WideText() = default;
  wchar_t* buffer_ = nullptr;  // what is freed
  wchar_t* text_ = nullptr;    // where the text starts in it
  size_t size_ = 0;
};

// A path for a wide call, converted by NarrowCodePage(). Where it is too
// long for the classic calls (or `Long` is asked), its full form (every "."
// and ".." resolved, "/" turned into "\", as the long form takes nothing of
// that) behind "\\?\" ("\\?\UNC\" in place of the "\\" of "\\server\share"),
// which the wide calls take up to WidePathLimit. Shorter paths, and ones in
// that form already, pass as they are.
class WidePath : public WideText {
 public:
  enum Form { AsNeeded, Long };
  explicit WidePath(std::string_view path, Form form = AsNeeded) noexcept;
};

}  // namespace vemtra::platform::win32
