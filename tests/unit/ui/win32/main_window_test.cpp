// The real window in this process (under Wine with a display): its controls
// as created, what its messages do in each busy state, and the Screen
// operations on its controls.
#include "ui/win32/main_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"
#include "ui/controls.h"

namespace vemtra::ui::win32 {
namespace {

// What the Apply action started, for the tests' starter.
std::vector<std::string> startedTargets;
// Stores a copy of the path, so tests can check both how many runs began and with which target.
void RecordRun(PatchRun& run) { startedTargets.push_back(run.TargetPath); }

struct MainWindowTest : ::testing::Test {
  PatchRun run;
  MainWindow window{run, RecordRun, "https://maker.example"};
  HWND main = nullptr;

  void SetUp() override {
    // The list is global and outlives the fixture; entries of an earlier test would break the
    // checks that nothing was started.
    startedTargets.clear();
    run.Screen = &window;
    ASSERT_TRUE(window.RegisterWindowClass());
    ASSERT_TRUE(window.Create());
    main = OwnWindow();
    ASSERT_NE(main, nullptr);
  }
  // A quit message belongs to the thread, not to a window, and the tests share one thread: left in
  // the queue, it could end the message loop of a later test.
  void TearDown() override {
    window.UnregisterWindowClass();
    window.PumpMessages();  // the quit message of the destroyed window
  }

  // The window of this thread: other test programs may show theirs on the
  // same display.
  static HWND OwnWindow() {
    HWND found = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), FindMainWindow, reinterpret_cast<LPARAM>(&found));
    return found;
  }
  static BOOL CALLBACK FindMainWindow(HWND h, LPARAM found) {
    wchar_t name[32] = {};
    ::GetClassNameW(h, name, 32);
    if (std::wstring(name) != WindowClassName) return TRUE;
    *reinterpret_cast<HWND*>(found) = h;
    return FALSE;
  }
  HWND Child(const char* className, const char* text) const {
    return ::FindWindowExA(main, nullptr, className, text);
  }
  HWND TargetBox() const { return Child("EDIT", nullptr); }  // created before the creator box
  RECT ClientRectOf(HWND child) const {
    RECT r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(HWND_DESKTOP, main, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  void Post(UINT message, WPARAM wParam, LPARAM lParam) {
    ::PostMessageA(main, message, wParam, lParam);
    window.PumpMessages();
  }
  void Click(HWND button) { Post(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(button)); }
  void AltKey(char c) { Post(WM_SYSCHAR, static_cast<unsigned char>(c), 1 | (1 << 29)); }
};

TEST_F(MainWindowTest, ControlsHaveTheirPlacesStylesAndFonts) {
  char caption[128] = {};
  ::GetWindowTextA(main, caption, sizeof caption);
  EXPECT_STREQ(caption, "Patch application using Korvel technology (https://maker.example)");
  RECT outer;
  ::GetWindowRect(main, &outer);
  EXPECT_EQ(outer.right - outer.left, 600);
  EXPECT_EQ(outer.bottom - outer.top, 405);
  EXPECT_FALSE(::IsWindowVisible(main)) << "shown only once the container is checked";

  const HDC screen = ::GetDC(nullptr);
  SIZE label{};
  ::GetTextExtentPoint32A(screen, "Apply To:", 9, &label);
  ::ReleaseDC(nullptr, screen);

  const HWND exitButton = Child("BUTTON", "&Exit");
  const HWND applyButton = Child("BUTTON", "&Apply");
  const HWND browseButton = Child("BUTTON", "&Browse");
  const HWND creator = ::FindWindowExA(main, TargetBox(), "EDIT", nullptr);
  const HWND list = Child("LISTBOX", nullptr);
  const struct {
    const char* name;
    HWND control;
    RECT place;
  } controls[] = {
      {"exit", exitButton, {519, 342, 584, 367}},     {"apply", applyButton, {449, 342, 514, 367}},
      {"browse", browseButton, {519, 160, 584, 185}}, {"target", TargetBox(), {label.cx + 25, 160, 500, 185}},
      {"creator", creator, {10, 25, 585, 150}},
  };
  for (const auto& c : controls) {
    ASSERT_NE(c.control, nullptr) << c.name;
    const RECT r = ClientRectOf(c.control);
    EXPECT_EQ(r.left, c.place.left) << c.name;
    EXPECT_EQ(r.top, c.place.top) << c.name;
    EXPECT_EQ(r.right, c.place.right) << c.name;
    EXPECT_EQ(r.bottom, c.place.bottom) << c.name;
  }
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ClientRectOf(list).left, 9);
  EXPECT_EQ(ClientRectOf(list).top, 215);

  // Whole styles: a bit too many is a fault as much as one missing. The
  // system adds WS_CLIPSIBLINGS and WS_EX_WINDOWEDGE to the framed window,
  // and shows a scroll bar's bit only while the bar is shown.
  constexpr LONG child = WS_CHILD | WS_VISIBLE;
  const struct {
    const char* name;
    HWND window;
    LONG style, exStyle;
  } styles[] = {
      {"window", main, WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU, WS_EX_WINDOWEDGE},
      {"exit", exitButton, child | BS_PUSHBUTTON | BS_CENTER, 0},
      {"apply", applyButton, child | BS_PUSHBUTTON | BS_CENTER, 0},
      {"browse", browseButton, child | BS_PUSHBUTTON | BS_CENTER, 0},
      // No ES_AUTOHSCROLL: typing stops at the box's right edge.
      {"target", TargetBox(), child | ES_LEFT, WS_EX_CLIENTEDGE},
      {"creator", creator, child | ES_MULTILINE | ES_READONLY | WS_VSCROLL, WS_EX_CLIENTEDGE},
      // No LBS_SORT: lines keep their order; LBS_NOSEL: none is selected.
      {"list", list, child | LBS_NOSEL, WS_EX_CLIENTEDGE},
  };
  for (const auto& w : styles) {
    ASSERT_NE(w.window, nullptr) << w.name;
    EXPECT_EQ(::GetWindowLongA(w.window, GWL_STYLE), w.style) << w.name;
    EXPECT_EQ(::GetWindowLongA(w.window, GWL_EXSTYLE), w.exStyle) << w.name;
  }
  // More lines than the list holds, wider than it: both scroll bars show.
  for (int i = 0; i < 20; ++i) window.AddLine("line " + std::to_string(i));
  ::SendMessageA(list, LB_SETHORIZONTALEXTENT, 2000, 0);
  EXPECT_EQ(::GetWindowLongA(list, GWL_STYLE), child | LBS_NOSEL | WS_VSCROLL | WS_HSCROLL);

  EXPECT_EQ(reinterpret_cast<HGDIOBJ>(::SendMessageA(creator, WM_GETFONT, 0, 0)),
            ::GetStockObject(ANSI_FIXED_FONT));
  EXPECT_EQ(::SendMessageA(exitButton, WM_GETFONT, 0, 0), 0) << "the system's default font";
}

TEST_F(MainWindowTest, AltKeysAndButtonsActOnlyWhenIdle) {
  const HWND apply = Child("BUTTON", "&Apply");
  AltKey('a');
  EXPECT_TRUE(startedTargets.empty()) << "an empty target box starts nothing";

  SetControlText(run, Control::TargetBox, "C:\\Game");
  AltKey('A');
  AltKey('x');
  EXPECT_TRUE(startedTargets.empty()) << "only the lower-case letters count";
  // Set directly, without SetBusyState, so the flag alone has to hold the actions back.
  run.Busy = BusyState::Working;
  AltKey('a');
  Click(apply);
  AltKey('e');
  EXPECT_TRUE(startedTargets.empty());
  EXPECT_TRUE(::IsWindow(main)) << "no exit while a run works";

  run.Busy = BusyState::Idle;
  AltKey('a');
  Click(apply);
  // One entry comes from the key and one from the click; a third would mean that an attempt made
  // while Working was kept for later.
  EXPECT_EQ(startedTargets, (std::vector<std::string>{"C:\\Game", "C:\\Game"}));
  EXPECT_EQ(run.TargetPath, "C:\\Game");

  AltKey('e');
  EXPECT_FALSE(::IsWindow(main)) << "Alt+E is the Exit button";
  EXPECT_EQ(window.RunMessageLoop(), 0);
}

TEST_F(MainWindowTest, CloseWhenIdleDestroysTheWindow) {
  Post(WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindow(main));
  // The window is gone before the loop starts, so only the quit left by its closing can end this
  // call.
  EXPECT_EQ(window.RunMessageLoop(), 0);
}

// An Exit click that waits in the queue when a run ends is handled by the
// pumping of the run's last busy-state change; the quit message that the
// closing window posts is taken out of the queue there and must still end
// the message loop.
void RunThatEndsWithAnExitClickWaiting(PatchRun& run) {
  // Must come before the post: a click handled while Working would not exit.
  SetBusyState(run, BusyState::Working);
  const HWND main = MainWindowTest::OwnWindow();
  ::PostMessageA(main, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::FindWindowExA(main, nullptr, "BUTTON", "&Exit")));
  SetBusyState(run, BusyState::Idle);
}

TEST(MainWindowQuitTest, QuitTakenOutDuringARunEndsTheLoop) {
  PatchRun run;
  MainWindow window(run, RunThatEndsWithAnExitClickWaiting, "https://maker.example");
  run.Screen = &window;
  ASSERT_TRUE(window.RegisterWindowClass());
  ASSERT_TRUE(window.Create());
  const HWND main = MainWindowTest::OwnWindow();
  // With an empty target box the Apply click would start nothing.
  SetControlText(run, Control::TargetBox, "C:\\Game");
  ::PostMessageA(main, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::FindWindowExA(main, nullptr, "BUTTON", "&Apply")));
  // The Apply click runs the whole starter inside this call, the waiting Exit click included, so
  // the window is already gone when it returns.
  window.PumpMessages();
  EXPECT_FALSE(::IsWindow(main));
  // Were the window's quit message lost, the loop would read this one.
  ::PostQuitMessage(7);
  EXPECT_EQ(window.RunMessageLoop(), 0);
  window.UnregisterWindowClass();
  window.PumpMessages();
}

// Counts the output list's repaints.
int listPaints = 0;
WNDPROC listProc = nullptr;
LRESULT CALLBACK CountingListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) ++listPaints;
  return ::CallWindowProcA(listProc, list, message, wParam, lParam);
}

TEST_F(MainWindowTest, ARunsLinesAreShownInBatchesTheNewestInView) {
  const HWND list = Child("LISTBOX", nullptr);
  window.ShowNormal();
  listProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingListProc)));
  listPaints = 0;
  constexpr int Lines = 300;
  SetBusyState(run, BusyState::Working);
  const ULONGLONG start = ::GetTickCount64();
  for (int i = 0; i < Lines; ++i) {
    window.AddLine("line " + std::to_string(i));
    window.ScrollTo(i);
    window.KeepResponsive();
    ASSERT_EQ(::SendMessageA(list, LB_GETCOUNT, 0, 0), i + 1) << "the list holds every line at once";
  }
  const auto batches = static_cast<int>((::GetTickCount64() - start) / ShowIntervalMs) + 1;
  EXPECT_LE(listPaints, batches) << "a repaint per batch of lines, not per line";

  // A line after a pause (a file that took long) is shown at once.
  ::Sleep(static_cast<DWORD>(ShowIntervalMs) + 20);
  const int paints = listPaints;
  window.AddLine("after a pause");
  window.ScrollTo(Lines);
  window.KeepResponsive();
  EXPECT_EQ(listPaints, paints + 1);

  // The end of the run shows the last lines, the newest in view.
  window.AddLine("the last line");
  window.ScrollTo(Lines + 1);
  SetBusyState(run, BusyState::Idle);
  window.PumpMessages();
  EXPECT_EQ(::SendMessageA(list, LB_GETCOUNT, 0, 0), Lines + 2);
  RECT area;
  ::GetClientRect(list, &area);
  const auto shown = static_cast<int>(area.bottom / ::SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
  const auto top = static_cast<int>(::SendMessageA(list, LB_GETTOPINDEX, 0, 0));
  EXPECT_GT(top + shown, Lines + 1) << "the last line is in view";
  EXPECT_FALSE(::GetUpdateRect(list, nullptr, FALSE)) << "and painted";
  EXPECT_TRUE(::IsWindowVisible(list));
  const int idlePaints = listPaints;
  window.AddLine("a line outside a run");
  window.ScrollTo(Lines + 2);
  window.PumpMessages();
  EXPECT_EQ(listPaints, idlePaints + 1) << "outside a run every change is shown";
}

TEST_F(MainWindowTest, ScreenOperationsReachTheControls) {
  const HWND list = Child("LISTBOX", nullptr);
  const auto lineCount = [&] { return ::SendMessageA(list, LB_GETCOUNT, 0, 0); };
  const auto line = [&](int i) {
    // LB_GETTEXT takes no buffer size, so the lines read here must stay shorter than 64 bytes.
    char text[64] = {};
    ::SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
    return std::string(text);
  };
  window.AddLine("first");
  window.AddLine("second");
  window.AddLine("");
  // Indexes start at 0: "second" goes and the empty line moves up from 2 to 1.
  window.DeleteLine(1);
  ASSERT_EQ(lineCount(), 2);
  EXPECT_EQ(line(0), "first");
  EXPECT_EQ(line(1), "");
  // Makes 32 lines with the two left. A list does not scroll past its last full page, so enough
  // lines must follow number 12 for it to reach the top.
  for (int i = 0; i < 30; ++i) window.AddLine("line " + std::to_string(i));
  window.ScrollTo(12);
  EXPECT_EQ(::SendMessageA(list, LB_GETTOPINDEX, 0, 0), 12);
  window.ClearLines();
  EXPECT_EQ(lineCount(), 0);

  SetControlText(run, Control::TargetBox, std::string(1200, 'x'));
  EXPECT_EQ(GetControlText(run, Control::TargetBox), std::string(997, 'x'));
  window.SetVisible(Control::ApplyButton, false);
  window.SetEnabled(Control::BrowseButton, false);
  EXPECT_FALSE(::IsWindowVisible(Child("BUTTON", "&Apply")));
  EXPECT_FALSE(::IsWindowEnabled(Child("BUTTON", "&Browse")));

  ShowCreatorInfo(run, "line one\x01line two");
  char creator[64] = {};
  ::GetWindowTextA(::FindWindowExA(main, TargetBox(), "EDIT", nullptr), creator, sizeof creator);
  EXPECT_STREQ(creator, "line one\r\r\nline two");

  ::DestroyWindow(main);
  window.AddLine("after");
  window.SetText(Control::TargetBox, "after");
  EXPECT_EQ(window.GetText(Control::TargetBox, 997), "") << "a destroyed control takes and gives nothing";
}

// The texts as the user reads them, whatever the paths' code page: the ANSI
// one (1252 in the prefix) or UTF-8, which carries names that code page lacks.
TEST_F(MainWindowTest, NamesShowAsTheFileSystemHasThem) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 1252";
  const HWND list = Child("LISTBOX", nullptr);
  const auto shown = [](HWND control) {
    wchar_t text[128] = {};
    ::SendMessageW(control, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text));
    return std::wstring(text);
  };
  const auto lastLine = [&] {
    wchar_t text[128] = {};
    ::SendMessageW(list, LB_GETTEXT, ::SendMessageW(list, LB_GETCOUNT, 0, 0) - 1,
                   reinterpret_cast<LPARAM>(text));
    return std::wstring(text);
  };
  struct Case {
    const char* name;
    platform::PathEncoding encoding;
    std::string text;
    std::wstring shown;
  };
  const Case cases[] = {
      {"ANSI", platform::PathEncoding::SystemCodePage,
       "C:\\caf\xE9\\\xDC"
       "bersicht.txt",
       L"C:\\caf\u00E9\\\u00DC"
       L"bersicht.txt"},
      {"UTF-8", platform::PathEncoding::Utf8,
       "C:\\\xD0\xA1\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBA\xD0\xB0\\\xE3\x83\x98.txt",
       L"C:\\\u0421\u043F\u0440\u0430\u0432\u043A\u0430\\\u30D8.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UsePathEncoding(c.encoding);
    SetControlText(run, Control::TargetBox, c.text);
    EXPECT_EQ(shown(TargetBox()), c.shown);
    EXPECT_EQ(GetControlText(run, Control::TargetBox), c.text) << "the box gives the text back";
    window.AddLine("Patching file \"" + c.text + "\": (ok)");
    EXPECT_EQ(lastLine(), L"Patching file \"" + c.shown + L"\": (ok)");
    // The creator text is no name: its bytes show as in the ANSI controls, in either.
    ShowCreatorInfo(run, "Caf\xE9");
    EXPECT_EQ(shown(::FindWindowExA(main, TargetBox(), "EDIT", nullptr)), L"Caf\u00E9");
    platform::UsePathEncoding(platform::PathEncoding::SystemCodePage);
  }
  // Text of an ANSI call (a system's message) shows where the paths are UTF-8 too.
  platform::UsePathEncoding(platform::PathEncoding::Utf8);
  window.AddLine("Acc\xE8s refus\xE9");
  platform::UsePathEncoding(platform::PathEncoding::SystemCodePage);
  EXPECT_EQ(lastLine(), L"Acc\u00E8s refus\u00E9");
}

// A folder typed into the target box with a character that the ANSI code page
// lacks is the target by its short form, a name every call finds.
TEST_F(MainWindowTest, ATypedFolderTheCodePageLacksIsTakenByItsShortForm) {
  const test::TempDir dir;
  const std::wstring wideDir(dir.Path().begin(), dir.Path().end());  // the temp folder is ASCII here
  const std::wstring folder = wideDir + L"\\\u0421\u043F\u0440\u0430\u0432\u043A\u0430";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ::SendMessageW(TargetBox(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  const std::string target = GetControlText(run, Control::TargetBox);
  EXPECT_EQ(target.find('?'), std::string::npos) << target;
  EXPECT_TRUE(platform::FolderExists(target)) << target;
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace vemtra::ui::win32
