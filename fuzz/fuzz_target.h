// The apply fuzz target and the seeds it starts from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vemtra::fuzz {

struct InstalledFile {
  std::string name;  // "\" separates folders
  std::vector<uint8_t> content;
};

// The tree the target folder holds before every run: old versions of the
// seed containers' files.
const std::vector<InstalledFile>& InstalledTree();

// Containers written by the container writer that apply to InstalledTree():
// directory and single-file mode, patched chains, embedded files, exclude
// ranges, a registry location, x86 and x64 programs patched as code (each
// transform kind); each with a plain and a compressed body.
std::vector<std::vector<uint8_t>> SeedContainers();

// One run of the whole applier on `data` as the container; true when applied.
bool ApplyOnce(const uint8_t* data, size_t size);

}  // namespace vemtra::fuzz
