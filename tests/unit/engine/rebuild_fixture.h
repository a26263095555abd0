// A temp folder, a run whose TempFolder it is, an old file and a spool that
// holds one variant's five delta streams: everything RebuildFile reads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "container/format.h"
#include "core/patch_run.h"
#include "engine/rebuild_file.h"
#include "messages/errors.h"
#include "tests/support/error_text.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace vemtra::test {

using DeltaStreams = std::array<std::vector<uint8_t>, format::StreamCount>;

// The streams and the decoding parameters of one variant.
struct Delta {
  DeltaStreams Streams;
  uint16_t TailPeriod = 0;
  uint8_t LiteralPieceSize = 20;
  uint8_t VariantFlags = 0;

  format::SourceVariant Variant() const {
    format::SourceVariant v;
    for (int j = 0; j < format::StreamCount; ++j)
      v.StreamLength[j] = static_cast<uint32_t>(Streams[j].size());
    v.TailPeriod = TailPeriod;
    v.LiteralPieceSize = LiteralPieceSize;
    v.VariantFlags = VariantFlags;
    return v;
  }
};

struct RebuildOutcome {
  bool Result = false;
  std::string NewPath = "(unchanged)";
  std::string Error;            // the error's text, empty when none
  std::vector<uint8_t> Output;  // the output file's bytes on disk, if there is one
};

class RebuildFixture {
 public:
  TempDir dir;
  PatchRun run;
  std::string oldPath;
  // The old file and the output are held in memory up to this size, else
  // read through the files: the tests that set it run both ways.
  int64_t memoryLimit = RebuildMemoryLimit;

  RebuildFixture() {
    run.TempFolder = dir / "";
    run.TargetPath = "target";
    oldPath = dir / "old.bin";
    platform::ClearFaults();
  }
  ~RebuildFixture() { platform::ClearFaults(); }

  void WriteOld(const std::vector<uint8_t>& bytes) { WriteFile(oldPath, bytes); }

  // The spool: `lead` filler bytes, the streams back to back, 4 filler
  // bytes; opened as the run's SpoolFile. Returns where the streams start.
  int32_t SetSpool(const DeltaStreams& streams, int32_t lead = 3) {
    std::vector<uint8_t> bytes(static_cast<size_t>(lead), 0xEE);
    for (const auto& s : streams) bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.insert(bytes.end(), 4, 0xEE);
    run.SpoolFile.File.Close();
    run.SpoolFile.Path = dir / "spool.bin";
    WriteFile(run.SpoolFile.Path, bytes);
    EXPECT_TRUE(run.SpoolFile.File.Open(run.SpoolFile.Path, platform::OpenMode::Read));
    return lead;
  }

  RebuildOutcome Rebuild(const format::SourceVariant& variant, int32_t streamStart, int32_t targetSize,
                         bool verifyOld = false, bool tolerateMissingOld = false,
                         format::ExcludeRange range = {}) {
    RebuildOutcome outcome;
    const std::string before = outcome.NewPath;
    {
      RebuildOptions options;
      options.MemoryLimit = memoryLimit;
      const RebuildRequest request{.Variant = variant,
                                   .StreamStart = streamStart,
                                   .OldPath = oldPath,
                                   .TargetSize = targetSize,
                                   .VerifyOld = verifyOld,
                                   .Exclude = range,
                                   .TolerateMissingOld = tolerateMissingOld};
      Expected<bool> result = RebuildFile(run, request, outcome.NewPath, options);
      if (result)
        outcome.Result = *result;
      else
        outcome.Error = result.TakeError().Text();
    }
    platform::ClearFaults();
    if (outcome.NewPath != before && platform::FileExists(outcome.NewPath))
      outcome.Output = ReadFile(outcome.NewPath);
    return outcome;
  }

  // Spool, old file and RebuildFile in one step.
  RebuildOutcome Rebuild(const Delta& delta, const std::vector<uint8_t>& old, int32_t targetSize) {
    WriteOld(old);
    return Rebuild(delta.Variant(), SetSpool(delta.Streams), targetSize);
  }

  // The temporary files in the folder, by name.
  std::vector<std::string> TempNames() const {
    std::vector<std::string> names;
    for (const auto& e : platform::ListFolder(dir.Path()))
      if (e.name.rfind("QVX", 0) == 0) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace vemtra::test
