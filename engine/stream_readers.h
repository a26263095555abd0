// The readers of the three number streams of a delta: single bits from
// ModeBits (stream 1) and SignBits (stream 2), and packed integers whose sign
// and length come from bits while their magnitude lies in one to four
// big-endian bytes of ValueBytes (stream 0).
//
// Every read asks for one byte through ReadBlock, strictly front to back; a
// byte is fetched only when its first bit is asked for. A failed read raises
// an internal error and leaves the state where it was.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace vemtra {

struct BitReader {
  platform::File* file = nullptr;
  uint8_t current = 0;   // the byte whose bits are being handed out
  int32_t bitIndex = 0;  // bits of `current` handed out; 0: the next bit needs a fresh byte
};

// The reader state of one reconstruction. The files belong to the caller.
struct StreamReaders {
  platform::File* ValueBytesFile = nullptr;
  BitReader ModeBits;
  BitReader SignBits;
  int32_t ValueBytesLeft = 0;  // bytes of stream 0 not yet consumed
  int32_t ValueLimit = 0;      // bound on every magnitude; decides the bytes per value
};

// The next bit, least significant bit of each byte first; internal error 30
// when its byte cannot be read.
bool ReadModeBit(StreamReaders& readers);
bool ReadSignBit(StreamReaders& readers);

// The next packed integer: a sign bit (SignBits), byte b0, then while
// ValueLimit allows and the extension bit is 1 the bytes b1 (bit from
// SignBits), b2 and b3 (bits from ModeBits). Internal errors 40 to 43 for a
// missing b0 to b3; every byte read is counted off ValueBytesLeft. The four
// bytes are a 32-bit two's-complement pattern.
int32_t ReadPackedInt(StreamReaders& readers);

// The ValueLimit of a delta: oldSize + targetSize with WideValues (32-bit
// signed, wrapping as the format's sizes do), else the larger of the two.
int32_t DeltaValueLimit(int32_t oldSize, int32_t targetSize, bool wideValues);

}  // namespace vemtra
