#include "platform/dos_time.h"

namespace vemtra::platform {

std::optional<DosFields> DecodeDosDateTime(uint32_t value) {
  const uint32_t date = value >> 16, time = value & 0xFFFF;
  DosFields f{static_cast<int>(1980 + (date >> 9)), static_cast<int>((date >> 5) & 15),
              static_cast<int>(date & 31),          static_cast<int>(time >> 11),
              static_cast<int>((time >> 5) & 63),   static_cast<int>((time & 31) * 2)};
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 59)
    return std::nullopt;
  return f;
}

uint32_t EncodeDosDateTime(const DosFields& f) {
  const uint32_t date = (static_cast<uint32_t>(f.year - 1980) << 9) | (f.month << 5) | f.day;
  const uint32_t time = (f.hour << 11) | (f.minute << 5) | (f.second / 2);
  return (date << 16) | time;
}

}  // namespace vemtra::platform
