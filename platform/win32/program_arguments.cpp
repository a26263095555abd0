// The arguments split as the C runtime splits them, in UTF-8. (A file of its
// own: the appliers, which take the whole line, import no shell32 for it.)
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "platform/command_line.h"
#include "platform/win32/wide_text.h"

namespace vemtra::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Without the wide line (no memory), what the C runtime made of it.
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(win32::Narrowed(wide[i], CP_UTF8));
  ::LocalFree(wide);
  return args;
}

}  // namespace vemtra::platform
