#include "builder/make/stub_lookup.h"

#include <vector>

#include "builder/build_error.h"
#include "messages/errors.h"
#include "platform/file_system.h"

namespace vemtra::builder {
namespace {

struct NamedApplier {
  const char* Word;
  const char* What;
  const char* InstalledName;
  std::string StubPlaces::*BuildTreePath;
};

constexpr NamedApplier NamedAppliers[] = {
    {"win32", "32-bit", "vemtra-i686.exe", &StubPlaces::BuildTreeWin32},
    {"win64", "64-bit", "vemtra-x86_64.exe", &StubPlaces::BuildTreeWin64},
};

// The folder that holds `path`, without a final separator; empty for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t end = path.find_last_of("/\\");
  return end == std::string::npos ? std::string() : path.substr(0, end);
}

// Where an installed applier lies: the installed layout,
// <prefix>/bin/vemtra-make beside <prefix>/share/vemtra/, or all in one
// folder (an unpacked zip). The program's path comes from the system with
// every link resolved, so the folder above bin/ is its parent in the text.
std::vector<std::string> InstalledPaths(const std::string& programPath, const char* name) {
  const std::string folder = FolderOf(programPath);
  const char separator = platform::NativeSeparator();
  return {FolderOf(folder) + separator + "share" + separator + "vemtra" + separator + name,
          folder + separator + name};
}

[[noreturn]] void RaiseMissing(const NamedApplier& applier, const std::string& where) {
  RaiseBadInput(std::string("--stub ") + applier.Word + ": the " + applier.What +
                " Windows applier is missing (" + where +
                "); give the applier's path instead, as --stub PROGRAM");
}

}  // namespace

std::string ResolveStub(const std::string& stub, const StubPlaces& places) {
  for (const NamedApplier& applier : NamedAppliers) {
    if (stub != applier.Word) continue;
    const bool inBuildTree = !places.BuildTreeProgram.empty() &&
                             platform::SameFileOrFolder(places.ProgramPath, places.BuildTreeProgram);
    if (inBuildTree) {
      const std::string& path = places.*applier.BuildTreePath;
      if (path.empty()) RaiseMissing(applier, "this build of vemtra-make was configured without it");
      if (!platform::FileExists(path)) RaiseMissing(applier, "\"" + path + "\" does not exist");
      return path;
    }
    if (places.ProgramPath.empty()) RaiseMissing(applier, "the folder of the running vemtra-make is unknown");
    const std::vector<std::string> paths = InstalledPaths(places.ProgramPath, applier.InstalledName);
    for (const std::string& path : paths)
      if (platform::FileExists(path)) return path;
    RaiseMissing(applier, "\"" + paths[0] + "\" does not exist, nor \"" + paths[1] + "\"");
  }
  return stub;
}

}  // namespace vemtra::builder
