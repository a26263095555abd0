#include "tests/support/tiny_pe.h"

#include <algorithm>
#include <map>
#include <string>

#include "container/format.h"

namespace vemtra::testing {
namespace {

uint32_t Align(uint64_t v, uint32_t a) { return static_cast<uint32_t>((v + a - 1) / a * a); }

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { format::StoreLE16(b.data() + at, v); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { format::StoreLE32(b.data() + at, v); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

std::vector<uint8_t> RelocationTable(const TinyPe& pe) {
  std::map<uint32_t, std::vector<uint16_t>> pages;
  for (const auto& [type, rva] : pe.Relocations)
    pages[rva & ~0xFFFu].push_back(static_cast<uint16_t>(type << 12 | (rva & 0xFFF)));
  std::vector<uint8_t> table;
  for (auto& [page, entries] : pages) {
    if (entries.size() % 2) entries.push_back(0);  // blocks end on 4 bytes
    const size_t at = table.size();
    table.resize(at + 8 + 2 * entries.size());
    Put32(table, at, page);
    Put32(table, at + 4, static_cast<uint32_t>(8 + 2 * entries.size()));
    for (size_t k = 0; k < entries.size(); ++k) Put16(table, at + 8 + 2 * k, entries[k]);
  }
  return table;
}

}  // namespace

uint32_t TinyDataOffset(const TinyPe& pe) {
  return TinyCodeOffset + Align(std::max<size_t>(pe.Code.size(), 1), 0x200);
}
uint32_t TinyDataRva(const TinyPe& pe) {
  return TinyCodeRva + Align(std::max<size_t>(pe.Code.size(), 1), 0x1000);
}

std::vector<uint8_t> BuildTinyPe(const TinyPe& pe) {
  const std::vector<uint8_t> relocations = RelocationTable(pe);
  const uint32_t optionalSize = pe.Is64 ? 240 : 224;
  struct Part {
    const char* name;
    const std::vector<uint8_t>& bytes;
    uint32_t characteristics;
  };
  const Part parts[] = {
      {".text", pe.Code, 0x60000020}, {".data", pe.Data, 0xC0000040}, {".reloc", relocations, 0x42000040}};
  std::vector<uint8_t> file(0x200);
  file[0] = 'M', file[1] = 'Z';
  Put32(file, 0x3C, 0x40);
  Put32(file, 0x40, 0x00004550);
  const size_t coff = 0x44, optional = coff + 20;
  Put16(file, coff, pe.Is64 ? 0x8664 : 0x14C);
  Put16(file, coff + 2, 3);
  Put16(file, coff + 16, static_cast<uint16_t>(optionalSize));
  Put16(file, coff + 18, pe.Is64 ? 0x22 : 0x102);
  Put16(file, optional, pe.Is64 ? 0x20B : 0x10B);
  if (pe.Is64) {
    Put64(file, optional + 24, pe.ImageBase);
  } else {
    Put32(file, optional + 28, static_cast<uint32_t>(pe.ImageBase));
  }
  Put32(file, optional + 32, 0x1000);  // SectionAlignment
  Put32(file, optional + 36, 0x200);   // FileAlignment
  Put32(file, optional + (pe.Is64 ? 108 : 92), 16);
  const size_t directories = optional + (pe.Is64 ? 112 : 96);
  size_t header = optional + optionalSize;
  uint32_t rva = TinyCodeRva;
  for (const Part& part : parts) {
    const uint32_t offset = static_cast<uint32_t>(file.size());
    const uint32_t raw = Align(std::max<size_t>(part.bytes.size(), 1), 0x200);
    std::copy_n(part.name, std::char_traits<char>::length(part.name),
                file.begin() + static_cast<long>(header));
    Put32(file, header + 8, static_cast<uint32_t>(part.bytes.size()));
    Put32(file, header + 12, rva);
    Put32(file, header + 16, raw);
    Put32(file, header + 20, offset);
    Put32(file, header + 36, part.characteristics);
    if (&part.bytes == &relocations) {
      Put32(file, directories + 5 * 8, rva);
      Put32(file, directories + 5 * 8 + 4, static_cast<uint32_t>(relocations.size()));
    }
    if (&part.bytes == &pe.Data && pe.ExceptionTableSize != 0) {
      Put32(file, directories + 3 * 8, rva + pe.ExceptionTableAt);
      Put32(file, directories + 3 * 8 + 4, pe.ExceptionTableSize);
    }
    file.insert(file.end(), part.bytes.begin(), part.bytes.end());
    file.resize(offset + raw);
    header += 40;
    rva += Align(std::max<size_t>(part.bytes.size(), 1), 0x1000);
  }
  Put32(file, optional + 56, rva);  // SizeOfImage
  Put32(file, optional + 60, 0x200);
  return file;
}

TinyPe TinyProgram(bool is64, int count, int shift, int bodyBytes) {
  TinyPe pe;
  pe.Is64 = is64;
  pe.Data.resize(64 * static_cast<size_t>(count));
  for (size_t k = 0; k < pe.Data.size(); ++k) pe.Data[k] = static_cast<uint8_t>(k * 7);
  // Each function: filler, a call, a jcc, a data access, a jmp to the first
  // function, ret; the bytes, callees and data drawn from a fixed sequence,
  // the same in every version.
  uint32_t state = 12345;
  const auto draw = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  std::vector<uint32_t> starts, ends;
  std::vector<std::pair<size_t, int>> calls, jumps;   // (field offset, function)
  std::vector<std::pair<size_t, uint32_t>> dataRefs;  // (field offset, data offset)
  for (int f = 0; f < count; ++f) {
    pe.Code.insert(pe.Code.end(), static_cast<size_t>(shift), 0x90);
    starts.push_back(static_cast<uint32_t>(pe.Code.size()));
    // Bytes 40..5F (inc, dec, push, pop; REX prefixes) hold no opcode the
    // finder looks at.
    for (int k = 0; k < bodyBytes; ++k) pe.Code.push_back(static_cast<uint8_t>(0x40 + draw(32)));
    pe.Code.push_back(0xE8);
    calls.emplace_back(pe.Code.size(), static_cast<int>(draw(static_cast<uint32_t>(count))));
    pe.Code.resize(pe.Code.size() + 4);
    pe.Code.insert(pe.Code.end(), {0x0F, 0x85});
    jumps.emplace_back(pe.Code.size(), static_cast<int>(draw(static_cast<uint32_t>(count))));
    pe.Code.resize(pe.Code.size() + 4);
    if (is64) {
      pe.Code.insert(pe.Code.end(), {0x48, 0x8B, 0x05});  // mov rax, [rip + disp]
    } else {
      pe.Code.insert(pe.Code.end(), {0x8B, 0x0D});  // mov ecx, [abs]
    }
    dataRefs.emplace_back(pe.Code.size(), 8 * draw(static_cast<uint32_t>(count)));
    pe.Code.resize(pe.Code.size() + 4);
    pe.Code.push_back(0xE9);
    calls.emplace_back(pe.Code.size(), 0);
    pe.Code.resize(pe.Code.size() + 4);
    pe.Code.push_back(0xC3);
    ends.push_back(static_cast<uint32_t>(pe.Code.size()));
  }
  const uint32_t dataRva = TinyDataRva(pe);
  const auto rel = [&](size_t field, uint32_t target) {
    format::StoreLE32(pe.Code.data() + field, target - static_cast<uint32_t>(TinyCodeRva + field + 4));
  };
  for (const auto& [field, f] : calls) rel(field, TinyCodeRva + starts[static_cast<size_t>(f)]);
  for (const auto& [field, f] : jumps) rel(field, TinyCodeRva + starts[static_cast<size_t>(f)]);
  for (const auto& [field, at] : dataRefs) {
    if (is64) {
      rel(field, dataRva + at);
    } else {
      format::StoreLE32(pe.Code.data() + field, static_cast<uint32_t>(pe.ImageBase + dataRva + at));
      pe.Relocations.emplace_back(3, static_cast<uint32_t>(TinyCodeRva + field));
    }
  }
  // A table of pointers to the functions in the data, relocated.
  for (int f = 0; f < count; ++f) {
    const size_t at = 8 * static_cast<size_t>(f) + 32 * static_cast<size_t>(count);
    if (is64) {
      const uint64_t value = pe.ImageBase + TinyCodeRva + starts[static_cast<size_t>(f)];
      format::StoreLE32(pe.Data.data() + at, static_cast<uint32_t>(value));
      format::StoreLE32(pe.Data.data() + at + 4, static_cast<uint32_t>(value >> 32));
      pe.Relocations.emplace_back(10, static_cast<uint32_t>(dataRva + at));
    } else {
      format::StoreLE32(pe.Data.data() + at,
                        static_cast<uint32_t>(pe.ImageBase + TinyCodeRva + starts[static_cast<size_t>(f)]));
      pe.Relocations.emplace_back(3, static_cast<uint32_t>(dataRva + at));
    }
  }
  if (is64) {
    pe.ExceptionTableAt = 48 * static_cast<uint32_t>(count);
    pe.ExceptionTableSize = 12 * static_cast<uint32_t>(count);
    for (size_t f = 0; f < starts.size(); ++f) {
      uint8_t* const entry = pe.Data.data() + pe.ExceptionTableAt + 12 * f;
      format::StoreLE32(entry, TinyCodeRva + starts[f]);
      format::StoreLE32(entry + 4, TinyCodeRva + ends[f]);
      format::StoreLE32(entry + 8, dataRva + 4 * static_cast<uint32_t>(f));
    }
  }
  return pe;
}

}  // namespace vemtra::testing
