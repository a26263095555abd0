// Property: the inverse of the executables' reference transform, given any
// side data, any old file and any file, either refuses the side data or
// rewrites fields inside the files; it never crashes, never reads or writes
// outside them, and its work stays bounded by the sizes. The seeds,
// transformed forms of small x86 and x64 programs with their side data (each
// transform kind, with and without the relocation code), come back as the
// programs exactly.
//
// An input is: u8 transform kind (format::TransformKind, any value), u32
// side-data length (little-endian), the side data, u32 old-file length, the
// old file (its pairs' old targets), then the new file's transformed form. Built with libFuzzer
// (VEMTRA_FUZZ=ON, clang), and as a plain program that replays the seeds and any files given to it
// (--write-seeds DIR writes the seeds).
#include <cstdio>
#include <string>
#include <vector>

#include "builder/references/pair_transform.h"
#include "container/format.h"
#include "engine/reference_transform.h"
#include "platform/file.h"
#include "tests/support/tiny_pe.h"

namespace vemtra::fuzz {
namespace {

constexpr size_t HeaderSize = 5;

struct Seed {
  std::vector<uint8_t> input, expected;
};

// The plain program's seeds (a libFuzzer build starts from a corpus).
[[maybe_unused]] std::vector<Seed> InverseSeeds() {
  std::vector<Seed> seeds;
  for (const uint8_t kind :
       {format::OldRelativeReferences, format::AbsoluteReferences,
        format::OldRelativeReferencesCodedRelocations, format::AbsoluteReferencesCodedRelocations})
    for (const bool is64 : {false, true}) {
      const std::vector<uint8_t> oldFile = testing::BuildTinyPe(testing::TinyProgram(is64, 30, 0));
      const std::vector<uint8_t> newFile = testing::BuildTinyPe(testing::TinyProgram(is64, 30, 2));
      const std::optional<builder::TransformedPair> pair = builder::TransformPair(oldFile, newFile, kind);
      if (!pair) continue;
      Seed seed;
      seed.input.resize(HeaderSize);
      seed.input[0] = kind;
      format::StoreLE32(seed.input.data() + 1, static_cast<uint32_t>(pair->SideData.size()));
      seed.input.insert(seed.input.end(), pair->SideData.begin(), pair->SideData.end());
      seed.input.resize(seed.input.size() + 4);
      format::StoreLE32(seed.input.data() + seed.input.size() - 4, static_cast<uint32_t>(oldFile.size()));
      seed.input.insert(seed.input.end(), oldFile.begin(), oldFile.end());
      seed.input.insert(seed.input.end(), pair->New.begin(), pair->New.end());
      seed.expected = newFile;
      seeds.push_back(std::move(seed));
    }
  return seeds;
}

// The inverse on one input; the file as it comes out, or nothing when the
// side data is refused.
std::optional<std::vector<uint8_t>> InverseOnce(const uint8_t* data, size_t size) {
  if (size < HeaderSize) return std::nullopt;
  const uint32_t sideLength = format::LoadLE32(data + 1);
  if (sideLength > size - HeaderSize) return std::nullopt;
  const std::span<const uint8_t> sideBytes(data + HeaderSize, sideLength);
  const size_t oldAt = HeaderSize + size_t{sideLength};
  if (size - oldAt < 4) return std::nullopt;
  const uint32_t oldLength = format::LoadLE32(data + oldAt);
  if (oldLength > size - oldAt - 4) return std::nullopt;
  std::vector<uint8_t> oldFile(data + oldAt + 4, data + oldAt + 4 + oldLength);
  std::vector<uint8_t> file(data + oldAt + 4 + oldLength, data + size);
  references::SideData side;
  if (references::ReadSideData(sideBytes, data[0], oldFile.size(), file.size(), side) !=
          references::TransformError::None ||
      references::ResolvePairs(sideBytes,
                               references::TransformOldFile(oldFile, side.Bound, side.CodedRelocations),
                               side) != references::TransformError::None)
    return std::nullopt;
  if (references::RestoreNewFile(file, side) != references::TransformError::None) return std::nullopt;
  return file;
}

}  // namespace
}  // namespace vemtra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemtra::fuzz::InverseOnce(data, size);
  return 0;
}

#ifndef VEMTRA_LIBFUZZER
int main(int argc, char** argv) {
  using namespace vemtra;
  const std::vector<fuzz::Seed> seeds = fuzz::InverseSeeds();
  if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
    for (size_t i = 0; i < seeds.size(); ++i)
      if (!platform::WriteWholeFile(std::string(argv[2]) + "/inverse" + std::to_string(i) + ".bin",
                                    seeds[i].input))
        return 2;
    return 0;
  }
  int failures = seeds.size() == 8 ? 0 : 1;
  for (const fuzz::Seed& seed : seeds) {
    if (fuzz::InverseOnce(seed.input.data(), seed.input.size()) != seed.expected) ++failures;
    // Every cut of the input and every byte changed in turn (a sample) stays within bounds.
    for (size_t cut = 0; cut < seed.input.size(); cut += 97) fuzz::InverseOnce(seed.input.data(), cut);
    for (size_t at = 0; at < seed.input.size(); at += 13) {
      std::vector<uint8_t> changed = seed.input;
      changed[at] ^= 0x5A;
      fuzz::InverseOnce(changed.data(), changed.size());
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::optional<std::vector<uint8_t>> bytes = platform::ReadWholeFile(argv[i]);
    if (!bytes) return 2;
    fuzz::InverseOnce(bytes->data(), bytes->size());
  }
  if (failures) std::fprintf(stderr, "%d seeds did not come back\n", failures);
  return failures ? 1 : 0;
}
#endif
