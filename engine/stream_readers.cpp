#include "engine/stream_readers.h"

#include <algorithm>
#include <cstring>

#include "messages/errors.h"

namespace vemtra {
namespace {

constexpr int32_t WindowSize = 64 * 1024;

bool ReadBit(BitReader& reader) {
  if (reader.bitIndex == 0 && !reader.bytes->ReadByte(reader.current))
    RaiseInternal(InternalCode::BitStreamRead);
  const bool bit = (reader.current >> reader.bitIndex) & 1;
  reader.bitIndex = (reader.bitIndex + 1) & 7;
  return bit;
}

// Appends byte number `index` (0 to 3) of a packed integer to `magnitude`.
void ReadValueByte(StreamReaders& readers, int index, uint32_t& magnitude) {
  uint8_t byte = 0;
  if (!readers.ValueBytes->ReadByte(byte))
    RaiseInternal(static_cast<InternalCode>(static_cast<int>(InternalCode::ValueByteRead) + index));
  --readers.ValueBytesLeft;
  magnitude = magnitude << 8 | byte;
}

}  // namespace

StreamBytes::StreamBytes(const uint8_t* data, int64_t length)
    : next_(data), end_(data + length), taken_(length), length_(length) {}

StreamBytes::StreamBytes(platform::File& file, int64_t start, int64_t length)
    : file_(&file), fileAt_(start), length_(length) {}

bool StreamBytes::Refill() {
  if (!file_ || taken_ >= length_) return false;
  const auto count = static_cast<int32_t>(std::min<int64_t>(length_ - taken_, WindowSize));
  window_.resize(static_cast<size_t>(count));
  file_->Seek(fileAt_);
  if (file_->Read(window_.data(), count) != count || file_->TakeError() != 0)
    RaiseInternal(InternalCode::SpoolRead);
  fileAt_ += count;
  taken_ += count;
  next_ = window_.data();
  end_ = next_ + count;
  return true;
}

bool StreamBytes::Read(uint8_t* into, int32_t count) {
  if (count <= 0) return true;
  if (length_ - Consumed() < count) return false;
  while (count > 0) {
    if (next_ == end_) Refill();
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, end_ - next_));
    std::memcpy(into, next_, static_cast<size_t>(n));
    next_ += n;
    into += n;
    count -= n;
  }
  return true;
}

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

}  // namespace vemtra
