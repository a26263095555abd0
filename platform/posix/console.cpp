// POSIX implementation of the standard streams. Generic POSIX code only.
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace vemtra::platform {
namespace {

int Descriptor(OutputStream stream) {
  return stream == OutputStream::StandardOutput ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool WriteToStream(OutputStream stream, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(Descriptor(stream), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> ReadStandardInputLine() {
  std::string line;
  bool readAny = false;
  char c = 0;
  // One byte at a time: a pipe cannot give back what was read past the line.
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    readAny = true;
    if (c == '\n') break;
    line += c;
  }
  if (!readAny) return std::nullopt;
  return line;
}

bool IsTerminal(OutputStream stream) { return ::isatty(Descriptor(stream)) == 1; }

}  // namespace vemtra::platform
