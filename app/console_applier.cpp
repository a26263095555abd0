#include "app/console_applier.h"

#include "app/command_line.h"
#include "app/run_driver.h"
#include "app/start_up.h"
#include "container/container_reader.h"
#include "container/spool_file.h"
#include "messages/errors.h"
#include "ui/console/console_screen.h"

namespace vemtra {
namespace {

// The arguments as one command line in the applier's own grammar, each in
// quotes so that spaces stay inside it.
std::string CommandLineOf(const std::vector<std::string>& args, size_t first) {
  std::string line = "vemtra-apply";
  for (size_t i = first; i < args.size(); ++i) line += " \"" + args[i] + "\"";
  return line;
}

}  // namespace

int ConsoleApplierMain(const std::vector<std::string>& args, const ConsoleStreams& streams) {
  ui::AnswerPolicy policy = ui::AnswerPolicy::Ask;
  size_t first = 0;
  for (; first < args.size(); ++first) {
    if (args[first] == "--yes") {
      policy = ui::AnswerPolicy::AlwaysYes;
    } else if (args[first] == "--no") {
      policy = ui::AnswerPolicy::AlwaysNo;
    } else {
      break;
    }
  }

  PatchRun run;
  DetectEmbeddedContainer(run);
  GetTempFolder(run);
  if (ParseCommandLine(run, CommandLineOf(args, first)) == CommandLineResult::Usage) {
    streams.err << UsageCaption << ": " << ui::ConsoleText(UsageText(run));
    return ExitUsage;
  }

  ui::ConsoleScreen screen(streams.out, streams.err, streams.in, streams.outIsTerminal, policy);
  run.Screen = &screen;
  try {
    OpenContainer(run);
  } catch (const std::exception& e) {
    screen.ShowBox(std::string(e.what()) + " ", "Patch Error", ui::BoxIcon::None);
    return ExitUnusableContainer;
  }
  run.SearchNeeded = true;
  const bool applied = StartPatchRun(run);
  run.SearchNeeded = false;
  run.ContainerFile.Close();
  run.SpoolFile.Release();
  screen.Finish();
  return applied ? ExitApplied : ExitRunFailed;
}

}  // namespace vemtra
