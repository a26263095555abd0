// Process environment for tests that run a whole applier in-process: the
// system temp folder it sees, its current folder and, on Windows, registry
// values that an installer left.
#pragma once

#include <cstdint>
#include <string>

namespace vemtra::test {

// Points the system temp path of this process at `folder` until destroyed.
class ScopedTempEnvironment {
 public:
  explicit ScopedTempEnvironment(const std::string& folder);
  ~ScopedTempEnvironment();

 private:
  std::string saved_;
  bool hadValue_ = false;
};

// The paths of the platform layer in UTF-8 (platform::UsePathEncoding), as
// the console applier has them on Windows, until destroyed.
struct ScopedUtf8Paths {
  ScopedUtf8Paths();
  ~ScopedUtf8Paths();
  ScopedUtf8Paths(const ScopedUtf8Paths&) = delete;
  ScopedUtf8Paths& operator=(const ScopedUtf8Paths&) = delete;
};

// Makes `folder` the current folder until destroyed.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder);
  ~ScopedCurrentFolder();

 private:
  std::string saved_;
};

#ifndef _WIN32
// Makes permission bits count for this thread even when it runs as root:
// the capabilities to read and search anything leave its effective set
// until destroyed (threads started meanwhile inherit that).
class ScopedPermissionsApply {
 public:
  ScopedPermissionsApply();
  ~ScopedPermissionsApply();
  ScopedPermissionsApply(const ScopedPermissionsApply&) = delete;
  ScopedPermissionsApply& operator=(const ScopedPermissionsApply&) = delete;

 private:
  uint32_t saved_[6] = {};  // the two capability data records
};
#endif

// Makes opening the file at `path` fail as it fails for a file that another
// program holds, until destroyed: on Windows a handle without sharing, on
// POSIX the read permission taken away (and applied to root too).
class ScopedRefusedFile {
 public:
  explicit ScopedRefusedFile(const std::string& path);
  ~ScopedRefusedFile();
  ScopedRefusedFile(const ScopedRefusedFile&) = delete;
  ScopedRefusedFile& operator=(const ScopedRefusedFile&) = delete;

 private:
  std::string path_;
#ifdef _WIN32
  intptr_t handle_ = -1;
#else
  uint32_t mode_ = 0;
  ScopedPermissionsApply permissions_;
#endif
};

#ifdef _WIN32
// The two views of HKEY_LOCAL_MACHINE\Software on 64-bit Windows: what
// 32-bit and 64-bit installers write to.
enum class RegistryView { Bits32, Bits64 };

// Writes a string value under HKEY_LOCAL_MACHINE in one view through the
// system's own registry tool, as an installer would leave it (a failure
// fails the test), and deletes the key from that view when destroyed.
class ScopedRegistryValue {
 public:
  ScopedRegistryValue(const std::string& keyPath, const std::string& valueName, const std::string& data,
                      RegistryView view);
  ~ScopedRegistryValue();
  ScopedRegistryValue(const ScopedRegistryValue&) = delete;
  ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

 private:
  std::string keyPath_;
  const char* viewOption_;
};
#endif

// Makes `link` a symbolic link to `target` (a folder with `toFolder`, which
// Windows must know); false where the system makes none (Windows without
// the right to make links, Wine), so a test can skip.
bool MakeLink(const std::string& target, const std::string& link, bool toFolder = false);

}  // namespace vemtra::test
