#include "tests/integration/apply_fixture.h"

#include "app/command_line.h"
#include "app/console_applier.h"
#include "engine/file_placement.h"
#include "platform/dos_time.h"
#include "platform/file_system.h"
#include "tests/support/memory_console.h"

namespace vemtra::test {

uint32_t SampleDosTime() { return platform::EncodeDosDateTime({2020, 5, 17, 10, 20, 30}); }

ApplyFixture::ApplyFixture() {
  platform::CreateFolder(target);
  platform::CreateFolder(temp);
  tempEnvironment.emplace(temp);
}

ApplyResult ApplyFixture::Apply(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> line = {"vemtra-apply"};
  line.insert(line.end(), args.begin(), args.end());
  return ApplyLine(CommandLineOf(line), input);
}

ApplyResult ApplyFixture::ApplyLine(std::string_view commandLine, const std::string& input) {
  MemorySource in(input);
  MemorySink out, err;
  const int code = ConsoleApplierMain(commandLine, {in, out, err, false});
  return {code, out.Text(), err.Text()};
}

std::string ApplyFixture::Path(const std::string& name) const {
  std::string native = name;
  for (char& c : native)
    if (c == '\\') c = platform::NativeSeparator();
  return target + platform::NativeSeparator() + native;
}

void ApplyFixture::Put(const std::string& name, const std::string& content) {
  PatchRun run;
  CreateFolders(run, Path(name));
  WriteFile(Path(name), content);
}

std::optional<std::string> ApplyFixture::Get(const std::string& name) const {
  if (!platform::FileExists(Path(name))) return std::nullopt;
  const ByteString bytes = ReadFile(Path(name));
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> ApplyFixture::TempFiles() const {
  std::vector<std::string> names;
  for (const auto& e : platform::ListFolder(temp))
    if (e.name != "." && e.name != "..") names.push_back(e.name);
  return names;
}

void ApplyFixture::Write(const builder::ContainerSpec& layout) {
  builder::WriteContainerFile(layout, container);
}

void ApplyFixture::WriteSingleFile(const std::vector<std::string>& versions) {
  builder::ContainerSpec layout;
  layout.PatchMode = format::SingleFilePatchMode;
  layout.Entries = {Entry("", versions)};
  Write(layout);
}

std::string ApplyFixture::Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

builder::PatchedEntrySpec Entry(const std::string& name, const std::vector<std::string>& versions) {
  std::vector<ByteString> bytes;
  for (const std::string& v : versions) bytes.emplace_back(v.begin(), v.end());
  return builder::SimplePatchedEntry(name, bytes, SampleDosTime());
}

}  // namespace vemtra::test
