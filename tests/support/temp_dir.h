// A fresh folder under the system temp folder for one test, removed with
// everything in it when the test ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemtra::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path without a final separator.
  const std::string& Path() const { return path_; }
  // Path() + separator + name.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// Whole-file helpers for fixtures; they fail the test on an I/O error.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadFile(const std::string& path);
std::vector<uint8_t> Bytes(const std::string& text);
// Removes a file or a folder with everything in it.
void RemoveTree(const std::string& path);

}  // namespace vemtra::test
