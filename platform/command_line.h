// The command line a program was started with.
#pragma once

#include <string>
#include <vector>

namespace vemtra::platform {

// The arguments after the program's name, in UTF-8: on POSIX `argv` as the
// shell split it; on Windows the wide command line split by the C runtime's
// rules (CommandLineToArgvW), so that no character outside the system's
// code page is lost on the way. For a program whose text is UTF-8
// (PathEncoding::Utf8).
std::vector<std::string> ProgramArguments(int argc, char** argv);

#ifdef _WIN32
// The whole command line as it was given, in the paths' code page (the
// system's ANSI code page unless the program chose UTF-8): a character that
// page lacks becomes '?', a name no call finds, never a look-alike of it
// ("ł" as "l" would name another folder).
std::string CommandLine();
#endif

}  // namespace vemtra::platform
