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

constexpr std::string_view HelpText =
    "Usage: vemtra-apply [--yes|--no] CONTAINER [TARGET]\n"
    "       vemtra-apply [--yes|--no] [TARGET]   (container appended to the program)\n"
    "       vemtra-apply --check [--yes|--no] [CONTAINER] [TARGET]\n"
    "       vemtra-apply --help\n"
    "\n"
    "Applies a patch to installed software. TARGET is the software's folder (or, for a\n"
    "single-file patch, the file); it defaults to the current folder. A target that does\n"
    "not fit starts a search of the folder and the entries directly inside it, asking\n"
    "about each candidate on stdin; the end of the input means No.\n"
    "\n"
    "  --yes    answer Yes to every question\n"
    "  --no     answer No to every question\n"
    "  --check  search and test only, writing nothing: exit code 0 when the patch\n"
    "           would apply, else 3, naming each file of TARGET that is in the way\n"
    "  --help   show this text\n"
    "\n"
    "Output lines go to stdout, messages to stderr as \"Caption: text\".\n"
    "Exit codes: 0 applied (with --check: would apply), 1 usage,\n"
    "2 the run ended with an error, 3 with --check: would not apply (a file in the way,\n"
    "no target found, or every candidate answered No), 255 the container cannot be used.\n";

struct ConsoleOptions {
  ui::AnswerPolicy policy = ui::AnswerPolicy::Ask;
  bool help = false;
  bool check = false;
};

// After the message of a refused file operation: the path and the system's
// reason, as the message itself does not tell them.
void WriteRefusal(const platform::IoRefusal& refusal, ui::TextSink& err) {
  const std::string reason = platform::SystemErrorText(refusal.Code);
  if (reason.empty()) return;
  err.Write(refusal.Path + ": " + reason + "\n");
  err.Flush();
}

// A run that ends at once: its error as the run shows it, the last line finished.
void ShowRunFailure(PatchRun& run, const std::string& text) {
  ShowError(run, text);
  static_cast<ui::ConsoleScreen*>(run.Screen)->Finish();
}

// Takes the console applier's own options from the front of the arguments
// (after the program's name), so that the rest is the applier's command line.
ConsoleOptions TakeConsoleOptions(std::vector<std::string>& tokens) {
  ConsoleOptions options;
  auto next = tokens.empty() ? tokens.end() : tokens.begin() + 1;
  for (; next != tokens.end(); ++next) {
    if (*next == "--yes") {
      options.policy = ui::AnswerPolicy::AlwaysYes;
    } else if (*next == "--no") {
      options.policy = ui::AnswerPolicy::AlwaysNo;
    } else if (*next == "--help") {
      options.help = true;
    } else if (*next == "--check") {
      options.check = true;
    } else {
      break;
    }
  }
  if (!tokens.empty()) tokens.erase(tokens.begin() + 1, next);
  return options;
}

}  // namespace

int ConsoleApplierMain(std::string_view commandLine, const ConsoleStreams& streams) {
  std::vector<std::string> tokens = CommandLineTokens(commandLine);
  const ConsoleOptions options = TakeConsoleOptions(tokens);
  if (options.help) {
    streams.out.Write(HelpText);
    streams.out.Flush();
    return ExitHelp;
  }

  PatchRun run;
  run.CheckOnly = options.check;
  DetectEmbeddedContainer(run);
  GetTempFolder(run);
  if (AssignArguments(run, tokens) == CommandLineResult::Usage) {
    streams.err.Write(std::string(UsageCaption) + ": " + ui::ConsoleText(UsageText(run)));
    streams.err.Flush();
    return ExitUsage;
  }

  ui::ConsoleScreen screen(streams.out, streams.err, streams.in, streams.outIsTerminal, options.policy);
  run.Screen = &screen;
  Error opened = [&run] {
    const AllocationFailureEnd end(run, ShowContainerError, ExitUnusableContainer);
    return OpenContainer(run);
  }();
  if (opened) {
    ShowContainerError(run, opened.Text());
    WriteRefusal(opened.Refusal(), streams.err);
    return ExitUnusableContainer;
  }
  run.SearchNeeded = true;
  const bool applied = [&run] {
    const AllocationFailureEnd end(run, ShowRunFailure, ExitRunFailed);
    return StartPatchRun(run);
  }();
  run.SearchNeeded = false;
  run.ContainerFile.Close();
  run.SpoolFile.Release();
  WriteRefusal(run.Refusal, streams.err);
  screen.Finish();
  if (applied) return ExitApplied;
  return run.CheckOnly && run.NotApplicable ? ExitWouldNotApply : ExitRunFailed;
}

}  // namespace vemtra
