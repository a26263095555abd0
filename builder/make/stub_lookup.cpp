#include "builder/make/stub_lookup.h"

#include <optional>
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

bool IsRelative(const std::string& path) {
  return !path.empty() && path[0] != '/' && path[0] != '\\' && !(path.size() > 1 && path[1] == ':');
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `path` with "/" and "\" alike and letters in either case (the build tree
// lies on a system that may ignore case).
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool separators = (a[i] == '/' || a[i] == '\\') && (b[i] == '/' || b[i] == '\\');
    if (!separators && Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The build tree's root when the running program is the build tree's, its
// place in the tree given relative to the root (a Windows build, which
// cannot know the build tree's path as its own system spells it): the
// program's path up to that place; nullopt otherwise.
std::optional<std::string> RelativeBuildTree(const StubPlaces& places) {
  const std::string& tail = places.BuildTreeProgram;
  const std::string& program = places.ProgramPath;
  if (!IsRelative(tail) || program.size() <= tail.size()) return std::nullopt;
  const std::string root = program.substr(0, program.size() - tail.size());
  if (!SameText(program.substr(root.size()), tail) || (root.back() != '/' && root.back() != '\\'))
    return std::nullopt;
  return root;
}

// `relative` ("/" separators) below `root`, with the system's separators.
std::string Below(const std::string& root, std::string relative) {
  for (char& c : relative)
    if (c == '/') c = platform::NativeSeparator();
  return root + relative;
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
    const std::optional<std::string> relativeRoot = RelativeBuildTree(places);
    const bool inBuildTree =
        relativeRoot || (!places.BuildTreeProgram.empty() && !IsRelative(places.BuildTreeProgram) &&
                         platform::SameFileOrFolder(places.ProgramPath, places.BuildTreeProgram));
    if (inBuildTree) {
      if ((places.*applier.BuildTreePath).empty())
        RaiseMissing(applier, "this build of vemtra-make was configured without it");
      const std::string path =
          relativeRoot ? Below(*relativeRoot, places.*applier.BuildTreePath) : places.*applier.BuildTreePath;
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
