#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "platform/file.h"
#include "platform/file_system.h"

namespace vemtra::test {

TempDir::TempDir() {
  std::string base = platform::SystemTempPath();
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += platform::NativeSeparator();
  std::mt19937_64 random(std::random_device{}() ^
                         std::chrono::steady_clock::now().time_since_epoch().count());
  for (int tries = 0; tries < 100; ++tries) {
    path_ = base + "vemtra-test-" + std::to_string(random() % 1000000000);
    if (platform::CreateFolder(path_)) return;
  }
  ADD_FAILURE() << "cannot create a test folder under " << base;
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::operator/(const std::string& name) const {
  return path_ + platform::NativeSeparator() + name;
}

void RemoveTree(const std::string& path) {
  // A link goes, never what it leads to.
  if (platform::KindOfPath(path, false) == platform::PathKind::Symlink) {
    if (!platform::RemoveFile(path)) platform::DeleteFolder(path);
    return;
  }
  if (platform::FolderExists(path)) {
    for (const auto& e : platform::ListFolder(path)) {
      if (e.name == "." || e.name == "..") continue;
      RemoveTree(path + platform::NativeSeparator() + e.name);
    }
    platform::DeleteFolder(path);
  } else {
    if (platform::IsReadOnly(path) == true) platform::SetReadOnly(path, false);  // Windows keeps those
    platform::RemoveFile(path);
  }
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(platform::WriteWholeFile(path, bytes)) << path;
}

void WriteFile(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text)); }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = platform::ReadWholeFile(path);
  if (!bytes) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return std::move(*bytes);
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace vemtra::test
