// vemtra-apply: the console applier.
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console_applier.h"
#include "platform/command_line.h"
#include "platform/file_system.h"

#ifndef _WIN32
// vemtra-make takes as --stub only a program that carries this section
// (builder/make/stub_identity.h); the Windows appliers are known by their
// version information.
[[gnu::used, gnu::retain, gnu::section(".vemtra_applier")]] static const char ApplierMark[] = "vemtra-apply";
#endif

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  using vemtra::platform::OutputStream;
  vemtra::ui::StandardInput in;
  vemtra::ui::StandardSink out(OutputStream::StandardOutput), err(OutputStream::StandardError);
  const vemtra::ConsoleStreams streams{in, out, err,
                                       vemtra::platform::IsTerminal(OutputStream::StandardOutput)};
#ifdef _WIN32
  // Paths in UTF-8, so that a target or a container's name carries every
  // character, whatever the system's code page (a classic container's names
  // are turned into it as they are read).
  vemtra::platform::UsePathEncoding(vemtra::platform::PathEncoding::Utf8);
  // The line as it was given, in the applier's grammar, not as the C runtime
  // splits it (it would split at tabs and take a backslash before a quote
  // as an escape), in the code page of the paths it names.
  return vemtra::ConsoleApplierMain(vemtra::platform::CommandLine(), streams);
#else
  // The shell has split the line already; each argument is quoted back.
  const std::vector<std::string> args(argv, argv + argc);
  return vemtra::ConsoleApplierMain(vemtra::CommandLineOf(args), streams);
#endif
}
