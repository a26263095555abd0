// The file lock's content, common to both backends: read and written through
// the backend's positioned transfers.
#include "platform/file_lock.h"

#include <algorithm>

#include "platform/io_error.h"
#include "platform/native.h"

namespace vemtra::platform {

// One transfer's limit, so that a count fits the system's 32-bit ones.
constexpr int64_t PieceLimit = int64_t{1} << 20;

std::optional<std::string> FileLock::ReadContent(size_t limit) {
  if (!IsHeld()) return std::nullopt;
  std::string text(static_cast<size_t>(std::min<int64_t>(size_, static_cast<int64_t>(limit))), '\0');
  for (size_t done = 0; done < text.size();) {
    int error = 0;
    const int64_t n =
        native::ReadOnce(handle_.Get(), static_cast<int64_t>(done), text.data() + done,
                         std::min<int64_t>(static_cast<int64_t>(text.size() - done), PieceLimit), error);
    if (n < 0) return std::nullopt;
    if (n == 0) {
      text.resize(done);
      break;
    }
    done += static_cast<size_t>(n);
  }
  return text;
}

bool FileLock::Append(std::string_view text) {
  if (!IsWritable()) return false;
  for (size_t done = 0; done < text.size();) {
    int error = 0;
    const int64_t n =
        native::WriteOnce(handle_.Get(), size_, text.data() + done,
                          std::min<int64_t>(static_cast<int64_t>(text.size() - done), PieceLimit), error);
    if (n < 0) {
      RecordIoError(error, path_);
      return false;
    }
    done += static_cast<size_t>(n);
    size_ += n;
  }
  return true;
}

}  // namespace vemtra::platform
