#include "ui/win32/main_window.h"

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "platform/win32/wide_text.h"
#include "ui/controls.h"
#include "ui/window_layout.h"

namespace vemtra::ui::win32 {
namespace {

using platform::win32::NarrowCodePage;
using platform::win32::WideText;

constexpr COLORREF LinkColour = RGB(0, 0, 238);
constexpr const char* ApplyToLabel = "Apply To:";
constexpr int TargetNameBuffer = 250;  // the terminating zero included
// The longest text read from a control, in UTF-16 units (the core asks for 997).
constexpr int LongestControlText = 1024;

struct PaintedText {
  int left, top;
  const char* text;
};
constexpr PaintedText Labels[] = {
    {15, 164, ApplyToLabel},
    {15, 4, "Patch Creator Information:"},
    {15, 195, "Patching Messages Output:"},
    {10, 347, "Links:"},
};

// The width of `text` in the default font of a display device context. The
// window is still being created when this is needed, so the screen's context
// stands in for the window's; both have the same default font.
int TextWidth(const char* text) {
  const HDC screen = ::GetDC(nullptr);
  SIZE size{};
  ::GetTextExtentPoint32A(screen, text, static_cast<int>(std::strlen(text)), &size);
  ::ReleaseDC(nullptr, screen);
  return size.cx;
}

// By BoxIcon: None, Question, Warning, Stop.
constexpr UINT BoxIconFlags[] = {0, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONSTOP};
static_assert(std::size(BoxIconFlags) == static_cast<size_t>(BoxIcon::Stop) + 1);
UINT BoxIconFlag(BoxIcon icon) { return BoxIconFlags[static_cast<int>(icon)]; }

// Text for the controls and boxes: the run's texts are narrow, in the code
// page of the platform's paths, so a name shows as the file system has it.
WideText Wide(const std::string& text) { return WideText(text, platform::win32::CodePageOf(text)); }

int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  return ::MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), type);
}

// The system has no "start" program of its own, so the address of a help
// link is opened with the shell's open verb instead; its result is not looked
// at, as nothing about a link is reported.
void OpenAddress(const std::string& address) {
  ::ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_HIDE);
}

}  // namespace

MainWindow::MainWindow(PatchRun& run, RunStarter startRun, std::string homePage)
    : run_(run),
      startRun_(startRun),
      homePage_(std::move(homePage)),
      instance_(::GetModuleHandleA(nullptr)) {}

MainWindow::~MainWindow() {
  if (Handle(Control::MainWindow)) ::DestroyWindow(Handle(Control::MainWindow));
}

bool MainWindow::RegisterWindowClass() {
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance_;
  windowClass.hIcon = ::LoadIconW(instance_, L"PATCHICON");
  windowClass.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  windowClass.lpszClassName = WindowClassName;
  return ::RegisterClassW(&windowClass) != 0;
}

void MainWindow::UnregisterWindowClass() {
  // A class with a window left cannot be unregistered.
  if (Handle(Control::MainWindow)) ::DestroyWindow(Handle(Control::MainWindow));
  ::UnregisterClassW(WindowClassName, instance_);
}

bool MainWindow::Create() {
  const std::string caption = "Patch application using Korvel technology (" + homePage_ + ")";
  const Point origin =
      CentredWindowOrigin(::GetSystemMetrics(SM_CXFULLSCREEN), ::GetSystemMetrics(SM_CYFULLSCREEN));
  // The window procedure takes the object from the creation parameter.
  return ::CreateWindowExW(0, WindowClassName, Wide(caption).c_str(), WS_CAPTION | WS_SYSMENU, origin.x,
                           origin.y, WindowWidth, WindowHeight, nullptr, nullptr, instance_, this) != nullptr;
}

void MainWindow::ShowNormal() {
  const HWND window = Handle(Control::MainWindow);
  // The process's first ShowWindow takes the show state its starter asked
  // for (minimised, hidden) in place of ours; the second one is obeyed.
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::UpdateWindow(window);
}

int MainWindow::RunMessageLoop() {
  MSG message;
  while (!quitCode_) {
    // A run that ended inside a message's handling leaves its last lines unshown.
    ShowLines();
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got < 0) return 0;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return *quitCode_;
}

void MainWindow::KeepResponsive() {
  if (::GetTickCount64() - shownAt_ >= ShowIntervalMs) PumpMessages();
}

void MainWindow::PumpMessages() {
  shownAt_ = ::GetTickCount64();
  ShowLines();
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Taken out of the queue inside a run: kept for the message loop.
      quitCode_ = static_cast<int>(message.wParam);
      continue;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->Handle(Control::MainWindow) = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: OnCreate(); return 0;
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_PAINT: OnPaint(); return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_SETCURSOR: OnSetCursor(); return 0;
    case WM_SYSCHAR: OnSysChar(wParam); return 0;
    case WM_COMMAND: OnCommand(reinterpret_cast<HWND>(lParam)); return 0;
    case WM_LBUTTONDOWN: OnLeftButtonDown(lParam); return 0;
    default: return ::DefWindowProcW(Handle(Control::MainWindow), message, wParam, lParam);
  }
}

void MainWindow::OnCreate() {
  struct ChildSpec {
    Control control;
    const wchar_t* className;
    const wchar_t* text;
    DWORD exStyle, style;
    int left, top, width, height;
  };
  const int labelWidth = TextWidth(ApplyToLabel);
  const DWORD button = BS_PUSHBUTTON | BS_CENTER;
  const ChildSpec children[] = {
      {Control::CancelButton, L"BUTTON", L"&Cancel", 0, button, 519, 342, 65, 25},
      {Control::ApplyButton, L"BUTTON", L"&Apply", 0, button, 449, 342, 65, 25},
      {Control::BrowseButton, L"BUTTON", L"&Browse", 0, button, 519, 160, 65, 25},
      // No ES_AUTOHSCROLL: typing stops at the right edge, and a longer text
      // set by the program shows cut.
      {Control::TargetBox, L"EDIT", L"", WS_EX_CLIENTEDGE, 0, labelWidth + 25, 160, 475 - labelWidth, 25},
      {Control::CreatorInfoBox, L"EDIT", L"", WS_EX_CLIENTEDGE, ES_MULTILINE | ES_READONLY | WS_VSCROLL, 10,
       25, 575, 125},
      {Control::OutputList, L"LISTBOX", L"", WS_EX_CLIENTEDGE, LBS_NOSEL | WS_VSCROLL | WS_HSCROLL, 9, 215,
       575, 125},
  };
  // Unicode controls: they show every character of a UTF-8 name, those the ANSI code page lacks too.
  for (const ChildSpec& child : children) {
    Handle(child.control) = ::CreateWindowExW(
        child.exStyle, child.className, child.text, WS_CHILD | WS_VISIBLE | child.style, child.left,
        child.top, child.width, child.height, Handle(Control::MainWindow), nullptr, instance_, nullptr);
  }
  ::SendMessageW(Handle(Control::CreatorInfoBox), WM_SETFONT,
                 reinterpret_cast<WPARAM>(::GetStockObject(ANSI_FIXED_FONT)), TRUE);
  SetBusyState(run_, BusyState::Idle);
}

void MainWindow::OnDestroy() {
  // The controls go with the window: later texts and states are dropped.
  handles_.fill(nullptr);
  ::PostQuitMessage(0);
}

void MainWindow::OnPaint() {
  const HWND window = Handle(Control::MainWindow);
  PAINTSTRUCT paint;
  const HDC dc = ::BeginPaint(window, &paint);
  // The class has no background brush: the window fills its own.
  if (paint.fErase) ::FillRect(dc, &paint.rcPaint, ::GetSysColorBrush(COLOR_BTNFACE));
  ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
  ::SetBkMode(dc, TRANSPARENT);
  for (const PaintedText& label : Labels)
    ::TextOutA(dc, label.left, label.top, label.text, static_cast<int>(std::strlen(label.text)));
  ::SetTextColor(dc, LinkColour);
  for (const HelpLink& link : HelpLinks) {
    ::TextOutA(dc, link.textLeft, LinkTop, link.text, static_cast<int>(std::strlen(link.text)));
    ::TextOutA(dc, link.textLeft, LinkTop, link.underline, static_cast<int>(std::strlen(link.underline)));
  }
  ::EndPaint(window, &paint);
}

void MainWindow::OnClose() {
  if (Idle()) {
    ::DestroyWindow(Handle(Control::MainWindow));
    return;
  }
  // A run is never cut short here: the confirmed request only stops a target
  // search, and the window closes from the idle state alone.
  if (AskYesNo("Really quit and stop ongoing process?!", "Confirm", BoxIcon::Warning))
    run_.CancelRequested = true;
}

void MainWindow::OnSetCursor() { SetCursor(Idle() ? Cursor::Arrow : Cursor::Hourglass); }

void MainWindow::OnSysChar(WPARAM character) {
  if (!Idle()) return;
  const Control button = character == 'e'   ? Control::CancelButton
                         : character == 'b' ? Control::BrowseButton
                         : character == 'a' ? Control::ApplyButton
                                            : Control::MainWindow;
  if (button == Control::MainWindow) return;
  ::SendMessageW(Handle(Control::MainWindow), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Handle(button)));
}

void MainWindow::OnCommand(HWND sender) {
  if (!sender || !Idle()) return;
  if (sender == Handle(Control::CancelButton)) {
    ::DestroyWindow(Handle(Control::MainWindow));
  } else if (sender == Handle(Control::BrowseButton)) {
    BrowseForTarget();
  } else if (sender == Handle(Control::ApplyButton)) {
    run_.TargetPath = GetControlText(run_, Control::TargetBox);
    if (!run_.TargetPath.empty()) startRun_(run_);
  }
}

void MainWindow::OnLeftButtonDown(LPARAM point) {
  const auto x = static_cast<unsigned>(LOWORD(point)), y = static_cast<unsigned>(HIWORD(point));
  for (const std::string& address : HelpLinkAddressesAt(x, y, homePage_)) OpenAddress(address);
}

void MainWindow::BrowseForTarget() {
  std::string initial = GetControlText(run_, Control::TargetBox);
  // A folder with its final backslash opens the dialog inside that folder.
  if (!initial.empty() && initial.back() == '\\') initial += '.';
  wchar_t name[TargetNameBuffer] = {};
  const WideText wideInitial = Wide(initial);
  std::wmemcpy(name, wideInitial.c_str(), std::min<size_t>(wideInitial.size(), TargetNameBuffer - 1));

  OPENFILENAMEW dialog{};
  // The original structure (76 bytes in a 32-bit program), without the fields
  // later systems added.
  dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
  dialog.hwndOwner = Handle(Control::MainWindow);
  dialog.lpstrFile = name;
  dialog.nMaxFile = TargetNameBuffer;
  dialog.lpstrTitle = L"Select target to apply patch to:";
  dialog.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  if (::GetOpenFileNameW(&dialog)) {
    // By its short form where the code page lacks a character of it.
    run_.TargetPath = platform::win32::NarrowedPath(name);
    SetControlText(run_, Control::TargetBox, run_.TargetPath);
  }
  SetBusyState(run_, BusyState::Idle);
}

void MainWindow::SetText(Control control, const std::string& text) {
  const HWND h = Handle(control);
  if (!h) return;
  // The creator text is no name: its bytes show as the ANSI controls showed them.
  const WideText wide(text, control == Control::CreatorInfoBox ? CP_ACP : platform::win32::CodePageOf(text));
  ::SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

// `maxChars` counts UTF-16 units, at most LongestControlText. The target box
// gives a path: by its short form where the code page lacks a character of it.
std::string MainWindow::GetText(Control control, int maxChars) {
  const HWND h = Handle(control);
  if (!h || maxChars <= 0) return {};
  wchar_t text[LongestControlText + 1];
  const WPARAM room = static_cast<WPARAM>(std::min(maxChars, LongestControlText)) + 1;
  const LRESULT n = ::SendMessageW(h, WM_GETTEXT, room, reinterpret_cast<LPARAM>(text));
  text[n > 0 ? static_cast<size_t>(n) : 0] = 0;
  return control == Control::TargetBox ? platform::win32::NarrowedPath(text)
                                       : platform::win32::Narrowed(text, NarrowCodePage());
}

void MainWindow::SetVisible(Control control, bool visible) {
  if (const HWND h = Handle(control)) ::ShowWindow(h, visible ? SW_SHOW : SW_HIDE);
}

void MainWindow::SetEnabled(Control control, bool enabled) {
  if (const HWND h = Handle(control)) ::EnableWindow(h, enabled);
}

HWND MainWindow::ListForChange() {
  const HWND list = Handle(Control::OutputList);
  if (list && !linesUnshown_ && !Idle()) {
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    linesUnshown_ = true;
  }
  return list;
}

void MainWindow::ShowLines() {
  const HWND list = Handle(Control::OutputList);
  if (!list || !linesUnshown_) return;
  linesUnshown_ = false;
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  if (topLine_ >= 0) ::SendMessageW(list, LB_SETTOPINDEX, topLine_, 0);
  ::InvalidateRect(list, nullptr, TRUE);
}

// The list takes every change at once, so that it always holds every line;
// during a run only its repaint waits for ShowLines.
void MainWindow::AddLine(const std::string& line) {
  if (const HWND list = ListForChange())
    ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
}

void MainWindow::DeleteLine(int index) {
  if (const HWND list = ListForChange()) ::SendMessageW(list, LB_DELETESTRING, index, 0);
}

void MainWindow::ClearLines() {
  topLine_ = -1;
  if (const HWND list = ListForChange()) ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
}

void MainWindow::ScrollTo(int index) {
  topLine_ = index;
  if (const HWND list = ListForChange()) ::SendMessageW(list, LB_SETTOPINDEX, index, 0);
}

void MainWindow::SetCursor(Cursor cursor) {
  ::SetCursor(::LoadCursorA(nullptr, cursor == Cursor::Arrow ? IDC_ARROW : IDC_WAIT));
}

void MainWindow::ShowBox(const std::string& text, const std::string& caption, BoxIcon icon) {
  ShowLines();
  ShowMessageBox(Handle(Control::MainWindow), text, caption, MB_OK | BoxIconFlag(icon));
}

bool MainWindow::AskYesNo(const std::string& text, const std::string& caption, BoxIcon icon) {
  ShowLines();
  return ShowMessageBox(Handle(Control::MainWindow), text, caption, MB_YESNO | BoxIconFlag(icon)) == IDYES;
}

}  // namespace vemtra::ui::win32
