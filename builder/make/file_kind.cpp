#include "builder/make/file_kind.h"

#include <filesystem>
#include <system_error>

#include "platform/file_system.h"

namespace vemtra::builder {
namespace fs = std::filesystem;

PathKind KindOfPath(const std::string& path, bool followLinks) {
  std::error_code error;
  const fs::path native(platform::NativePath(path));
  const fs::file_status status = followLinks ? fs::status(native, error) : fs::symlink_status(native, error);
  switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::none:
      return PathKind::Missing;
    case fs::file_type::regular:
      return PathKind::File;
    case fs::file_type::directory:
      return PathKind::Folder;
    case fs::file_type::symlink:
      return PathKind::Symlink;
    default:
      return error ? PathKind::Missing : PathKind::Other;
  }
}

std::string CanonicalPath(const std::string& path) {
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(platform::NativePath(path)), error);
  return error ? std::string() : canonical.string();
}

bool SameFileOrFolder(const std::string& a, const std::string& b) {
  std::error_code error;
  const bool same =
      fs::equivalent(fs::path(platform::NativePath(a)), fs::path(platform::NativePath(b)), error);
  return !error && same;
}

}  // namespace vemtra::builder
