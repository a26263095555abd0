// The readers of the three number streams of a delta: single bits from
// ModeBits (stream 1) and SignBits (stream 2), and packed integers whose sign
// and length come from bits while their magnitude lies in one to four
// big-endian bytes of ValueBytes (stream 0).
//
// Every read takes one byte of its stream, strictly front to back; a byte is
// taken only when its first bit is asked for. A failed read fails with an
// internal error and leaves the state where it was.
#pragma once

#include <cstdint>
#include <vector>

#include "messages/errors.h"
#include "platform/file.h"

namespace vemtra {

// One delta stream: bytes in memory, or a stretch of the spool read through
// a window of its own, so that the five streams of a variant are read in
// large blocks while the operations take them byte by byte.
class StreamBytes {
 public:
  StreamBytes() = default;
  // `length` bytes at `data`, which the caller keeps.
  StreamBytes(const uint8_t* data, int64_t length);
  // The bytes [start, start + length) of `file`; a read of the window that
  // fails is internal error 98 (Failed).
  StreamBytes(platform::File& file, int64_t start, int64_t length);

  // All `count` bytes, or false with nothing taken when fewer are left (or
  // a read of the window failed).
  bool Read(uint8_t* into, int32_t count);
  bool ReadByte(uint8_t& byte) {
    if (next_ == end_ && !Refill()) return false;
    byte = *next_++;
    return true;
  }
  // Bytes taken so far.
  int64_t Consumed() const { return taken_ - (end_ - next_); }
  // True once a read of the window has failed: every read fails from then on.
  bool Failed() const { return failed_; }

 private:
  bool Refill();

  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  platform::File* file_ = nullptr;
  int64_t fileAt_ = 0;  // where the next window starts in the file
  int64_t taken_ = 0;   // bytes of the stream moved into the window so far
  int64_t length_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> window_;
};

struct BitReader {
  StreamBytes* bytes = nullptr;
  uint8_t current = 0;   // the byte whose bits are being handed out
  int32_t bitIndex = 0;  // bits of `current` handed out; 0: the next bit needs a fresh byte
};

// The reader state of one reconstruction. The streams belong to the caller.
struct StreamReaders {
  StreamBytes* ValueBytes = nullptr;
  BitReader ModeBits;
  BitReader SignBits;
  int32_t ValueBytesLeft = 0;  // bytes of stream 0 not yet consumed
  int32_t ValueLimit = 0;      // bound on every magnitude; decides the bytes per value
};

// The next bit, least significant bit of each byte first; internal error 30
// when its byte cannot be read.
Expected<bool> ReadModeBit(StreamReaders& readers);
Expected<bool> ReadSignBit(StreamReaders& readers);

// The next packed integer: a sign bit (SignBits), byte b0, then while
// ValueLimit allows and the extension bit is 1 the bytes b1 (bit from
// SignBits), b2 and b3 (bits from ModeBits). Internal errors 40 to 43 for a
// missing b0 to b3; every byte read is counted off ValueBytesLeft. The four
// bytes are a 32-bit two's-complement pattern.
Expected<int32_t> ReadPackedInt(StreamReaders& readers);

// The failure of a read from `bytes` that gave false: internal error 98 where
// a read of its window failed, else `code`.
Error StreamReadError(const StreamBytes& bytes, InternalCode code);

}  // namespace vemtra
