// The conversions of narrow text for the wide calls (wide_text.h).
#include "platform/win32/wide_text.h"

#include <cstdlib>
#include <cwchar>

namespace vemtra::platform::win32 {
namespace {
UINT narrowCodePage = CP_ACP;

bool IsAbsolute(const wchar_t* path) {
  return (path[0] != 0 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         StartsWith(path, L"\\\\");
}

// Below this length a path goes to the wide calls as it is, as it went to the
// ANSI ones: the classic limit of a folder's path (MAX_PATH less the room of
// an 8.3 name), which a file's (MAX_PATH) passes.
constexpr size_t ClassicPathLength = MAX_PATH - 12;

// Room before the full path for the longest prefix, "\\?\UNC" less the "\".
constexpr size_t PrefixRoom = 8;
}  // namespace

UINT NarrowCodePage() { return narrowCodePage; }

bool StartsWith(const wchar_t* text, const wchar_t* start) {
  for (; *start; ++text, ++start)
    if (*text != *start) return false;
  return true;
}
void SetNarrowCodePage(UINT codePage) { narrowCodePage = codePage; }

UINT CodePageOf(std::string_view text) {
  if (narrowCodePage != CP_UTF8 || text.empty()) return narrowCodePage;
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
  return n > 0 ? CP_UTF8 : CP_ACP;
}

std::string Narrowed(std::wstring_view text, UINT codePage, BOOL* lost) {
  if (text.empty()) return {};
  // UTF-8 carries every character; the flag and the default character are
  // for the other code pages only.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* unknown = utf8 ? nullptr : "?";
  if (utf8) lost = nullptr;
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, unknown, nullptr);
  if (n <= 0) return {};
  std::string narrow(static_cast<size_t>(n), '\0');
  return ::WideCharToMultiByte(codePage, flags, text.data(), size, narrow.data(), n, unknown, lost) == n
             ? narrow
             : std::string();
}

std::string NarrowedPath(const wchar_t* path) {
  BOOL lost = FALSE;
  std::string narrow = Narrowed(path, narrowCodePage, &lost);
  if (!lost) return narrow;
  wchar_t brief[MAX_PATH];
  const DWORD n = ::GetShortPathNameW(path, brief, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return narrow;
  std::string shortForm = Narrowed({brief, n}, narrowCodePage, &lost);
  return lost ? narrow : shortForm;
}

WideText::WideText(std::string_view text, UINT codePage) noexcept {
  const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
  const int size = static_cast<int>(text.size());
  const int n = size == 0 ? 0 : ::MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  if (size != 0 && n <= 0) return;
  buffer_ = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(wchar_t)));
  if (!buffer_ || (n > 0 && ::MultiByteToWideChar(codePage, flags, text.data(), size, buffer_, n) != n))
    return;
  buffer_[n] = 0;
  text_ = buffer_;
  size_ = static_cast<size_t>(n);
}

WideText::~WideText() { std::free(buffer_); }

WidePath::WidePath(std::string_view path, Form form) noexcept : WideText(path, narrowCodePage) {
  if (!text_ || StartsWith(text_, L"\\\\?\\") ||
      (form == AsNeeded && size_ < ClassicPathLength && IsAbsolute(text_)))
    return;
  const DWORD needed = ::GetFullPathNameW(text_, 0, nullptr, nullptr);
  auto* full =
      needed == 0 ? nullptr : static_cast<wchar_t*>(std::malloc((PrefixRoom + needed) * sizeof(wchar_t)));
  if (!full) return;
  wchar_t* at = full + PrefixRoom;
  const DWORD n = ::GetFullPathNameW(text_, needed, at, nullptr);
  if (n == 0 || n >= needed || StartsWith(at, L"\\\\.\\") || (form == AsNeeded && n < ClassicPathLength)) {
    std::free(full);
    return;
  }
  // "\\server\share" as "\\?\UNC\server\share"
  const bool unc = StartsWith(at, L"\\\\");
  const size_t prefix = unc ? 6 : 4;
  at -= prefix;
  std::wmemcpy(at, unc ? L"\\\\?\\UNC" : L"\\\\?\\", unc ? 7 : 4);
  std::free(buffer_);
  buffer_ = full;
  text_ = at;
  size_ = n + prefix;
}

}  // namespace vemtra::platform::win32
