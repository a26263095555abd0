// A target folder, a private temp folder and a container, for tests that run
// the applier in-process and compare its output with exact transcripts.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builder/container_writer.h"
#include "builder/simple_delta.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace vemtra::test {

using ByteString = std::vector<uint8_t>;

// 2020-05-17 10:20:30 as an MS-DOS date and time.
uint32_t SampleDosTime();

struct ApplyResult {
  int exitCode;
  std::string out, err;
};

struct ApplyFixture : ::testing::Test {
  TempDir dir;
  const std::string target = dir / "target";
  const std::string temp = dir / "temp";
  const std::string container = dir / "patch.vpt";
  std::optional<ScopedTempEnvironment> tempEnvironment;

  ApplyFixture();

  // Runs the console applier with `args` after the program's name and the
  // answers in `input`.
  ApplyResult Apply(const std::vector<std::string>& args, const std::string& input = "");
  // Runs it with a whole command line, the program's name first.
  ApplyResult ApplyLine(std::string_view commandLine, const std::string& input = "");
  // Writes a file below the target, creating its folders; `name` uses "\".
  void Put(const std::string& name, const std::string& content);
  // The content of a file below the target, or nothing when it is missing.
  std::optional<std::string> Get(const std::string& name) const;
  std::string Path(const std::string& name) const;
  // Every file left in the private temp folder.
  std::vector<std::string> TempFiles() const;
  void Write(const builder::ContainerSpec& layout);
  // Writes a single-file patch whose one entry has `versions`, oldest first.
  void WriteSingleFile(const std::vector<std::string>& versions);
  // Lines joined as the console prints them.
  static std::string Lines(const std::vector<std::string>& lines);
};

builder::PatchedEntrySpec Entry(const std::string& name, const std::vector<std::string>& versions);

}  // namespace vemtra::test
