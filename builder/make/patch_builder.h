// From the pairing to the patch file: every entry's versions identified,
// its deltas encoded and its record written, in the order of the plan
// whatever the number of threads, into a temporary file beside the output
// that takes the output's name only when everything succeeded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "builder/make/exclude_guard.h"
#include "builder/make/tree_pairing.h"

namespace vemtra::builder {

struct BuildProgress {
  const char* Stage = "";  // "reading" (checksums) or "encoding"
  size_t FilesDone = 0, FilesTotal = 0;
  int64_t BytesDone = 0, BytesTotal = 0;
};

struct PatchSettings {
  std::vector<uint8_t> CreatorText;  // code page 437
  std::string BackupFolder = "backup";
  bool HasRegistry = false;
  std::string RegistryKey, RegistryValue;
  std::optional<std::string> StubPath;  // the applier the container is appended to
  // When set, the stub's bytes as written (branded, builder/make/stub_branding.h), in place of StubPath's.
  std::optional<std::vector<uint8_t>> StubImage;
  bool Compress = true;  // the body as one .xz stream (container/format.h)
  int Threads = 1;
  DeltaEncoder Encode;
  // When set, the encoder of the entries without an excluded range in place
  // of Encode (one that may patch executables as code, builder/make/code_delta.h).
  DeltaEncoder EncodeCode;
  // Called on the calling thread, about every ProgressPeriod while work is waiting.
  std::function<void(const BuildProgress&)> Progress;
  std::chrono::milliseconds ProgressPeriod{200};
};

struct BuildSummary {
  size_t Patched = 0;    // entries with at least one variant
  size_t Unchanged = 0;  // entries without variants: every older version already is NEW's file
  size_t Embedded = 0;
  size_t Variants = 0;
  size_t OtherNames = 0;  // variants that read an old file of another name
  size_t AsCode = 0;      // variants between the transformed forms of executables
  int64_t ContainerSize = 0;
  int64_t OutputSize = 0;  // the stub included
  std::vector<std::string> Warnings;
};

// The name the output is written under until it is complete.
std::string PartialOutputPath(const std::string& outputPath);
// The file beside the output that holds a body to be compressed until the
// output is complete.
std::string PlainBodyPath(const std::string& outputPath);

// Builds the patch of `plan` into `outputPath`. A directory entry of one
// link at most (not optional, no excluded range) takes the form that costs
// the compressed body least: the delta from its own old file, one from an
// old file of another name (its OtherSources, sampled first), or the file
// stored whole (builder/make/source_choice.h): as a literal delta from its
// own old file, so that every file with an old version is a patched entry
// that a second run finds already updated; embedded only where it has none.
// A file's older versions that
// are equal to one another (outside its --exclude range) collapse into one
// variant, the oldest; those equal to NEW's file need none. Raises a BuildError (bad input)
// for what the patch cannot hold (more than MaxSourceVariants distinct older
// versions, two different versions with the same size and checksum, an
// older version equal to NEW, a delta between two files of 2 GiB or more
// together (before any is encoded), a patch of 2 GiB or more, a stub that
// already carries a container) and for files that cannot be read or written;
// nothing is left at `outputPath` or beside it then.
BuildSummary BuildPatch(const PatchPlan& plan, const PatchSettings& settings, const std::string& outputPath);

}  // namespace vemtra::builder
