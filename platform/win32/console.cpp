// Win32 implementation of the standard streams, on the handles of
// GetStdHandle. Generic Win32 code only.
#include <windows.h>

#include "platform/console.h"
#include "platform/win32/wide_text.h"

namespace vemtra::platform {
namespace {

HANDLE HandleOf(OutputStream stream) {
  return ::GetStdHandle(stream == OutputStream::StandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool WriteAll(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD put = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) || put == 0)
      return false;
    text.remove_prefix(put);
  }
  return true;
}

bool WriteAllToConsole(HANDLE handle, const wchar_t* text, size_t size) {
  // In pieces: older consoles refuse one large write.
  constexpr size_t Piece = 8192;
  while (size > 0) {
    DWORD n = static_cast<DWORD>(size < Piece ? size : Piece);
    // A character in two UTF-16 units goes in one piece.
    if (n < size && IS_HIGH_SURROGATE(text[n - 1])) --n;
    DWORD put = 0;
    if (!::WriteConsoleW(handle, text, n, &put, nullptr) || put == 0) return false;
    text += put;
    size -= put;
  }
  return true;
}

bool IsAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Where the text goes to: a console takes it in UTF-16, so that every
// character of a name shows, whatever the console's code page. A file or a
// pipe takes bytes of the console's output code page, as the programs that
// read another's output take them (cmd's "for /f", "type", "more",
// PowerShell), and as "chcp" chooses (65001: UTF-8); without a console, of
// the OEM code page, a new console's. A character that code page lacks is a
// '?'; text that cannot be converted goes as it is.
bool WriteText(HANDLE handle, const std::string& text) {
  DWORD mode = 0;
  const bool console = ::GetConsoleMode(handle, &mode) != 0;
  if (!console && IsAscii(text)) return WriteAll(handle, text);
  const UINT from = win32::CodePageOf(text);
  const win32::WideText wide(text, from);
  if (wide.size() == 0 && !text.empty()) return WriteAll(handle, text);
  if (console) return WriteAllToConsole(handle, wide.c_str(), wide.size());
  const UINT outputCodePage = ::GetConsoleOutputCP();
  const UINT to = outputCodePage != 0 ? outputCodePage : ::GetOEMCP();
  if (to == from || (from == CP_ACP && to == ::GetACP())) return WriteAll(handle, text);
  const std::string converted = win32::Narrowed({wide.c_str(), wide.size()}, to);
  return WriteAll(handle, converted.empty() ? text : converted);
}

}  // namespace

bool WriteToStream(OutputStream stream, std::string_view text) {
  const HANDLE handle = HandleOf(stream);
  // A program without a console or redirection has no handle.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  std::string crlf;
  crlf.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return WriteText(handle, crlf);
}

std::optional<std::string> ReadStandardInputLine() {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string line;
  bool readAny = false, ended = false;
  char c = 0;
  DWORD got = 0;
  // One byte at a time: a pipe cannot give back what was read past the line.
  // A console in line mode keeps the rest of the typed line for the next read.
  while (!ended && ::ReadFile(handle, &c, 1, &got, nullptr) && got == 1) {
    readAny = true;
    ended = c == '\n';
    if (!ended) line += c;
  }
  if (!readAny) return std::nullopt;
  if (ended && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool IsTerminal(OutputStream stream) {
  DWORD mode;
  return ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

}  // namespace vemtra::platform
