#include "engine/stream_readers.h"

#include <algorithm>

#include "container/spool_file.h"
#include "messages/errors.h"

namespace vemtra {
namespace {

constexpr int BitStreamReadFailed = 30;
constexpr int ValueByteReadFailed[4] = {40, 41, 42, 43};

bool ReadBit(BitReader& reader) {
  if (reader.bitIndex == 0 && !ReadBlock(*reader.file, &reader.current, 1))
    RaiseInternal(BitStreamReadFailed);
  const bool bit = (reader.current >> reader.bitIndex) & 1;
  reader.bitIndex = (reader.bitIndex + 1) & 7;
  return bit;
}

// Appends byte number `index` (0 to 3) of a packed integer to `magnitude`.
void ReadValueByte(StreamReaders& readers, int index, uint32_t& magnitude) {
  uint8_t byte = 0;
  if (!ReadBlock(*readers.ValueBytesFile, &byte, 1)) RaiseInternal(ValueByteReadFailed[index]);
  --readers.ValueBytesLeft;
  magnitude = magnitude << 8 | byte;
}

}  // namespace

bool ReadModeBit(StreamReaders& readers) { return ReadBit(readers.ModeBits); }
bool ReadSignBit(StreamReaders& readers) { return ReadBit(readers.SignBits); }

int32_t ReadPackedInt(StreamReaders& readers) {
  const bool negative = ReadSignBit(readers);
  uint32_t magnitude = 0;
  ReadValueByte(readers, 0, magnitude);
  // The limit is tested before each extension bit, so a small limit reads no bit.
  if (readers.ValueLimit > 0xFF && ReadSignBit(readers)) {
    ReadValueByte(readers, 1, magnitude);
    if (readers.ValueLimit > 0xFFFF && ReadModeBit(readers)) {
      ReadValueByte(readers, 2, magnitude);
      if (readers.ValueLimit > 0xFFFFFF && ReadModeBit(readers)) ReadValueByte(readers, 3, magnitude);
    }
  }
  if (negative) magnitude = 0u - magnitude;
  return static_cast<int32_t>(magnitude);
}

int32_t DeltaValueLimit(int32_t oldSize, int32_t targetSize, bool wideValues) {
  if (wideValues)
    return static_cast<int32_t>(static_cast<uint32_t>(oldSize) + static_cast<uint32_t>(targetSize));
  return std::max(oldSize, targetSize);
}

}  // namespace vemtra
