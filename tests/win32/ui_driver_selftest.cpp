// A small window for the UI driver's own test, built like the applier's main window: child
// controls without ids, told apart by class and text, and a loop that hands Alt keys to
// IsDialogMessage.
//   Apply (or Alt+A)  adds the edit's text to the list; it is enabled only while the edit has text
//   Browse            adds the file chosen in an Open dialog as "chose <path>"
//   a click elsewhere adds "click at X,Y"
//   Exit or closing   asks "Close" (Yes/No); Yes ends the program with exit code 7
// At start the list holds the working folder and the variable VEMTRA_DRIVER_NOTE; the background
// colour comes from VEMTRA_DRIVER_BACKGROUND.
// "--exit N" ends at once with exit code N, for the driver's run command; "--print TEXT" writes
// TEXT and what its standard input holds to its standard output.
#include <windows.h>

#include <commdlg.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* ClassName = "Vemtra Driver Test";
constexpr int ExitCodeOnYes = 7;
// The background colour, which the screenshot check looks for: VEMTRA_DRIVER_BACKGROUND as six hex
// digits RRGGBB, so that a test can tell its own window from those of parallel tests.
COLORREF Background() {
  const char* text = std::getenv("VEMTRA_DRIVER_BACKGROUND");
  const unsigned long rgb = text ? std::strtoul(text, nullptr, 16) : 0x2060A0;
  return RGB(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
}

struct Controls {
  HWND apply, browse, exit, target, creator, list;
} controls;

void AddLine(const std::string& line) {
  SendMessageA(controls.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

std::string TextOf(HWND window) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

HWND Child(HWND parent, const char* className, const char* text, DWORD style, int x, int y, int w, int h) {
  HWND child = CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return child;
}

void OnCreate(HWND window) {
  controls.creator = Child(window, "EDIT", "Driver self-test\r\nsecond line",
                           WS_BORDER | ES_MULTILINE | ES_READONLY, 10, 10, 300, 40);
  controls.target = Child(window, "EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 10, 60, 300, 22);
  controls.apply =
      Child(window, "BUTTON", "&Apply", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 320, 60, 70, 24);
  controls.browse = Child(window, "BUTTON", "&Browse", WS_TABSTOP | BS_PUSHBUTTON, 320, 90, 70, 24);
  controls.exit = Child(window, "BUTTON", "&Exit", WS_TABSTOP | BS_PUSHBUTTON, 320, 120, 70, 24);
  controls.list = Child(window, "LISTBOX", "", WS_BORDER | WS_VSCROLL, 10, 90, 300, 150);
  char folder[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof folder, folder);
  AddLine(std::string("folder ") + folder);
  const char* note = std::getenv("VEMTRA_DRIVER_NOTE");
  AddLine(std::string("note ") + (note ? note : "(none)"));
}

void Browse(HWND window) {
  char file[MAX_PATH] = "";
  OPENFILENAMEA open{};
  open.lStructSize = sizeof open;
  open.hwndOwner = window;
  open.lpstrFile = file;
  open.nMaxFile = sizeof file;
  open.Flags = OFN_FILEMUSTEXIST | OFN_EXPLORER;
  if (GetOpenFileNameA(&open)) AddLine(std::string("chose ") + file);
}

// The controls have no ids: the sender is known by its handle.
void OnCommand(HWND window, HWND control, int notification) {
  if (control == controls.apply && notification == BN_CLICKED) AddLine(TextOf(controls.target));
  if (control == controls.browse && notification == BN_CLICKED) Browse(window);
  if (control == controls.exit && notification == BN_CLICKED) PostMessageA(window, WM_CLOSE, 0, 0);
  if (control == controls.target && notification == EN_CHANGE)
    EnableWindow(controls.apply, GetWindowTextLengthA(controls.target) > 0);
}

void OnClose(HWND window) {
  if (MessageBoxA(window, "Close the self-test window?\nIts list is lost.", "Close", MB_YESNO) == IDYES)
    DestroyWindow(window);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: OnCreate(window); return 0;
    case WM_COMMAND: OnCommand(window, reinterpret_cast<HWND>(lParam), HIWORD(wParam)); return 0;
    case WM_LBUTTONUP:
      AddLine("click at " + std::to_string(static_cast<short>(LOWORD(lParam))) + "," +
              std::to_string(static_cast<short>(HIWORD(lParam))));
      return 0;
    case WM_CLOSE: OnClose(window); return 0;
    case WM_DESTROY: PostQuitMessage(ExitCodeOnYes); return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Writes the text to the standard output it was given and says what its standard input holds:
// a started program must write where the driver writes, and must not read the driver's script.
int PrintAndReadInput(const char* text) {
  char input[256];
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), input, sizeof input, &got, nullptr)) got = 0;
  const std::string output = std::string(text) + "\n" +
                             (got ? "stdin holds " + std::to_string(got) + " bytes" : "stdin is empty") +
                             "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), output.data(), static_cast<DWORD>(output.size()), &written,
            nullptr);
  return written == output.size() ? 0 : 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
  if (std::strncmp(commandLine, "--exit ", 7) == 0) return std::atoi(commandLine + 7);
  if (std::strncmp(commandLine, "--print ", 8) == 0) return PrintAndReadInput(commandLine + 8);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = CreateSolidBrush(Background());
  windowClass.lpszClassName = ClassName;
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, ClassName, "Driver self-test", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                                CW_USEDEFAULT, CW_USEDEFAULT, 420, 300, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, show);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (IsDialogMessageA(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
