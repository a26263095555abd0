// A test fixture for the container readers: a fresh folder that serves as
// temp folder and holds the container file, and a run whose screen records
// every text set in the creator box.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/container_writer.h"
#include "container/container_reader.h"
#include "core/patch_run.h"
#include "messages/errors.h"
#include "platform/fault_injection.h"
#include "tests/support/error_text.h"
#include "tests/support/recording_screen.h"
#include "tests/support/temp_dir.h"

namespace vemtra::test {

// Keeps the history of the creator box, which RecordingScreen overwrites.
class CreatorBoxScreen : public RecordingScreen {
 public:
  void SetText(ui::Control control, const std::string& text) override {
    if (control == ui::Control::CreatorInfoBox) creatorBox.push_back(text);
    RecordingScreen::SetText(control, text);
  }
  std::vector<std::string> creatorBox;
};

struct ContainerTest : ::testing::Test {
  TempDir dir;  // declared first: removed after the run has let go of its files
  CreatorBoxScreen screen;
  PatchRun run;

  ContainerTest() {
    run.TempFolder = dir / "";
    run.ContainerPath = dir / "patch.vpt";
    run.Screen = &screen;
    platform::ClearFaults();
  }
  ~ContainerTest() override { platform::ClearFaults(); }

  // The container of `layout`, opened.
  Error Open(const builder::ContainerSpec& layout) {
    builder::WriteContainerFile(layout, run.ContainerPath);
    return OpenContainer(run);
  }
};

inline std::string InternalError(int code) {
  return "Internal error occured! (code " + std::to_string(code) + ")!";
}

}  // namespace vemtra::test
