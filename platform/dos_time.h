// MS-DOS date and time values: the date in the high 16 bits (day 1-31 in
// bits 0-4, month 1-12 in bits 5-8, years since 1980 in bits 9-15), the time
// in the low 16 bits (seconds / 2 in bits 0-4, minutes in 5-10, hours in 11-15).
#pragma once

#include <cstdint>
#include <optional>

namespace vemtra::platform {

struct DosFields {
  int year, month, day, hour, minute, second;
};

// Nothing when a field is out of range.
std::optional<DosFields> DecodeDosDateTime(uint32_t value);
uint32_t EncodeDosDateTime(const DosFields& fields);

}  // namespace vemtra::platform
