// Process environment for tests that run a whole applier in-process: the
// system temp folder it sees and its current folder.
#pragma once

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

// Makes `folder` the current folder until destroyed.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder);
  ~ScopedCurrentFolder();

 private:
  std::string saved_;
};

}  // namespace vemtra::test
