// vemtra-make: the patch builder.
#include <iostream>

#include "builder/make/make_cli.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/file_system.h"

int main(int argc, char** argv) {
  // Its texts are UTF-8 (the branding's, the names it carries), its paths too.
  vemtra::platform::UsePathEncoding(vemtra::platform::PathEncoding::Utf8);
  const std::vector<std::string> args = vemtra::platform::ProgramArguments(argc, argv);
  // The build defines where this program and its build's Windows appliers lie
  // (builder/make/CMakeLists.txt, cmake/windows_appliers.cmake).
  const vemtra::builder::StubPlaces stubs{vemtra::platform::ModulePath(), VEMTRA_BUILD_TREE_MAKE,
                                          VEMTRA_BUILD_TREE_WIN32_STUB, VEMTRA_BUILD_TREE_WIN64_STUB};
  const bool errIsTerminal = vemtra::platform::IsTerminal(vemtra::platform::OutputStream::StandardError);
  return vemtra::builder::MakeMain(args, {std::cout, std::cerr, errIsTerminal}, stubs);
}
