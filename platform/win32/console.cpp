// Win32 implementation of the standard streams, on the handles of
// GetStdHandle. Generic Win32 code only.
#include <windows.h>

#include "platform/console.h"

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
  return WriteAll(handle, crlf);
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
