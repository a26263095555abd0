// vemtra-ui-driver: runs one GUI program under test and drives its windows from a script read on
// stdin, one command a line, printing a transcript on stdout. Used by the end-to-end tests under
// Wine, where many drivers share one prefix and one display: it looks only at windows of the
// process it started, and it talks to them by messages, never by simulated input devices.
//
// Every wait has a timeout and the whole script a deadline; the first failure prints
// "FAIL: <what> (line N: <line>)" and exits 1. The started programs live in a job object that
// kills them when the driver ends, however it ends; at the end of the script it kills what is left.
//
// A command is the first word of a line, its argument the rest after one space; empty lines and
// lines starting with '#' are skipped. The script and the transcript are UTF-8, whatever the
// system's code page: texts go to the windows and come back from them by the W calls, so a test
// sees the characters a control holds, not what the code page makes of them.
// Commands and what they print:
//   env NAME=VALUE      set a variable that started programs inherit
//   cd DIR              the working folder of programs started after it
//   show hide|minimized|normal  the show state that programs started after it are asked for
//   timeout SECONDS     each wait's limit (20); deadline SECONDS the whole script's (180)
//   start COMMANDLINE   start the program under test ("started"); its input is empty, its output
//                       the driver's
//   run COMMANDLINE     run a program to its end ("exit N", the full code)
//   window [CLASS]      wait for a visible window of that class ("Vemtra GUI"), which the commands
//                       below then call the main window ("window <caption>")
//   main                "main visible", "main minimized", "main hidden" or "main none", without
//                       waiting
//   box CAPTION         wait for a message box ("box <caption>", then "  | <line>" for each line)
//   press yes|no|ok|cancel  answer that box and wait until it is gone ("pressed <name>")
//   nobox               fail if a box is open ("no box")
//   lines               the output list ("lines N", then "  | <line>" for each)
//   wait-line TEXT      wait for a list line equal to TEXT ("line <TEXT>")
//   text NAME           "text NAME: <text>"; the creator box as "text creator:" and "  | <line>"s
//   state               "state apply=<shown|hidden>,<enabled|disabled> browse=... target=..."
//   wait-hidden NAME    wait until that control is hidden ("hidden NAME"); sends the program no
//                       message, so it costs a busy program nothing
//   click NAME          click the exit, apply or browse button ("clicked NAME")
//   type TEXT           type TEXT over the target box and wait until it holds it ("typed TEXT")
//   alt C               Alt and the character C to the main window ("alt C")
//   close               ask the main window to close ("close")
//   click-at X Y        a left click at that point of the main window's client area ("click-at X Y")
//   open PATH           answer the Open dialog with PATH ("opened PATH")
//   gone                wait until the main window no longer exists ("gone")
//   wait-exit           wait for the program to end ("exit N")
//   sleep MS            wait that long
//   screenshot FILE     the main window, frame included, as a PNG file ("screenshot FILE")
// The control names are exit, apply, browse, target, creator and list.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Handles

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetWindowDC(window)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

class MemoryDc {
 public:
  explicit MemoryDc(HDC like) : dc_(CreateCompatibleDC(like)) {}
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  ~MemoryDc() {
    if (dc_) DeleteDC(dc_);
  }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// A GDI object selected into a DC for the scope; deleted after it is deselected.
class SelectedBitmap {
 public:
  SelectedBitmap(HDC dc, HBITMAP bitmap)
      : dc_(dc), bitmap_(bitmap), old_(bitmap ? SelectObject(dc, bitmap) : nullptr) {}
  SelectedBitmap(const SelectedBitmap&) = delete;
  SelectedBitmap& operator=(const SelectedBitmap&) = delete;
  ~SelectedBitmap() {
    if (old_) SelectObject(dc_, old_);
    if (bitmap_) DeleteObject(bitmap_);
  }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

// ---------------------------------------------------------------------------------------------
// Text: UTF-8 in the driver, UTF-16 for the system

std::string Utf8(const wchar_t* text, size_t size) {
  if (size == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), utf8.data(), n, nullptr, nullptr);
  return utf8;
}
std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// ---------------------------------------------------------------------------------------------
// Transcript and failures

struct StepFailed {
  std::string what;
};

[[noreturn]] void Fail(const std::string& what) { throw StepFailed{what}; }

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // The transcript must be complete up to a hang or a kill.
  std::fflush(stdout);
}

void SayLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) Say("  | " + line);
}

// Splits at CR LF or LF; a text that ends with a line break has no empty last line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

long ParseNumber(const std::string& text, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') Fail(std::string("not a number for ") + what + ": \"" + text + "\"");
  return value;
}

// ---------------------------------------------------------------------------------------------
// The driver's state

constexpr const char* DefaultMainClass = "Vemtra GUI";
constexpr const char* DialogClass = "#32770";
constexpr DWORD PollMs = 20;

struct Driver {
  DWORD timeoutMs = 20000;
  ULONGLONG start = GetTickCount64();
  ULONGLONG deadline = start + 180000;
  std::wstring workDir;
  int showState = -1;  // none asked for
  Handle job;
  Handle process;  // the program that `start` started last
  DWORD pid = 0;
  std::string mainClass = DefaultMainClass;
  HWND box = nullptr;  // the message box that `box` found last
};

// The time a wait may take now: its timeout, cut short by the deadline.
DWORD WaitBudget(const Driver& d) {
  const ULONGLONG now = GetTickCount64();
  if (now >= d.deadline) Fail("the driver's deadline passed");
  const ULONGLONG left = d.deadline - now;
  return left < d.timeoutMs ? static_cast<DWORD>(left) : d.timeoutMs;
}

DWORD ProcessExitCode(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

bool ProcessEnded(const Driver& d) { return WaitForSingleObject(d.process.get(), 0) == WAIT_OBJECT_0; }

void NeedProcess(const Driver& d) {
  if (!d.process) Fail("no program started");
}

// Polls `done` until it holds. A wait for something the program must still show fails as soon as
// the program has ended, with its exit code, instead of sitting out the timeout.
template <typename Done>
void WaitFor(Driver& d, const std::string& what, bool programMustLive, Done done) {
  const DWORD budget = WaitBudget(d);
  const ULONGLONG until = GetTickCount64() + budget;
  for (;;) {
    if (done()) return;
    if (programMustLive && d.process && ProcessEnded(d))
      Fail("the program ended (exit " + std::to_string(ProcessExitCode(d.process.get())) +
           ") while waiting for " + what);
    if (GetTickCount64() >= until)
      Fail("timed out after " + std::to_string(budget) + " ms waiting for " + what);
    Sleep(PollMs);
  }
}

// ---------------------------------------------------------------------------------------------
// Windows of the program

std::string ClassOf(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The window's own text as the system keeps it: no message is sent, so a busy program cannot
// block the driver here.
std::string CaptionOf(HWND window) {
  wchar_t text[1024] = L"";
  const int n = GetWindowTextW(window, text, 1024);
  return Utf8(text, n > 0 ? static_cast<size_t>(n) : 0);
}

struct WindowSearch {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK AddIfOfProcess(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->pid) search->found.push_back(window);
  return TRUE;
}

BOOL CALLBACK AddWindow(HWND window, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

std::vector<HWND> TopLevelWindows(const Driver& d) {
  WindowSearch search{d.pid, {}};
  EnumWindows(AddIfOfProcess, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(parent, AddWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND FindTopLevel(const Driver& d, const std::string& className, bool mustBeVisible,
                  const std::string* caption = nullptr) {
  for (HWND window : TopLevelWindows(d)) {
    if (lstrcmpiA(ClassOf(window).c_str(), className.c_str()) != 0) continue;
    if (mustBeVisible && !IsWindowVisible(window)) continue;
    if (caption && CaptionOf(window) != *caption) continue;
    return window;
  }
  return nullptr;
}

HWND MainWindow(const Driver& d) {
  NeedProcess(d);
  HWND main = FindTopLevel(d, d.mainClass, false);
  if (!main) Fail("the program has no window of class \"" + d.mainClass + "\"");
  return main;
}

bool IsGone(const Driver& d, HWND window) {
  DWORD owner = 0;
  return !IsWindow(window) || !GetWindowThreadProcessId(window, &owner) || owner != d.pid;
}

LRESULT Send(const Driver& d, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, WaitBudget(d), &result)) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%04X", message);
    Fail(std::string("the program did not answer message ") + name + " in time");
  }
  return static_cast<LRESULT>(result);
}

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!PostMessageW(window, message, wParam, lParam)) Fail("cannot post to the window");
}

std::wstring WideTextOf(const Driver& d, HWND window) {
  const LRESULT length = Send(d, window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT got = Send(d, window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(got));
  return text;
}
std::string TextOf(const Driver& d, HWND window) { return Utf8(WideTextOf(d, window)); }

// ---------------------------------------------------------------------------------------------
// Controls of the main window: they have no ids, so they are told apart by class, text and style.

bool IsClass(HWND window, const char* name) { return lstrcmpiA(ClassOf(window).c_str(), name) == 0; }

bool IsButtonWithText(HWND window, std::initializer_list<const char*> texts) {
  if (!IsClass(window, "Button")) return false;
  const std::string caption = CaptionOf(window);
  for (const char* text : texts)
    if (caption == text) return true;
  return false;
}

bool IsMultiLineEdit(HWND window) { return (GetWindowLongA(window, GWL_STYLE) & ES_MULTILINE) != 0; }

struct ControlName {
  const char* name;
  bool isButton;
  bool (*matches)(HWND);
};

bool IsExitButton(HWND w) { return IsButtonWithText(w, {"&Exit", "&Cancel"}); }
bool IsApplyButton(HWND w) { return IsButtonWithText(w, {"&Apply"}); }
bool IsBrowseButton(HWND w) { return IsButtonWithText(w, {"&Browse"}); }
bool IsTargetBox(HWND w) { return IsClass(w, "Edit") && !IsMultiLineEdit(w); }
bool IsCreatorBox(HWND w) { return IsClass(w, "Edit") && IsMultiLineEdit(w); }
bool IsOutputList(HWND w) { return IsClass(w, "ListBox"); }

const ControlName Controls[] = {
    {"exit", true, IsExitButton},   {"apply", true, IsApplyButton},   {"browse", true, IsBrowseButton},
    {"target", false, IsTargetBox}, {"creator", false, IsCreatorBox}, {"list", false, IsOutputList},
};

const ControlName& ControlNamed(const std::string& name) {
  for (const ControlName& control : Controls)
    if (name == control.name) return control;
  Fail("no control is called \"" + name + "\" (exit, apply, browse, target, creator, list)");
}

HWND FindControl(const Driver& d, const std::string& name) {
  const ControlName& control = ControlNamed(name);
  for (HWND child : Descendants(MainWindow(d)))
    if (control.matches(child)) return child;
  Fail("the main window has no " + name + " control");
}

// The list box is read with the W messages: the A path copies lines across processes through a
// fixed 512-character buffer under Wine and can crash the reader on a long line.
// A list that a run is writing changes while it is read: the applier takes its last line back
// and adds it again, longer, to continue it. A line is therefore read into a buffer that holds
// any line of the list, and the whole list is read again until two counts around it agree and no
// line vanished in between.
std::vector<std::string> ListLines(const Driver& d) {
  HWND list = FindControl(d, "list");
  constexpr size_t LongestLine = 1 << 16;
  std::wstring wide(LongestLine + 1, L'\0');
  const auto count = [&] {
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, WaitBudget(d), &n))
      Fail("the list did not answer in time");
    return n;
  };
  for (;;) {
    const DWORD_PTR before = count();
    std::vector<std::string> lines;
    for (DWORD_PTR i = 0; i < before; ++i) {
      DWORD_PTR length = 0, got = 0;
      if (!SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_ABORTIFHUNG, WaitBudget(d), &length))
        Fail("the list did not answer in time");
      if (static_cast<LRESULT>(length) == LB_ERR) break;
      if (length > LongestLine) Fail("line " + std::to_string(i) + " of the list is too long to read");
      if (!SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(wide.data()), SMTO_ABORTIFHUNG,
                               WaitBudget(d), &got))
        Fail("the list did not answer in time");
      if (static_cast<LRESULT>(got) == LB_ERR || got > LongestLine) break;
      lines.push_back(Utf8(wide.data(), got));
    }
    if (lines.size() == before && count() == before) return lines;
  }
}

// ---------------------------------------------------------------------------------------------
// Starting programs

Handle InheritableCopy(DWORD stdHandle) {
  HANDLE source = GetStdHandle(stdHandle);
  HANDLE copy = nullptr;
  if (!source || source == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return Handle();
  return Handle(copy);
}

Handle& Job(Driver& d) {
  if (!d.job) {
    d.job = Handle(CreateJobObjectA(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!d.job ||
        !SetInformationJobObject(d.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
      Fail("cannot make a job object (error " + std::to_string(GetLastError()) + ")");
  }
  return d.job;
}

// Starts the command line in the job, suspended until it is in there so that its own children
// are too. Its output goes where the driver's goes; its input is empty, never the script.
Handle StartProcess(Driver& d, const std::string& commandLine, DWORD* pid) {
  if (commandLine.empty()) Fail("no command line");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                           0, nullptr));
  Handle output = InheritableCopy(STD_OUTPUT_HANDLE);
  Handle error = InheritableCopy(STD_ERROR_HANDLE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (d.showState >= 0) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(d.showState);
  }
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = error.get();
  PROCESS_INFORMATION info{};
  std::wstring mutableLine = Wide(commandLine);  // CreateProcessW may write into it
  if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                      d.workDir.empty() ? nullptr : d.workDir.c_str(), &startup, &info))
    Fail("cannot start \"" + commandLine + "\" (error " + std::to_string(GetLastError()) + ")");
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (!AssignProcessToJobObject(Job(d).get(), process.get())) {
    TerminateProcess(process.get(), 1);
    Fail("cannot put the program in the job (error " + std::to_string(GetLastError()) + ")");
  }
  ResumeThread(thread.get());
  *pid = info.dwProcessId;
  return process;
}

// ---------------------------------------------------------------------------------------------
// Screenshots as PNG: 24-bit RGB, the image data in stored deflate blocks.

uint32_t Crc32(const uint8_t* data, size_t size) {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Adler32(const std::vector<uint8_t>& data) {
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void PutBE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(png, static_cast<uint32_t>(data.size()));
  const size_t typeAt = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBE32(png, Crc32(png.data() + typeAt, png.size() - typeAt));
}

// A zlib stream that does not compress: deflate's stored blocks hold at most 65535 bytes each.
std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t size = std::min<size_t>(65535, data.size() - at);
    const bool last = at + size == data.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(~size));
    out.push_back(static_cast<uint8_t>(~size >> 8));
    out.insert(out.end(), data.begin() + at, data.begin() + at + size);
    at += size;
  } while (at < data.size());
  PutBE32(out, Adler32(data));
  return out;
}

// `rows` holds each row as a filter byte (0, none) and width RGB triples.
std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBE32(header, width);
  PutBE32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits per sample, RGB, deflate, no filter, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", ZlibStored(rows));
  PutChunk(png, "IEND", {});
  return png;
}

// One screenshot at a time among all drivers of the prefix: named objects are shared by every
// process of the prefix, whatever its display.
class ScreenshotTurn {
 public:
  explicit ScreenshotTurn(const Driver& d)
      : mutex_(CreateMutexA(nullptr, FALSE, "vemtra-ui-driver-screenshot")) {
    const DWORD got = mutex_ ? WaitForSingleObject(mutex_.get(), WaitBudget(d)) : WAIT_FAILED;
    // A driver that died in its turn leaves the mutex abandoned, which hands it over all the same.
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) Fail("no turn to take a screenshot came");
  }
  ScreenshotTurn(const ScreenshotTurn&) = delete;
  ScreenshotTurn& operator=(const ScreenshotTurn&) = delete;
  ~ScreenshotTurn() { ReleaseMutex(mutex_.get()); }

 private:
  Handle mutex_;
};

// For the scope, the window sits in the screen's bottom right corner, above all others; then it
// goes back where it was. Programs open their windows at the screen's origin or centre, so there no
// window of another test covers it. The requests are asynchronous, so that a program that does not
// answer cannot hold the driver up.
class WindowInCaptureSpot {
 public:
  WindowInCaptureSpot(Driver& d, HWND window) : d_(d), window_(window) {
    GetWindowRect(window, &home_);
    const int x = GetSystemMetrics(SM_CXSCREEN) - (home_.right - home_.left);
    const int y = GetSystemMetrics(SM_CYSCREEN) - (home_.bottom - home_.top);
    SetWindowPos(window, HWND_TOPMOST, x, y, 0, 0, Flags);
    WaitFor(d, "the window to move for the screenshot", true, [&] { return IsAt(x, y, true); });
  }
  WindowInCaptureSpot(const WindowInCaptureSpot&) = delete;
  WindowInCaptureSpot& operator=(const WindowInCaptureSpot&) = delete;
  // Waits a little for the move back, so that the next driver finds the spot free; without throwing.
  ~WindowInCaptureSpot() {
    SetWindowPos(window_, HWND_NOTOPMOST, home_.left, home_.top, 0, 0, Flags);
    for (int i = 0; i < 100 && !IsAt(home_.left, home_.top, false) && !IsGone(d_, window_); ++i)
      Sleep(PollMs);
  }

 private:
  static constexpr UINT Flags = SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS;
  bool IsAt(int x, int y, bool topmost) const {
    RECT now{};
    GetWindowRect(window_, &now);
    const bool isTopmost = (GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    return now.left == x && now.top == y && isTopmost == topmost;
  }
  const Driver& d_;
  HWND window_;
  RECT home_{};
};

// Returns once the program has handled what was sent to it before: its thread then has also
// drawn on the display what the display asked it to.
void Settle(const Driver& d, HWND window) {
  for (int round = 0; round < 2; ++round) {
    Send(d, window, WM_NULL, 0, 0);
    Sleep(50);
  }
}

// The whole window, frame included, as the display shows it.
std::vector<uint8_t> CaptureRows(HWND window, int* width, int* height) {
  RECT rect{};
  GetWindowRect(window, &rect);
  *width = rect.right - rect.left;
  *height = rect.bottom - rect.top;
  if (*width <= 0 || *height <= 0) Fail("the main window has no size");
  WindowDc source(window);
  MemoryDc memory(source.get());
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = *width;
  info.bmiHeader.biHeight = -*height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  if (!source.get() || !memory.get()) Fail("cannot draw from the main window");
  void* bits = nullptr;
  SelectedBitmap selected(memory.get(),
                          CreateDIBSection(source.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bits) Fail("cannot make a bitmap for the screenshot");
  if (!BitBlt(memory.get(), 0, 0, *width, *height, source.get(), 0, 0, SRCCOPY))
    Fail("cannot copy the window's pixels");
  GdiFlush();
  const size_t stride = (static_cast<size_t>(*width) * 3 + 3) & ~size_t{3};
  const auto* pixels = static_cast<const uint8_t*>(bits);
  std::vector<uint8_t> rows;
  rows.reserve((static_cast<size_t>(*width) * 3 + 1) * *height);
  for (int y = 0; y < *height; ++y) {
    rows.push_back(0);
    const uint8_t* bgr = pixels + y * stride;
    for (int x = 0; x < *width; ++x, bgr += 3) rows.insert(rows.end(), {bgr[2], bgr[1], bgr[0]});
  }
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Commands

void NoArgument(const std::string& arg, const char* command) {
  if (!arg.empty()) Fail(std::string(command) + " takes no argument");
}

void NeedArgument(const std::string& arg, const char* command) {
  if (arg.empty()) Fail(std::string(command) + " needs an argument");
}

void Env(Driver&, const std::string& arg) {
  const std::string::size_type equals = arg.find('=');
  if (equals == std::string::npos || equals == 0) Fail("env needs NAME=VALUE");
  SetEnvironmentVariableW(Wide(arg.substr(0, equals)).c_str(), Wide(arg.substr(equals + 1)).c_str());
}

void Cd(Driver& d, const std::string& arg) {
  NeedArgument(arg, "cd");
  d.workDir = Wide(arg);
}

void Timeout(Driver& d, const std::string& arg) {
  const long seconds = ParseNumber(arg, "timeout");
  if (seconds <= 0) Fail("timeout needs a number of seconds above 0");
  d.timeoutMs = static_cast<DWORD>(seconds) * 1000;
}

void Deadline(Driver& d, const std::string& arg) {
  const long seconds = ParseNumber(arg, "deadline");
  if (seconds <= 0) Fail("deadline needs a number of seconds above 0");
  d.deadline = d.start + static_cast<ULONGLONG>(seconds) * 1000;
}

void Show(Driver& d, const std::string& arg) {
  const std::pair<const char*, int> states[] = {
      {"hide", SW_HIDE}, {"minimized", SW_SHOWMINNOACTIVE}, {"normal", SW_SHOWNORMAL}};
  for (const auto& [name, state] : states)
    if (arg == name) {
      d.showState = state;
      return;
    }
  Fail("show takes hide, minimized or normal");
}

void Start(Driver& d, const std::string& arg) {
  DWORD pid = 0;
  d.process = StartProcess(d, arg, &pid);
  d.pid = pid;
  d.box = nullptr;
  Say("started");
}

// A console program run to its end; the started GUI program stays the one the commands watch.
void Run(Driver& d, const std::string& arg) {
  DWORD pid = 0;
  Handle process = StartProcess(d, arg, &pid);
  const DWORD budget = WaitBudget(d);
  if (WaitForSingleObject(process.get(), budget) != WAIT_OBJECT_0)
    Fail("\"" + arg + "\" did not end within " + std::to_string(budget) + " ms");
  Say("exit " + std::to_string(ProcessExitCode(process.get())));
}

void Window(Driver& d, const std::string& arg) {
  NeedProcess(d);
  // Later commands act on the window of this class.
  d.mainClass = arg.empty() ? DefaultMainClass : arg;
  HWND window = nullptr;
  WaitFor(d, "a visible window of class \"" + d.mainClass + "\"", true,
          [&] { return (window = FindTopLevel(d, d.mainClass, true)) != nullptr; });
  Say("window " + CaptionOf(window));
}

void Main(Driver& d, const std::string& arg) {
  NoArgument(arg, "main");
  NeedProcess(d);
  HWND main = FindTopLevel(d, d.mainClass, false);
  Say(std::string("main ") + (!main                    ? "none"
                              : !IsWindowVisible(main) ? "hidden"
                              : IsIconic(main)         ? "minimized"
                                                       : "visible"));
}

void Box(Driver& d, const std::string& arg) {
  NeedProcess(d);
  HWND box = nullptr;
  WaitFor(d, "a box \"" + arg + "\"", true,
          [&] { return (box = FindTopLevel(d, DialogClass, true, &arg)) != nullptr; });
  d.box = box;
  Say("box " + CaptionOf(box));
  constexpr int MessageTextId = 0xFFFF;
  // A dialog without a message (the open-file dialog) shows its caption alone.
  if (HWND text = GetDlgItem(box, MessageTextId)) SayLines(SplitLines(TextOf(d, text)));
}

struct ButtonName {
  const char* name;
  int id;
};
const ButtonName BoxButtons[] = {{"yes", IDYES}, {"no", IDNO}, {"ok", IDOK}, {"cancel", IDCANCEL}};

// Answers as a click on the button would: the box's own handler ends the dialog.
void PressDialogButton(HWND dialog, int id) {
  Post(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void Press(Driver& d, const std::string& arg) {
  if (!d.box || IsGone(d, d.box)) Fail("no box to press a button on (the box command finds one)");
  for (const ButtonName& button : BoxButtons) {
    if (arg != button.name) continue;
    if (!GetDlgItem(d.box, button.id)) Fail("the box has no " + arg + " button");
    PressDialogButton(d.box, button.id);
    const HWND box = d.box;
    WaitFor(d, "the box to close after " + arg, false, [&] { return IsGone(d, box); });
    d.box = nullptr;
    Say("pressed " + arg);
    return;
  }
  Fail("press takes yes, no, ok or cancel, not \"" + arg + "\"");
}

void NoBox(Driver& d, const std::string& arg) {
  NoArgument(arg, "nobox");
  NeedProcess(d);
  if (HWND box = FindTopLevel(d, DialogClass, true)) Fail("a box is open: \"" + CaptionOf(box) + "\"");
  Say("no box");
}

void Lines(Driver& d, const std::string& arg) {
  NoArgument(arg, "lines");
  const std::vector<std::string> lines = ListLines(d);
  Say("lines " + std::to_string(lines.size()));
  SayLines(lines);
}

void WaitLine(Driver& d, const std::string& arg) {
  WaitFor(d, "the line \"" + arg + "\"", true, [&] {
    for (const std::string& line : ListLines(d))
      if (line == arg) return true;
    return false;
  });
  Say("line " + arg);
}

void Text(Driver& d, const std::string& arg) {
  const std::string text = TextOf(d, FindControl(d, arg));
  if (arg == "creator") {
    Say("text creator:");
    SayLines(SplitLines(text));
  } else {
    Say("text " + arg + ": " + text);
  }
}

void State(Driver& d, const std::string& arg) {
  NoArgument(arg, "state");
  std::string line = "state";
  for (const char* name : {"apply", "browse", "target"}) {
    HWND control = FindControl(d, name);
    line += std::string(" ") + name + "=" + (IsWindowVisible(control) ? "shown" : "hidden") + "," +
            (IsWindowEnabled(control) ? "enabled" : "disabled");
  }
  Say(line);
}

void WaitHidden(Driver& d, const std::string& arg) {
  HWND control = FindControl(d, arg);
  WaitFor(d, arg + " to be hidden", true, [&] { return !IsWindowVisible(control); });
  Say("hidden " + arg);
}

// Posted, not sent: a click that opens a modal box would block a sender until the box closes.
void Click(Driver& d, const std::string& arg) {
  if (!ControlNamed(arg).isButton) Fail(arg + " is not a button");
  Post(FindControl(d, arg), BM_CLICK, 0, 0);
  Say("clicked " + arg);
}

// Done when the box holds the text with the caret after it. The caret is put at the start first,
// by a sent message that is handled before the posted keys: so a box that held the text already
// does not pass for done while the keys are still queued.
void Type(Driver& d, const std::string& arg) {
  HWND target = FindControl(d, "target");
  Send(d, target, EM_SETSEL, 0, 0);
  Post(target, EM_SETSEL, 0, -1);
  // UTF-16 units, as a keyboard gives them to a Unicode window.
  const std::wstring typed = Wide(arg);
  for (const wchar_t c : typed) Post(target, WM_CHAR, c, 1);
  // Typing nothing over a selection is a backspace.
  if (arg.empty()) Post(target, WM_CHAR, VK_BACK, 1);
  const auto end = static_cast<WORD>(typed.size());
  const LRESULT caretAtEnd = MAKELONG(end, end);
  WaitFor(d, "the target box to read \"" + arg + "\"", true,
          [&] { return TextOf(d, target) == arg && Send(d, target, EM_GETSEL, 0, 0) == caretAtEnd; });
  Say("typed " + arg);
}

void Alt(Driver& d, const std::string& arg) {
  if (arg.size() != 1) Fail("alt takes one character");
  constexpr LPARAM AltDown = 1 << 29;  // the context code of a key pressed with Alt
  Post(MainWindow(d), WM_SYSCHAR, static_cast<unsigned char>(arg[0]), AltDown | 1);
  Say("alt " + arg);
}

void Close(Driver& d, const std::string& arg) {
  NoArgument(arg, "close");
  Post(MainWindow(d), WM_CLOSE, 0, 0);
  Say("close");
}

void ClickAt(Driver& d, const std::string& arg) {
  const std::string::size_type space = arg.find(' ');
  if (space == std::string::npos) Fail("click-at needs X Y");
  const long x = ParseNumber(arg.substr(0, space), "click-at X");
  const long y = ParseNumber(arg.substr(space + 1), "click-at Y");
  HWND main = MainWindow(d);
  const LPARAM point = MAKELPARAM(x, y);
  Post(main, WM_LBUTTONDOWN, MK_LBUTTON, point);
  Post(main, WM_LBUTTONUP, 0, point);
  Say("click-at " + std::to_string(x) + " " + std::to_string(y));
}

// The file name box of an open-file dialog: a combo box in the Explorer-style dialog, an edit in
// the old style.
HWND FileNameBox(HWND dialog) {
  for (int id : {0x47C, 0x480})
    for (HWND child : Descendants(dialog))
      if (GetDlgCtrlID(child) == id) return child;
  return nullptr;
}

// The program's open-file dialog, whatever its title (`box TITLE` checks that).
void Open(Driver& d, const std::string& arg) {
  NeedArgument(arg, "open");
  NeedProcess(d);
  HWND dialog = nullptr, name = nullptr;
  WaitFor(d, "the open-file dialog", true, [&] {
    for (HWND window : TopLevelWindows(d))
      if (lstrcmpiA(ClassOf(window).c_str(), DialogClass) == 0 && IsWindowVisible(window) &&
          (name = FileNameBox(window)) != nullptr)
        return (dialog = window) != nullptr;
    return false;
  });
  const std::wstring path = Wide(arg);
  Send(d, name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  PressDialogButton(dialog, IDOK);
  WaitFor(d, "the open-file dialog to close", false, [&] { return IsGone(d, dialog); });
  Say("opened " + arg);
}

void Gone(Driver& d, const std::string& arg) {
  NoArgument(arg, "gone");
  NeedProcess(d);
  WaitFor(d, "the main window to go", false, [&] { return !FindTopLevel(d, d.mainClass, false); });
  Say("gone");
}

void WaitExit(Driver& d, const std::string& arg) {
  NoArgument(arg, "wait-exit");
  NeedProcess(d);
  const DWORD budget = WaitBudget(d);
  if (WaitForSingleObject(d.process.get(), budget) != WAIT_OBJECT_0)
    Fail("the program did not end within " + std::to_string(budget) + " ms");
  Say("exit " + std::to_string(ProcessExitCode(d.process.get())));
}

void SleepMs(Driver& d, const std::string& arg) {
  const long ms = ParseNumber(arg, "sleep");
  if (ms < 0) Fail("sleep needs milliseconds");
  if (GetTickCount64() + static_cast<ULONGLONG>(ms) > d.deadline)
    Fail("sleep would pass the driver's deadline");
  Sleep(static_cast<DWORD>(ms));
}

// Parallel drivers share one display on which the windows of their programs open at the same
// place, and the display keeps no pixels of a covered window: they read black. So for the capture
// the window is moved where none opens, by one driver at a time, and captured until two captures
// agree.
void Screenshot(Driver& d, const std::string& arg) {
  NeedArgument(arg, "screenshot");
  HWND main = MainWindow(d);
  if (!IsWindowVisible(main)) Fail("the main window is hidden");
  const ScreenshotTurn turn(d);
  const WindowInCaptureSpot moved(d, main);
  RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  Settle(d, main);
  int width = 0, height = 0;
  std::vector<uint8_t> rows = CaptureRows(main, &width, &height);
  WaitFor(d, "two screenshots that agree", true, [&] {
    Sleep(100);
    std::vector<uint8_t> again = CaptureRows(main, &width, &height);
    std::swap(rows, again);
    return rows == again;
  });
  const std::vector<uint8_t> png = EncodePng(width, height, rows);
  std::ofstream file(Wide(arg).c_str(), std::ios::binary);
  file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!file.flush()) Fail("cannot write " + arg);
  Say("screenshot " + arg);
}

struct Command {
  const char* name;
  void (*run)(Driver&, const std::string& arg);
};

const Command Commands[] = {
    {"env", Env},
    {"cd", Cd},
    {"show", Show},
    {"timeout", Timeout},
    {"deadline", Deadline},
    {"start", Start},
    {"run", Run},
    {"window", Window},
    {"main", Main},
    {"box", Box},
    {"press", Press},
    {"nobox", NoBox},
    {"lines", Lines},
    {"wait-line", WaitLine},
    {"text", Text},
    {"state", State},
    {"click", Click},
    {"type", Type},
    {"alt", Alt},
    {"close", Close},
    {"click-at", ClickAt},
    {"open", Open},
    {"gone", Gone},
    {"wait-exit", WaitExit},
    {"sleep", SleepMs},
    {"screenshot", Screenshot},
    {"wait-hidden", WaitHidden},
};

// The command is the first word; its argument the rest of the line after one space, verbatim.
void Execute(Driver& d, const std::string& line) {
  const std::string::size_type space = line.find(' ');
  const std::string name = line.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  for (const Command& command : Commands)
    if (name == command.name) {
      WaitBudget(d);  // fails once the deadline has passed
      command.run(d, arg);
      return;
    }
  Fail("unknown command \"" + name + "\"");
}

}  // namespace

int main() {
  // Lines end in LF alone, as the scripts that compare transcripts expect.
  _setmode(_fileno(stdout), _O_BINARY);
  Driver driver;
  std::string line;
  int number = 0;
  try {
    while (std::getline(std::cin, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      Execute(driver, line);
    }
  } catch (const StepFailed& failure) {
    Say("FAIL: " + failure.what + " (line " + std::to_string(number) + ": " + line + ")");
    if (driver.job) TerminateJobObject(driver.job.get(), 1);
    return 1;
  }
  if (driver.job) TerminateJobObject(driver.job.get(), 0);
  return 0;
}
