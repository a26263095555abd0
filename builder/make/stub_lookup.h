// The appliers --stub names by a word instead of a path: "win32" and
// "win64" are the GUI appliers installed beside vemtra-make, or those of the
// build tree when vemtra-make runs from there.
#pragma once

#include <string>

namespace vemtra::builder {

// Where one vemtra-make finds the appliers the words name.
struct StubPlaces {
  std::string ProgramPath;  // the running vemtra-make; empty when unknown
  // vemtra-make in the build tree it was built in, and that build's GUI
  // appliers (<Windows build>/app/vemtra.exe; empty when it has none). A
  // Windows build gives them relative to its build tree's root
  // ("builder/make/vemtra-make.exe", "app/vemtra.exe"): the program is then
  // the build tree's when its path ends in that place.
  std::string BuildTreeProgram;
  std::string BuildTreeWin32, BuildTreeWin64;
};

// `stub` as it is unless it is "win32" or "win64" (a file of that name is
// reached as "./win32"). For those: the build tree's applier when
// ProgramPath is BuildTreeProgram (or ends in it, given relative), else vemtra-i686.exe (win32) or
// vemtra-x86_64.exe (win64) in <ProgramPath's folder>/../share/vemtra/ or,
// where that has none, in ProgramPath's folder itself. Raises a BuildError
// (bad input) naming the missing applier.
std::string ResolveStub(const std::string& stub, const StubPlaces& places);

}  // namespace vemtra::builder
