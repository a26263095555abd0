#include "engine/stream_readers.h"

#include <algorithm>
#include <cstring>

namespace vemtra {
namespace {

constexpr int32_t WindowSize = 64 * 1024;

Expected<bool> ReadBit(BitReader& reader) {
  if (reader.bitIndex == 0 && !reader.bytes->ReadByte(reader.current))
    return StreamReadError(*reader.bytes, InternalCode::BitStreamRead);
  const bool bit = (reader.current >> reader.bitIndex) & 1;
  reader.bitIndex = (reader.bitIndex + 1) & 7;
  return bit;
}

// Appends byte number `index` (0 to 3) of a packed integer to `magnitude`.
Error ReadValueByte(StreamReaders& readers, int index, uint32_t& magnitude) {
  uint8_t byte = 0;
  if (!readers.ValueBytes->ReadByte(byte))
    return StreamReadError(*readers.ValueBytes,
                           static_cast<InternalCode>(static_cast<int>(InternalCode::ValueByteRead) + index));
  --readers.ValueBytesLeft;
  magnitude = magnitude << 8 | byte;
  return Error::Success();
}

}  // namespace

StreamBytes::StreamBytes(const uint8_t* data, int64_t length)
    : next_(data), end_(data + length), taken_(length), length_(length) {}

StreamBytes::StreamBytes(platform::File& file, int64_t start, int64_t length)
    : file_(&file), fileAt_(start), length_(length) {}

Error StreamReadError(const StreamBytes& bytes, InternalCode code) {
  return InternalError(bytes.Failed() ? InternalCode::SpoolRead : code);
}

bool StreamBytes::Refill() {
  if (!file_ || failed_ || taken_ >= length_) return false;
  const auto count = static_cast<int32_t>(std::min<int64_t>(length_ - taken_, WindowSize));
  window_.resize(static_cast<size_t>(count));
  file_->Seek(fileAt_);
  if (file_->Read(window_.data(), count) != count || file_->TakeError() != 0) {
    failed_ = true;
    return false;
  }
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
    if (next_ == end_ && !Refill()) return false;
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, end_ - next_));
    std::memcpy(into, next_, static_cast<size_t>(n));
    next_ += n;
    into += n;
    count -= n;
  }
  return true;
}

Expected<bool> ReadModeBit(StreamReaders& readers) { return ReadBit(readers.ModeBits); }
Expected<bool> ReadSignBit(StreamReaders& readers) { return ReadBit(readers.SignBits); }

Expected<int32_t> ReadPackedInt(StreamReaders& readers) {
  VEMTRA_TRY_ASSIGN(const bool negative, ReadSignBit(readers));
  uint32_t magnitude = 0;
  VEMTRA_TRY(ReadValueByte(readers, 0, magnitude));
  // The limit is tested before each extension bit, so a small limit reads no bit.
  // Each extension bit: byte 1 after a sign bit, bytes 2 and 3 after mode bits.
  for (int index = 1; index <= 3; ++index) {
    if (readers.ValueLimit <= (int32_t{1} << (8 * index)) - 1) break;
    VEMTRA_TRY_ASSIGN(const bool more, index == 1 ? ReadSignBit(readers) : ReadModeBit(readers));
    if (!more) break;
    VEMTRA_TRY(ReadValueByte(readers, index, magnitude));
  }
  if (negative) magnitude = 0u - magnitude;
  return static_cast<int32_t>(magnitude);
}

}  // namespace vemtra
