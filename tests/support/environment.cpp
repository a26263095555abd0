#include "tests/support/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/file_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
ScopedRefusedFile::ScopedRefusedFile(const std::string& path) : path_(path) {
  const HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
  handle_ = reinterpret_cast<intptr_t>(h);
}

ScopedRefusedFile::~ScopedRefusedFile() {
  if (handle_ != reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE))
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}
#else
namespace {
__user_cap_header_struct CapabilityHeader() { return {_LINUX_CAPABILITY_VERSION_3, 0}; }
}  // namespace

ScopedPermissionsApply::ScopedPermissionsApply() {
  __user_cap_header_struct header = CapabilityHeader();
  __user_cap_data_struct data[2];
  static_assert(sizeof data == sizeof saved_);
  EXPECT_EQ(syscall(SYS_capget, &header, data), 0) << std::strerror(errno);
  std::memcpy(saved_, data, sizeof data);
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  EXPECT_EQ(syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
}

ScopedPermissionsApply::~ScopedPermissionsApply() {
  __user_cap_header_struct header = CapabilityHeader();
  syscall(SYS_capset, &header, saved_);
}

ScopedRefusedFile::ScopedRefusedFile(const std::string& path) : path_(path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  mode_ = st.st_mode & 07777;
  chmod(path.c_str(), 0);
}

ScopedRefusedFile::~ScopedRefusedFile() { chmod(path_.c_str(), static_cast<mode_t>(mode_)); }
#endif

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
  return Symlink(target, link, toFolder) && platform::KindOfPath(link, false) == platform::PathKind::Symlink;
}

ScopedUtf8Paths::ScopedUtf8Paths() { platform::UsePathEncoding(platform::PathEncoding::Utf8); }
ScopedUtf8Paths::~ScopedUtf8Paths() { platform::UsePathEncoding(platform::PathEncoding::SystemCodePage); }

}  // namespace vemtra::test
