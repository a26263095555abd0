// Unsigned LEB128 values of the reference transform's side data and of the
// relocation code (container/format.h), read front to back as hostile input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vemtra::references {

// False once a value is cut short or takes more than 10 bytes or 64 bits.
class ValueReader {
 public:
  static constexpr int MaxValueBytes = 10;

  explicit ValueReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool Next(uint64_t& value) {
    value = 0;
    for (int k = 0; k < MaxValueBytes; ++k) {
      if (at_ >= bytes_.size()) return false;
      const uint8_t byte = bytes_[at_++];
      if (k == MaxValueBytes - 1 && byte > 1) return false;  // past 64 bits
      value |= uint64_t{byte & 0x7Fu} << (7 * k);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  [[nodiscard]] bool Next32(uint32_t& value) {
    uint64_t wide = 0;
    if (!Next(wide) || wide > UINT32_MAX) return false;
    value = static_cast<uint32_t>(wide);
    return true;
  }
  // A count of values that follow, each at least one byte.
  [[nodiscard]] bool Count(uint32_t& count) { return Next32(count) && count <= bytes_.size() - at_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  size_t Position() const { return at_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace vemtra::references
