// The command line of vemtra-make.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/make/stub_branding.h"

namespace vemtra::builder {

// --exclude FILE:START:LENGTH
struct ExcludeOption {
  std::string File;  // relative name in NEW ("\" separators); single-file mode: NEW's file name
  int32_t Start = 0;
  int32_t Length = 0;
};

struct MakeOptions {
  enum class Command { Make, Inspect, Help };
  Command Action = Command::Make;

  std::vector<std::string> OldPaths;  // oldest first
  std::string NewPath;
  std::string OutputPath;
  std::string InspectPath;
  bool InspectJson = false;  // inspect --json

  std::optional<std::string> StubPath;
  StubBranding Branding;  // --icon, --product-name, ...: only with --stub
  std::optional<std::string> CreatorTextPath;
  std::string BackupFolder = "backup";  // "\" separators
  bool HasRegistry = false;
  std::string RegistryKey, RegistryValue;  // the key with "\" separators
  std::vector<std::string> OptionalPatterns;
  std::vector<std::string> EmbedPatterns;
  std::vector<ExcludeOption> Excludes;
  int Threads = 0;  // 0: one per core
  int Effort = 9;
  bool Quiet = false;
  bool FollowSymlinks = false;
  bool Compress = true;  // --no-compress: the plain format
};

// `args` are the arguments after the program's name. Raises a BuildError of kind Usage.
MakeOptions ParseMakeArguments(const std::vector<std::string>& args);

// The --help text, with examples.
std::string UsageText();

}  // namespace vemtra::builder
