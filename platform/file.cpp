// The buffered file, written once for both backends.
#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/io_error.h"
#include "platform/native.h"
#include "platform/unique_handle.h"

namespace vemtra::platform {
namespace {
constexpr int32_t BufferSize = 64 * 1024;

// Moves all `count` bytes at `offset` with as many single transfers as it
// takes: the bytes moved (fewer at the end of the file), -1 when an error
// came before any byte moved. One copy for all callers: every applier carries it.
template <typename Byte, typename Once>
[[gnu::noinline]] int64_t TransferAll(Once once, native::Handle handle, int64_t offset, Byte* buffer,
                                      int64_t count, int& error) {
  int64_t done = 0;
  while (done < count) {
    const int64_t n = once(handle, offset + done, buffer + done, count - done, error);
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t ReadAt(native::Handle handle, int64_t offset, uint8_t* buffer, int64_t count, int& error) {
  return TransferAll(native::ReadOnce, handle, offset, buffer, count, error);
}

int64_t WriteAt(native::Handle handle, int64_t offset, const uint8_t* buffer, int64_t count, int& error) {
  return TransferAll(native::WriteOnce, handle, offset, buffer, count, error);
}
}  // namespace

void UniqueHandle::Reset() {
  int error = 0;
  if (IsValid()) native::Close(Release(), error);
}

// The buffer holds either bytes read ahead (clean) or bytes written and not
// yet handed to the system (dirty), always for [bufStart, bufStart + bufLen).
struct File::State {
  native::Handle handle = native::InvalidHandle;
  std::string path;  // as opened, for the refusals it records
  int64_t pos = 0;
  // Every byte of it is written before it is read: no zeroing.
  std::unique_ptr<uint8_t[]> buf = std::unique_ptr<uint8_t[]>(new uint8_t[BufferSize]);
  int64_t bufStart = 0;
  int32_t bufLen = 0;
  bool dirty = false;
  // The system's size of the file when it was last asked, or -1: kept until
  // this handle writes, so that a file that is only read is asked once.
  int64_t knownSize = -1;
  std::optional<FileStamp> openStamp;  // as the open found it, until this handle writes

  int64_t BufEnd() const { return bufStart + bufLen; }
  bool InBuffer(int64_t at) const { return at >= bufStart && at < BufEnd(); }

  // Hands dirty bytes to the system; false, with the code in `error` (0
  // for a short write), when not all of them went.
  bool FlushDirty(int& error) {
    if (!dirty) return true;
    const int64_t written = WriteAt(handle, bufStart, buf.get(), bufLen, error);
    dirty = false;
    const bool ok = written == bufLen;
    bufLen = 0;
    return ok;
  }
};

namespace {
// The code to record for a failed transfer or call.
int CodeOr(int error, int fallback) { return error != 0 ? error : fallback; }

}  // namespace

File::File() = default;
File::~File() { Close(); }
File::File(File&& other) noexcept
    : state_(std::move(other.state_)), pendingError_(std::exchange(other.pendingError_, 0)) {}
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::move(other.state_);
    pendingError_ = std::exchange(other.pendingError_, 0);
  }
  return *this;
}

void File::Fail(int code) {
  if (pendingError_ == 0) pendingError_ = code;
  RecordIoError(code);
}

void File::Fail(int code, const std::string& path) {
  if (pendingError_ == 0) pendingError_ = code;
  RecordIoError(code, path);
}

int File::TakeError() { return std::exchange(pendingError_, 0); }

bool File::Open(const std::string& path, OpenMode mode) {
  Close();
  pendingError_ = 0;
  int error = 0;
  std::optional<FileStamp> stamp;
  const native::Handle handle = native::Open(NativePath(path), mode, error, stamp);
  if (handle == native::InvalidHandle) {
    Fail(CodeOr(error, NotOpenError), path);
    return false;
  }
  state_ = std::make_unique<State>();
  state_->handle = handle;
  state_->path = path;
  state_->knownSize = stamp ? stamp->Size : -1;
  state_->openStamp = stamp;
  return true;
}

bool File::IsOpen() const { return state_ != nullptr; }

void File::Close() {
  if (!state_) return;
  int error = 0;
  if (!state_->FlushDirty(error)) Fail(CodeOr(error, ShortTransferError), state_->path);
  error = 0;
  if (!native::Close(state_->handle, error)) Fail(error, state_->path);
  state_.reset();
}

int32_t File::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (!IsOpen()) {
    Fail(NotOpenError);
    return 0;
  }
  State& s = *state_;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  int error = 0;
  while (done < count) {
    const int32_t rest = count - done;
    if (s.InBuffer(s.pos)) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(rest, s.BufEnd() - s.pos));
      std::memcpy(out + done, s.buf.get() + (s.pos - s.bufStart), n);
      s.pos += n;
      done += n;
      continue;
    }
    int64_t got;
    if (s.dirty || rest >= BufferSize) {
      // Straight from the system, stopping where buffered bytes begin.
      int64_t want = rest;
      if (s.dirty && s.pos < s.bufStart) want = std::min<int64_t>(want, s.bufStart - s.pos);
      got = ReadAt(s.handle, s.pos, out + done, want, error);
      if (got > 0) {
        s.pos += got;
        done += static_cast<int32_t>(got);
      }
    } else {
      // Up to the end the file had when its size was last asked, which saves
      // the read that finds the end; a file that grew since reads on.
      int64_t want = BufferSize;
      if (s.knownSize > s.pos) want = std::min<int64_t>(want, s.knownSize - s.pos);
      got = ReadAt(s.handle, s.pos, s.buf.get(), want, error);
      s.bufStart = s.pos;
      s.bufLen = got > 0 ? static_cast<int32_t>(got) : 0;
    }
    if (got <= 0) break;
  }
  if (done < count) Fail(CodeOr(error, ShortTransferError), s.path);
  return done;
}

int32_t File::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (!IsOpen()) {
    Fail(NotOpenError);
    return 0;
  }
  State& s = *state_;
  s.knownSize = -1;
  s.openStamp.reset();
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (!s.dirty) {
    s.bufLen = 0;  // drop bytes read ahead: they may be overwritten now
  } else if ((s.pos != s.BufEnd() || s.bufLen + count > BufferSize) && !Flush()) {
    return 0;
  }
  if (count >= BufferSize) {
    int error = 0;
    const int64_t written = WriteAt(s.handle, s.pos, in, count, error);
    const int32_t n = written > 0 ? static_cast<int32_t>(written) : 0;
    s.pos += n;
    if (n < count) Fail(CodeOr(error, ShortTransferError), s.path);
    return n;
  }
  if (!s.dirty) {
    s.dirty = true;
    s.bufStart = s.pos;
    s.bufLen = 0;
  }
  std::memcpy(s.buf.get() + s.bufLen, in, count);
  s.bufLen += count;
  s.pos += count;
  return count;
}

void File::Seek(int64_t position) {
  if (!IsOpen()) {
    Fail(NotOpenError);
  } else if (position < 0) {
    Fail(NegativeSeekError);
  } else {
    state_->pos = position;
  }
}

int64_t File::Tell() const { return state_ ? state_->pos : 0; }

int64_t File::Size() {
  if (!state_) {
    Fail(NotOpenError);
    return -1;
  }
  int error = 0;
  const int64_t size = state_->knownSize >= 0 ? state_->knownSize : native::Size(state_->handle, error);
  if (size < 0) {
    Fail(CodeOr(error, NotOpenError), state_->path);
    return -1;
  }
  if (!state_->dirty) state_->knownSize = size;
  return state_->dirty ? std::max(size, state_->BufEnd()) : size;
}

bool File::Flush() {
  if (!state_) {
    Fail(NotOpenError);
    return false;
  }
  int error = 0;
  if (state_->FlushDirty(error)) return true;
  Fail(CodeOr(error, ShortTransferError), state_->path);
  return false;
}

std::optional<FileStamp> File::Stamp() {
  if (!state_) return std::nullopt;
  // Where the open did not find it (Windows), a look at the path: one call either way.
  return state_->openStamp ? state_->openStamp : StampOfPath(state_->path);
}

bool File::SyncToDisk() {
  if (!Flush()) return false;
  int error = 0;
  if (native::SyncToDisk(state_->handle, error)) return true;
  Fail(CodeOr(error, ShortTransferError), state_->path);
  return false;
}

bool File::SyncFileSystem() {
  if (!Flush()) return false;
  int error = 0;
  if (native::SyncFileSystem(state_->handle, error)) return true;
  Fail(CodeOr(error, ShortTransferError), state_->path);
  return false;
}

bool File::SetDosTime(uint32_t dosDateTime) {
  if (!state_ || !Flush()) return false;
  int error = 0;
  if (native::SetDosTime(state_->handle, dosDateTime, error)) return true;
  if (error != 0) Fail(error, state_->path);
  return false;
}

namespace {
// The pieces in which whole files move (File's transfers take 32-bit counts).
constexpr int64_t WholeFilePiece = 1 << 20;
}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, int64_t sizeLimit) {
  File file;
  if (!file.Open(path, OpenMode::Read)) return std::nullopt;
  const int64_t size = file.Size();
  if (size > sizeLimit || static_cast<uint64_t>(std::max<int64_t>(size, 0)) > SIZE_MAX) {
    file.Close();  // first, so that the reason stays the last one recorded
    RecordIoError(FileTooLargeError, path);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
  for (int64_t at = 0; at < size; at += WholeFilePiece)
    file.Read(bytes.data() + at, static_cast<int32_t>(std::min(size - at, WholeFilePiece)));
  if (file.TakeError() != 0) return std::nullopt;
  return bytes;
}

bool WriteWholeFile(const std::string& path, std::span<const std::span<const uint8_t>> parts, OpenMode mode) {
  File file;
  if (!file.Open(path, mode)) return false;
  if (mode == OpenMode::ReadWrite) file.Seek(file.Size());
  for (const std::span<const uint8_t> bytes : parts)
    for (size_t at = 0; at < bytes.size(); at += WholeFilePiece)
      file.Write(bytes.data() + at,
                 static_cast<int32_t>(std::min<size_t>(bytes.size() - at, WholeFilePiece)));
  file.Close();
  return file.TakeError() == 0;
}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, OpenMode mode) {
  return WriteWholeFile(path, std::span<const std::span<const uint8_t>>(&bytes, 1), mode);
}

}  // namespace vemtra::platform
