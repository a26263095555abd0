// Small PE files made in code for the tests of the reference finder and
// transform: a code section, a data section and a base relocation table,
// laid out as a linker would (headers in the first 0x200 bytes, sections
// aligned to 0x200 in the file and 0x1000 in the image).
#pragma once

#include <cstdint>
#include <vector>

namespace vemtra::testing {

struct TinyPe {
  bool Is64 = false;
  uint64_t ImageBase = 0x400000;
  std::vector<uint8_t> Code;  // .text, executable
  std::vector<uint8_t> Data;  // .data
  // Base relocation entries: (type, rva), type 3 HIGHLOW or 10 DIR64.
  std::vector<std::pair<uint16_t, uint32_t>> Relocations;
  // An exception table (x64): its place in the data and its size.
  uint32_t ExceptionTableAt = 0, ExceptionTableSize = 0;
};

inline constexpr uint32_t TinyCodeOffset = 0x200, TinyCodeRva = 0x1000;
// Where the data section lies: after the code, each aligned.
uint32_t TinyDataOffset(const TinyPe& pe);
uint32_t TinyDataRva(const TinyPe& pe);

std::vector<uint8_t> BuildTinyPe(const TinyPe& pe);

// Code that calls, jumps and (on x64) loads through RIP-relative operands:
// `count` small functions of `bodyBytes` bytes each that refer to one
// another, to data and (x86) to absolute addresses, and a table of pointers
// to them in the data, on x64 with an exception table entry for each
// function (its start, its end, unwind data in the data); `shift` filler bytes before each function make a
// moved version of the same program.
TinyPe TinyProgram(bool is64, int count, int shift, int bodyBytes = 24);

}  // namespace vemtra::testing
