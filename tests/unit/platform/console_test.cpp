// The standard streams, each swapped for a pipe while a test reads or writes it.
#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <string>

namespace vemtra::platform {
namespace {

enum class Stream { Input, Output, Error };

#ifdef _WIN32
constexpr bool Windows = true;

DWORD IdOf(Stream stream) {
  switch (stream) {
    case Stream::Input: return STD_INPUT_HANDLE;
    case Stream::Output: return STD_OUTPUT_HANDLE;
    case Stream::Error: break;
  }
  return STD_ERROR_HANDLE;
}

// One standard stream replaced by one end of a pipe; the other end is the test's.
class PipedStream {
 public:
  explicit PipedStream(Stream stream) : id_(IdOf(stream)), saved_(::GetStdHandle(id_)) {
    // Room for all that a test writes before it reads.
    EXPECT_TRUE(::CreatePipe(&read_, &write_, nullptr, 65536));
    ::SetStdHandle(id_, stream == Stream::Input ? read_ : write_);
  }
  ~PipedStream() {
    ::SetStdHandle(id_, saved_);
    CloseWriteEnd();
    ::CloseHandle(read_);
  }
  void Put(const std::string& text) {
    DWORD put = 0;
    EXPECT_TRUE(::WriteFile(write_, text.data(), static_cast<DWORD>(text.size()), &put, nullptr));
  }
  void CloseWriteEnd() {
    if (write_) ::CloseHandle(write_);
    write_ = nullptr;
  }
  // What is left in the pipe, once its write end is closed.
  std::string Rest() {
    CloseWriteEnd();
    std::string text;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
  }
  // The stream without any file behind it.
  void Detach() { ::SetStdHandle(id_, INVALID_HANDLE_VALUE); }

 private:
  const DWORD id_;
  const HANDLE saved_;
  HANDLE read_ = nullptr, write_ = nullptr;
};
#else
constexpr bool Windows = false;

int DescriptorOf(Stream stream) {
  switch (stream) {
    case Stream::Input: return STDIN_FILENO;
    case Stream::Output: return STDOUT_FILENO;
    case Stream::Error: break;
  }
  return STDERR_FILENO;
}

class PipedStream {
 public:
  explicit PipedStream(Stream stream) : fd_(DescriptorOf(stream)), saved_(::dup(fd_)) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_ = ends[0];
    write_ = ends[1];
    ::dup2(stream == Stream::Input ? read_ : write_, fd_);
  }
  ~PipedStream() {
    ::dup2(saved_, fd_);
    ::close(saved_);
    CloseWriteEnd();
    ::close(read_);
  }
  void Put(const std::string& text) {
    EXPECT_EQ(::write(write_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseWriteEnd() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
    // The stream's own copy of the write end holds the pipe open too.
    if (fd_ != STDIN_FILENO) ::dup2(saved_, fd_);
  }
  std::string Rest() {
    CloseWriteEnd();
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(read_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    return text;
  }
  void Detach() { ::close(fd_); }

 private:
  const int fd_;
  const int saved_;
  int read_ = -1, write_ = -1;
};
#endif

TEST(ConsoleTest, InputIsReadALineAtATime) {
  PipedStream in(Stream::Input);
  in.Put("one\r\ntwo\n\nlast");
  in.CloseWriteEnd();
  EXPECT_EQ(ReadStandardInputLine(), Windows ? "one" : "one\r");
  EXPECT_EQ(ReadStandardInputLine(), "two");
  EXPECT_EQ(ReadStandardInputLine(), "");
  EXPECT_EQ(ReadStandardInputLine(), "last") << "the last line needs no line end";
  EXPECT_EQ(ReadStandardInputLine(), std::nullopt);
  EXPECT_EQ(ReadStandardInputLine(), std::nullopt);
}

TEST(ConsoleTest, InputBeyondTheLineIsLeftUnread) {
  PipedStream in(Stream::Input);
  in.Put("yes\nfor the next reader\n");
  EXPECT_EQ(ReadStandardInputLine(), "yes");
  EXPECT_EQ(in.Rest(), "for the next reader\n");
}

TEST(ConsoleTest, OutputIsWrittenWhole) {
  for (const Stream stream : {Stream::Output, Stream::Error}) {
    const OutputStream output =
        stream == Stream::Output ? OutputStream::StandardOutput : OutputStream::StandardError;
    SCOPED_TRACE(stream == Stream::Output ? "stdout" : "stderr");
    PipedStream piped(stream);
    EXPECT_FALSE(IsTerminal(output)) << "a pipe";
    const std::string many(3000, 'x');
    EXPECT_TRUE(WriteToStream(output, "a\nb\rc\n"));
    EXPECT_TRUE(WriteToStream(output, ""));
    EXPECT_TRUE(WriteToStream(output, many));
    EXPECT_EQ(piped.Rest(), (Windows ? "a\r\nb\rc\r\n" : "a\nb\rc\n") + many);
  }
}

// Names go out as the console shows them: on Windows a file or pipe gets the
// bytes of the console's output code page (the prefix's: 437), whatever the
// paths' code page (the ANSI one, 1252, or UTF-8), a character it lacks as
// '?'; on POSIX the bytes as they are (UTF-8 names stay UTF-8).
TEST(ConsoleTest, NamesAreWrittenInTheConsolesCodePage) {
  struct Case {
    const char* name;
    PathEncoding encoding;
    std::string text;
    std::string windows, posix;
  };
  const Case cases[] = {
      {"ANSI names", PathEncoding::SystemCodePage, "caf\xE9\\\xC4nderung.txt\n",
       "caf\x82\\\x8Enderung.txt\r\n", "caf\xE9\\\xC4nderung.txt\n"},
      {"UTF-8 names", PathEncoding::Utf8, "caf\xC3\xA9\\\xC3\x84nderung.txt", "caf\x82\\\x8Enderung.txt",
       "caf\xC3\xA9\\\xC3\x84nderung.txt"},
      {"a character the console lacks", PathEncoding::Utf8, "\xD0\xA1\xD0\xBF.txt", "??.txt",
       "\xD0\xA1\xD0\xBF.txt"},
      {"text of an ANSI call, no UTF-8", PathEncoding::Utf8, "caf\xE9", "caf\x82", "caf\xE9"},
  };
#ifdef _WIN32
  const UINT console = ::GetConsoleOutputCP() != 0 ? ::GetConsoleOutputCP() : ::GetOEMCP();
  if (console != 437 || ::GetACP() != 1252)
    GTEST_SKIP() << "the code pages are " << ::GetACP() << " and " << console << ", not 1252 and 437";
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsePathEncoding(c.encoding);
    PipedStream piped(Stream::Output);
    EXPECT_TRUE(WriteToStream(OutputStream::StandardOutput, c.text));
    UsePathEncoding(PathEncoding::SystemCodePage);
    EXPECT_EQ(piped.Rest(), Windows ? c.windows : c.posix);
  }
}

#ifdef _WIN32
// A console is given UTF-16: it shows every character of a name, those its
// code page lacks too.
TEST(ConsoleTest, AConsoleShowsEveryCharacter) {
  // A screen buffer of its own, never shown, in the process's console, or in
  // one made for the test where it has none.
  const bool madeConsole = ::AllocConsole() != 0;
  const HANDLE buffer =
      ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CONSOLE_TEXTMODE_BUFFER, nullptr);
  DWORD mode = 0;
  if (buffer == INVALID_HANDLE_VALUE || !::GetConsoleMode(buffer, &mode)) {
    const DWORD error = ::GetLastError();
    if (madeConsole) ::FreeConsole();
    GTEST_SKIP() << "no console screen buffer (error " << error << ")";
  }
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, buffer);
  EXPECT_TRUE(IsTerminal(OutputStream::StandardOutput));
  UsePathEncoding(PathEncoding::Utf8);
  EXPECT_TRUE(WriteToStream(OutputStream::StandardOutput, "\xD0\xA1\xD0\xBF\\caf\xC3\xA9 \xF0\x9F\x93\x84"));
  UsePathEncoding(PathEncoding::SystemCodePage);
  EXPECT_TRUE(WriteToStream(OutputStream::StandardOutput, " caf\xE9"));
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  wchar_t shown[32] = {};
  DWORD read = 0;
  EXPECT_TRUE(::ReadConsoleOutputCharacterW(buffer, shown, 14, {0, 0}, &read));
  ::CloseHandle(buffer);
  if (madeConsole) ::FreeConsole();
  EXPECT_EQ(std::wstring(shown, read), L"\u0421\u043F\\caf\u00E9 \U0001F4C4 caf\u00E9");
}
#endif

TEST(ConsoleTest, AStreamWithoutFileTakesNothing) {
  PipedStream piped(Stream::Output);
  piped.Detach();
  EXPECT_FALSE(WriteToStream(OutputStream::StandardOutput, "lost\n"));
}

}  // namespace
}  // namespace vemtra::platform
