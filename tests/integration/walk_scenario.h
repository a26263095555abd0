// The patches the fault and crash walks run over every native call: a
// directory patch (patched files in sub-folders, an embedded file, the backup
// folder) and a single-file patch, with the checks made after each run. The
// checks return what they found wrong, so that a test and the crash walk's
// own program can both use them.
#pragma once

#include <string>
#include <vector>

namespace vemtra::test {

class WalkScenario {
 public:
  // Works in `folder` (target, temp folder and container inside it).
  WalkScenario(std::string folder, bool singleFile);

  // A fresh target holding the old versions, an empty temp folder, the container.
  void Prepare() const;
  // The console applier in-process on the target, its output dropped; the exit code.
  int Apply() const;
  // The same, with what it wrote to stderr (the messages, "Caption: text")
  // and to stdout (the output lines).
  struct Outcome {
    int ExitCode;
    std::string Errors;
    std::string Output;
  };
  Outcome ApplyTelling() const;

  // Every old version still at its place or in the backup folder (byte for
  // byte); a single file holds its old or its new version.
  std::vector<std::string> OldVersionsKept() const;
  // Every place holds its new version and every old version is in the backup folder.
  std::vector<std::string> NewVersionsApplied() const;
  // What is in the temp folder: its entries and those of the folders in it
  // ("FOLDER/NAME"); of these, the files only.
  std::vector<std::string> TempLeft() const;
  std::vector<std::string> TempFilesLeft() const;
  // The NAME.vemtra-new-N files beside the places.
  std::vector<std::string> NewFilesLeft() const;

  const std::string& Temp() const { return temp_; }
  // `text` with the scenario's folder named "<walk>" (either separator), so
  // that runs in other folders compare.
  std::string Anonymous(std::string text) const;
  std::string Describe(int exitCode) const;

 private:
  struct Item {
    std::string name;  // with "\"
    std::string oldContent, newContent;
  };
  std::string PathOf(const std::string& name) const;
  bool InBackup(const Item& item) const;

  std::string folder_, target_, temp_, container_;
  bool singleFile_;
  std::vector<Item> items_;
};

}  // namespace vemtra::test
