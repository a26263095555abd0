// sample-patch OLD_FOLDER NEW_FOLDER OUTPUT
//
// Makes a patch of two versions of a folder with the container writer alone,
// in every build (vemtra-make is native only), so that the real vemtra-apply
// of each build can be tested: a file of both versions becomes a patched
// entry with the simple delta (common start and end copied, the middle
// literal); a file new in NEW_FOLDER becomes an embedded file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "builder/container_writer.h"
#include "builder/simple_delta.h"
#include "messages/errors.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace {

using namespace vemtra;
using Bytes = std::vector<uint8_t>;

// Relative names of every file below `folder`, with "\" separators, sorted.
void ListFiles(const std::string& folder, const std::string& prefix, std::vector<std::string>& names) {
  for (const auto& entry : platform::ListFolder(folder)) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = folder + platform::NativeSeparator() + entry.name;
    const std::string name = prefix.empty() ? entry.name : prefix + "\\" + entry.name;
    if (entry.isFolder) {
      ListFiles(path, name, names);
    } else {
      names.push_back(name);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sample-patch OLD_FOLDER NEW_FOLDER OUTPUT\n");
    return 1;
  }
  const std::string oldFolder = argv[1], newFolder = argv[2], output = argv[3];
  try {
    std::vector<std::string> names;
    ListFiles(newFolder, "", names);
    std::sort(names.begin(), names.end());
    builder::ContainerSpec layout;
    const std::string creator = std::string("Vemtra demo patch") + '\0' + "Demo Software 1.0 to 2.0";
    layout.CreatorText.assign(creator.begin(), creator.end());
    layout.BackupFolderName = "backup";
    for (const std::string& name : names) {
      const std::string newPath = newFolder + "\\" + name, oldPath = oldFolder + "\\" + name;
      const std::optional<Bytes> newData = platform::ReadWholeFile(newPath);
      if (!newData) throw std::runtime_error("cannot read " + newPath);
      const uint32_t fileTime = platform::DosTimeOfPath(newPath).value_or(0);
      if (const std::optional<Bytes> oldData = platform::ReadWholeFile(oldPath)) {
        layout.Entries.push_back(builder::SimplePatchedEntry(name, {*oldData, *newData}, fileTime));
      } else {
        layout.Entries.push_back(builder::EmbeddedEntrySpec(name, fileTime, *newData));
      }
    }
    builder::WriteContainerFile(layout, output);
    std::printf("%s: %zu entries\n", output.c_str(), names.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample-patch: %s\n", e.what());
    return 2;
  }
  return 0;
}
