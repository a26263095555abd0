// The benchmark's single-file patch maker: one file's delta from the
// encoder, written as a single-file container.
//
//   encode_file OLD NEW CONTAINER [--effort N] [-j THREADS]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "builder/container_writer.h"
#include "builder/encoder/delta_encoder.h"
#include "builder/encoder/thread_budget.h"
#include "engine/crc32.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace {

using namespace vemtra;

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = platform::ReadWholeFile(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return std::move(*bytes);
}

}  // namespace

int main(int argc, char** argv) {
  builder::EncoderOptions options;
  bool usage = argc < 4 || argc % 2 != 0;
  for (int i = 4; !usage && i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--effort")
      options.effort = std::atoi(argv[i + 1]);
    else if (option == "-j")
      options.Threads = std::make_shared<builder::ThreadBudget>(std::atoi(argv[i + 1]));
    else
      usage = true;
  }
  if (usage) {
    std::fprintf(stderr, "usage: encode_file OLD NEW CONTAINER [--effort N] [-j THREADS]\n");
    return 1;
  }
  try {
    const std::vector<uint8_t> oldData = ReadWhole(argv[1]);
    const std::vector<uint8_t> newData = ReadWhole(argv[2]);
    builder::EncodedDelta delta = builder::EncodeFileDelta(oldData, newData, options);

    builder::PatchedEntrySpec entry;
    entry.NewCrc = CrcUpdate(newData.data(), static_cast<int32_t>(newData.size()), CrcStartValue);
    entry.NewSize = static_cast<uint32_t>(newData.size());
    entry.NewFileTime = platform::DosTimeOfPath(argv[2]).value_or(0);
    builder::VariantSpec variant;
    variant.Record = delta.Variant;
    variant.Streams = std::move(delta.Streams);
    entry.Variants.push_back(std::move(variant));
    builder::ContainerSpec container;
    container.PatchMode = 1;  // single file
    container.BackupFolderName = "backup";
    container.Entries.push_back(std::move(entry));
    builder::WriteContainerFile(container, argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "encode_file: %s\n", error.what());
    return 2;
  }
  return 0;
}
