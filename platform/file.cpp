// The buffered file, written once for both backends.
#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "platform/native.h"

namespace vemtra::platform {
namespace {
constexpr int32_t BufferSize = 64 * 1024;
}

// The buffer holds either bytes read ahead (clean) or bytes written and not
// yet handed to the system (dirty), always for [bufStart, bufStart + bufLen).
struct File::State {
  native::Handle handle = native::InvalidHandle;
  std::string path;  // as opened, for the refusals it records
  int64_t pos = 0;
  std::vector<uint8_t> buf = std::vector<uint8_t>(BufferSize);
  int64_t bufStart = 0;
  int32_t bufLen = 0;
  bool dirty = false;
  // The system's size of the file when it was last asked, or -1: kept until
  // this handle writes, so that a file that is only read is asked once.
  int64_t knownSize = -1;

  int64_t BufEnd() const { return bufStart + bufLen; }
  bool InBuffer(int64_t at) const { return at >= bufStart && at < BufEnd(); }

  bool FlushDirty() {
    if (!dirty) return true;
    int error = 0;
    const int64_t written = native::WriteAt(handle, bufStart, buf.data(), bufLen, error);
    dirty = false;
    const bool ok = written == bufLen;
    bufLen = 0;
    if (!ok) RecordIoError(error != 0 ? error : ShortTransferError, path);
    return ok;
  }
};

File::File() = default;
File::~File() { Close(); }
File::File(File&&) noexcept = default;
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool File::Open(const std::string& path, OpenMode mode) {
  Close();
  if (FaultHit(FaultKind::Open)) {
    RecordIoError(InjectedFaultError);
    return false;
  }
  int error = 0;
  int64_t size = -1;
  const native::Handle handle = native::Open(NativePath(path), mode, error, size);
  if (handle == native::InvalidHandle) {
    RecordIoError(error != 0 ? error : NotOpenError, path);
    return false;
  }
  state_ = std::make_unique<State>();
  state_->handle = handle;
  state_->path = path;
  state_->knownSize = size;
  return true;
}

bool File::IsOpen() const { return state_ != nullptr; }

void File::Close() {
  if (!state_) return;
  state_->FlushDirty();
  int error = 0;
  if (!native::Close(state_->handle, error)) RecordIoError(error, state_->path);
  state_.reset();
}

int32_t File::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (!state_) {
    RecordIoError(NotOpenError);
    return 0;
  }
  if (FaultHit(FaultKind::Read)) {
    RecordIoError(InjectedFaultError);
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
      std::memcpy(out + done, s.buf.data() + (s.pos - s.bufStart), n);
      s.pos += n;
      done += n;
      continue;
    }
    int64_t got;
    if (s.dirty || rest >= BufferSize) {
      // Straight from the system, stopping where buffered bytes begin.
      int64_t want = rest;
      if (s.dirty && s.pos < s.bufStart) want = std::min<int64_t>(want, s.bufStart - s.pos);
      got = native::ReadAt(s.handle, s.pos, out + done, want, error);
      if (got > 0) {
        s.pos += got;
        done += static_cast<int32_t>(got);
      }
    } else {
      // Up to the end the file had when its size was last asked, which saves
      // the read that finds the end; a file that grew since reads on.
      int64_t want = BufferSize;
      if (s.knownSize > s.pos) want = std::min<int64_t>(want, s.knownSize - s.pos);
      got = native::ReadAt(s.handle, s.pos, s.buf.data(), want, error);
      s.bufStart = s.pos;
      s.bufLen = got > 0 ? static_cast<int32_t>(got) : 0;
    }
    if (got <= 0) break;
  }
  if (done < count) RecordIoError(error != 0 ? error : ShortTransferError, state_->path);
  return done;
}

int32_t File::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (!state_) {
    RecordIoError(NotOpenError);
    return 0;
  }
  if (FaultHit(FaultKind::Write)) {
    RecordIoError(InjectedFaultError);
    return 0;
  }
  State& s = *state_;
  s.knownSize = -1;
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (!s.dirty) {
    s.bufLen = 0;  // drop bytes read ahead: they may be overwritten now
  } else if (s.pos != s.BufEnd() || s.bufLen + count > BufferSize) {
    if (!s.FlushDirty()) return 0;
  }
  if (count >= BufferSize) {
    int error = 0;
    const int64_t written = native::WriteAt(s.handle, s.pos, in, count, error);
    const int32_t n = written > 0 ? static_cast<int32_t>(written) : 0;
    s.pos += n;
    if (n < count) RecordIoError(error != 0 ? error : ShortTransferError, s.path);
    return n;
  }
  if (!s.dirty) {
    s.dirty = true;
    s.bufStart = s.pos;
    s.bufLen = 0;
  }
  std::memcpy(s.buf.data() + s.bufLen, in, count);
  s.bufLen += count;
  s.pos += count;
  return count;
}

void File::Seek(int64_t position) {
  if (!state_) {
    RecordIoError(NotOpenError);
    return;
  }
  if (FaultHit(FaultKind::Seek)) {
    RecordIoError(InjectedFaultError);
    return;
  }
  if (position < 0) {
    RecordIoError(NegativeSeekError);
    return;
  }
  state_->pos = position;
}

int64_t File::Tell() const { return state_ ? state_->pos : 0; }

int64_t File::Size() {
  if (!state_) {
    RecordIoError(NotOpenError);
    return -1;
  }
  int error = 0;
  const int64_t size = state_->knownSize >= 0 ? state_->knownSize : native::Size(state_->handle, error);
  if (size < 0) {
    RecordIoError(error != 0 ? error : NotOpenError, state_->path);
    return -1;
  }
  if (!state_->dirty) state_->knownSize = size;
  return state_->dirty ? std::max(size, state_->BufEnd()) : size;
}

bool File::Flush() {
  if (!state_) {
    RecordIoError(NotOpenError);
    return false;
  }
  return state_->FlushDirty();
}

bool File::SyncToDisk() {
  if (!Flush()) return false;
  if (FaultHit(FaultKind::Write)) {
    RecordIoError(InjectedFaultError);
    return false;
  }
  int error = 0;
  if (native::SyncToDisk(state_->handle, error)) return true;
  RecordIoError(error != 0 ? error : ShortTransferError, state_->path);
  return false;
}

bool File::SetDosTime(uint32_t dosDateTime) {
  if (!state_ || !Flush()) return false;
  int error = 0;
  if (native::SetDosTime(state_->handle, dosDateTime, error)) return true;
  if (error != 0) RecordIoError(error, state_->path);
  return false;
}

}  // namespace vemtra::platform
