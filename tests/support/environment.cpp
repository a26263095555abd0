#include "tests/support/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/file_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vemtra::test {
namespace {
#ifdef _WIN32
constexpr const char* TempVariable = "TMP";  // the first one GetTempPath reads
bool GetVariable(std::string& value) {
  char buffer[32768];
  const DWORD n = GetEnvironmentVariableA(TempVariable, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return false;
  value.assign(buffer, n);
  return true;
}
void SetVariable(const std::string* value) {
  SetEnvironmentVariableA(TempVariable, value ? value->c_str() : nullptr);
}
std::string CurrentFolder() {
  char buffer[MAX_PATH];
  const DWORD n = GetCurrentDirectoryA(MAX_PATH, buffer);
  return std::string(buffer, n < MAX_PATH ? n : 0);
}
void ChangeFolder(const std::string& folder) { SetCurrentDirectoryA(folder.c_str()); }
bool Symlink(const std::string& target, const std::string& link, bool folder) {
  constexpr DWORD AllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | AllowUnprivileged;
  return CreateSymbolicLinkA(link.c_str(), target.c_str(), flags) != 0;
}
#else
constexpr const char* TempVariable = "TMPDIR";
bool GetVariable(std::string& value) {
  const char* v = std::getenv(TempVariable);
  if (!v) return false;
  value = v;
  return true;
}
void SetVariable(const std::string* value) {
  if (value) {
    setenv(TempVariable, value->c_str(), 1);
  } else {
    unsetenv(TempVariable);
  }
}
std::string CurrentFolder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}
void ChangeFolder(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) std::abort();
}
bool Symlink(const std::string& target, const std::string& link, bool) {
  return symlink(target.c_str(), link.c_str()) == 0;
}
#endif
}  // namespace

ScopedTempEnvironment::ScopedTempEnvironment(const std::string& folder) {
  hadValue_ = GetVariable(saved_);
  SetVariable(&folder);
}

ScopedTempEnvironment::~ScopedTempEnvironment() { SetVariable(hadValue_ ? &saved_ : nullptr); }

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder) : saved_(CurrentFolder()) {
  ChangeFolder(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() { ChangeFolder(saved_); }

#ifdef _WIN32
ScopedRegistryValue::ScopedRegistryValue(const std::string& keyPath, const std::string& valueName,
                                         const std::string& data, RegistryView view)
    : keyPath_(keyPath), viewOption_(view == RegistryView::Bits32 ? "/reg:32" : "/reg:64") {
  const std::string command = "reg add \"HKLM\\" + keyPath_ + "\" /v \"" + valueName + "\" /d \"" + data +
                              "\" /f " + viewOption_ + " >NUL 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

ScopedRegistryValue::~ScopedRegistryValue() {
  const std::string command = "reg delete \"HKLM\\" + keyPath_ + "\" /f " + viewOption_ + " >NUL 2>&1";
  std::system(command.c_str());
}
#endif

bool MakeLink(const std::string& target, const std::string& link, bool toFolder) {
  // Wine's CreateSymbolicLinkA succeeds without making anything.
  return Symlink(target, link, toFolder) &&
         platform::KindOfPath(link, false) == platform::PathKind::Symlink;
}

}  // namespace vemtra::test
