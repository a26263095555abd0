// Replays the apply fuzz target without libFuzzer: the seed containers, then
// every file named on the command line. With --write-seeds DIR it writes the
// seeds as files, to start a fuzzing corpus from.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/file.h"

int main(int argc, char** argv) {
  using namespace vemtra;
  const std::vector<std::vector<uint8_t>> seeds = fuzz::SeedContainers();
  if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
    for (size_t i = 0; i < seeds.size(); ++i) {
      const std::string path = std::string(argv[2]) + "/seed" + std::to_string(i) + ".vpt";
      if (!platform::WriteWholeFile(path, seeds[i])) return 2;
    }
    return 0;
  }
  int failures = 0;
  for (size_t i = 0; i < seeds.size(); ++i) {
    // Every seed is a valid patch of the installed tree.
    if (!fuzz::ApplyOnce(seeds[i].data(), seeds[i].size())) {
      std::fprintf(stderr, "seed %zu did not apply\n", i);
      ++failures;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::optional<std::vector<uint8_t>> bytes = platform::ReadWholeFile(argv[i]);
    if (!bytes) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    fuzz::ApplyOnce(bytes->data(), bytes->size());
  }
  std::printf("%zu seeds and %d files replayed, %d failed\n", seeds.size(), argc - 1, failures);
  return failures == 0 ? 0 : 1;
}
