// The whole command line, for the appliers' own grammar.
#include "platform/command_line.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace vemtra::platform {

std::string CommandLine() { return win32::Narrowed(::GetCommandLineW(), win32::NarrowCodePage()); }

}  // namespace vemtra::platform
