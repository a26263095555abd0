#include "builder/make/make_cli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include "builder/build_error.h"
#include "builder/encoder/delta_encoder.h"
#include "builder/encoder/thread_budget.h"
#include "builder/make/code_delta.h"
#include "builder/make/container_names.h"
#include "builder/make/creator_text.h"
#include "builder/make/exclude_guard.h"
#include "builder/make/make_options.h"
#include "builder/make/ordered_work.h"
#include "builder/make/patch_builder.h"
#include "builder/make/patch_listing.h"
#include "builder/make/stub_branding.h"
#include "builder/make/stub_identity.h"
#include "builder/make/tree_pairing.h"
#include "builder/make/tree_scan.h"
#include "messages/errors.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra::builder {
using platform::KindOfPath;
using platform::PathKind;
using platform::SameFileOrFolder;

namespace {

constexpr const char* Program = "vemtra-make";
constexpr size_t NamesListed = 10;

// Errors are one line: the applier's texts (read by inspect) may hold
// line breaks.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string Trimmed(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

bool SamePath(const std::string& a, const std::string& b) {
  return Trimmed(a) == Trimmed(b) || SameFileOrFolder(a, b);
}

std::string ReadTextFile(const std::string& path) {
  const std::optional<std::vector<uint8_t>> bytes = platform::ReadWholeFile(path, 1 << 20);
  if (bytes) return std::string(bytes->begin(), bytes->end());
  if (platform::LastIoRefusal().Code == platform::FileTooLargeError)
    RaiseBadInput("creator text \"" + path + "\" is far longer than 1000 bytes");
  RaiseBadInput("cannot read the creator text \"" + path + "\"");
}

std::vector<uint8_t> LoadCreatorText(const std::string& path, std::vector<std::string>& warnings) {
  std::vector<uint8_t> text;
  try {
    text = CreatorTextFromUtf8(ReadTextFile(path));
  } catch (const BuildError& error) {
    RaiseBadInput("\"" + path + "\": " + error.what());
  }
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '#' && text[i + 1] == '%') {
      warnings.push_back("creator text: the applier shows nothing from \"#%\" on");
      break;
    }
  return text;
}

// The folder that holds the last name of `path`, its separator kept ("."
// for a bare name).
std::string FolderHolding(const std::string& path) {
  const std::string trimmed = Trimmed(path);
  const size_t cut = trimmed.find_last_of("/\\");
  return cut == std::string::npos ? "." : trimmed.substr(0, cut + 1);
}

// vemtra-make writes the output and, beside it until it is complete, the
// part file and the plain body: none of them inside an input folder or over
// an input file, however the path gets there (links, "..", another case of
// the letters where the system ignores case), so that an input is never
// overwritten and no patch is carried into the next build.
void CheckWritesOutsideInputs(const MakeOptions& options) {
  std::vector<std::string> inputs = options.OldPaths;
  inputs.push_back(options.NewPath);
  const std::string folder = FolderHolding(options.OutputPath);
  const std::pair<const char*, std::string> written[] = {
      {"the output", options.OutputPath},
      {"the output's part file", PartialOutputPath(options.OutputPath)},
      {"the output's body file", PlainBodyPath(options.OutputPath)},
  };
  for (const std::string& input : inputs) {
    const bool inputFolder = KindOfPath(input, true) == PathKind::Folder;
    for (const auto& [what, path] : written) {
      const bool clash = inputFolder
                             ? platform::LeadsInside(folder, input) || platform::LeadsInside(path, input)
                             : SameFileOrFolder(path, input) || platform::LeadsInside(path, input);
      if (clash)
        RaiseBadInput(std::string(what) + " \"" + path + "\" " +
                      (inputFolder ? "lies inside the input folder \"" : "is the input \"") + input + "\"");
    }
  }
}

// Refuses inputs that make no patch before anything is read.
void CheckPaths(const MakeOptions& options) {
  for (const std::string& old : options.OldPaths)
    if (SamePath(old, options.NewPath))
      RaiseBadInput("NEW \"" + options.NewPath + "\" is also given as OLD \"" + old + "\"");
  if (KindOfPath(options.OutputPath, true) == PathKind::Folder)
    RaiseBadInput("the output \"" + options.OutputPath + "\" is a folder");
  CheckWritesOutsideInputs(options);
  if (options.StubPath) {
    if (KindOfPath(*options.StubPath, true) != PathKind::File)
      RaiseBadInput("the stub \"" + *options.StubPath + "\" is no file");
    CheckStubIsApplier(*options.StubPath);
  }
}

// Finds out before any work whether the output can be written at all: the
// part file it is written into is made and removed again. Names the user's
// own path and the system's reason.
void CheckOutputCreatable(const std::string& outputPath) {
  const std::string part = PartialOutputPath(outputPath);
  platform::File file;
  if (!file.Open(part, platform::OpenMode::CreateTruncate)) {
    const std::string reason = platform::SystemErrorText(platform::LastIoRefusal().Code);
    RaiseBadInput("cannot create \"" + outputPath + "\"" + (reason.empty() ? "" : ": " + reason));
  }
  file.Close();
  platform::RemoveFile(part);
}

// "1 file", "2 files".
std::string Count(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string MiB(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// One status line, rewritten in place.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& err) : err(err), started(std::chrono::steady_clock::now()) {}
  ~ProgressLine() { Clear(); }

  void Show(const BuildProgress& progress) {
    if (stage != progress.Stage) {  // each stage has its own rate
      stage = progress.Stage;
      started = std::chrono::steady_clock::now();
      shownBytes = 0;
    }
    // A file's encoder takes back its share just before the file is counted done.
    shownBytes = std::max(shownBytes, progress.BytesDone);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double rate = seconds > 0 ? static_cast<double>(shownBytes) / seconds : 0;
    std::string line = std::string(progress.Stage) + " " + std::to_string(progress.FilesDone) + "/" +
                       std::to_string(progress.FilesTotal) + " files, " + MiB(shownBytes) + " of " +
                       MiB(progress.BytesTotal) + ", " + MiB(static_cast<int64_t>(rate)) + "/s";
    const size_t length = line.size();
    if (line.size() < shownLength) line.append(shownLength - line.size(), ' ');
    err << "\r" << line << std::flush;
    shownLength = length;
  }
  void Clear() {
    if (shownLength == 0) return;
    err << "\r" << std::string(shownLength, ' ') << "\r" << std::flush;
    shownLength = 0;
  }

 private:
  std::ostream& err;
  std::chrono::steady_clock::time_point started;
  std::string stage;
  int64_t shownBytes = 0;
  size_t shownLength = 0;
};

void ListNames(std::ostream& out, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size() && i < NamesListed; ++i) out << "    " << names[i] << "\n";
  if (names.size() > NamesListed) out << "    ... and " << names.size() - NamesListed << " more\n";
}

void PrintSummary(std::ostream& out, const MakeOptions& options, const PatchPlan& plan,
                  const BuildSummary& summary) {
  out << "wrote " << options.OutputPath << ": " << summary.OutputSize << " bytes, a "
      << (plan.DirectoryMode ? "directory" : "single-file") << " patch";
  if (options.StubPath)
    out << " (" << summary.ContainerSize << " bytes appended to " << *options.StubPath << ")";
  out << "\n";
  out << "  " << Count(plan.Entries.size(), "entry", "entries") << ": " << summary.Patched << " patched with "
      << Count(summary.Variants, "variant", "variants") << ", " << summary.Unchanged << " unchanged, "
      << summary.Embedded << " carried whole\n";
  if (summary.OtherNames > 0)
    out << "  " << Count(summary.OtherNames, "file", "files")
        << " rebuilt from an old file of another name\n";
  if (summary.AsCode > 0)
    out << "  " << Count(summary.AsCode, "executable", "executables") << " patched as code\n";
  if (!plan.OnlyInOlder.empty()) {
    out << "  "
        << (plan.OnlyInOlder.size() == 1 ? "1 file exists"
                                         : std::to_string(plan.OnlyInOlder.size()) + " files exist")
        << " only in older versions; the patch leaves "
        << (plan.OnlyInOlder.size() == 1 ? "it where it is" : "them where they are")
        << " (a patch cannot delete):\n";
    ListNames(out, plan.OnlyInOlder);
  }
  if (!plan.EmptyFolders.empty()) {
    out << "  "
        << (plan.EmptyFolders.size() == 1
                ? "1 empty folder of NEW is"
                : std::to_string(plan.EmptyFolders.size()) + " empty folders of NEW are")
        << " not in the patch (it holds files only):\n";
    ListNames(out, plan.EmptyFolders);
  }
}

int RunMake(MakeOptions options, const MakeStreams& streams, const StubPlaces& stubs) {
  if (options.StubPath) options.StubPath = ResolveStub(*options.StubPath, stubs);
  CheckPaths(options);
  std::vector<std::string> warnings;
  PatchSettings settings;
  if (options.CreatorTextPath) settings.CreatorText = LoadCreatorText(*options.CreatorTextPath, warnings);
  settings.BackupFolder = options.BackupFolder;
  settings.HasRegistry = options.HasRegistry;
  settings.RegistryKey = options.RegistryKey;
  settings.RegistryValue = options.RegistryValue;
  settings.StubPath = options.StubPath;
  if (options.Branding.Any())
    settings.StubImage = BrandStubFile(*options.StubPath, options.Branding, options.OutputPath);
  settings.Compress = options.Compress;
  settings.Threads = options.Threads > 0
                         ? options.Threads
                         : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // The threads that the files being encoded leave idle help the others.
  const EncoderOptions encoderOptions{.effort = options.Effort,
                                      .Threads = std::make_shared<ThreadBudget>(settings.Threads),
                                      .PlainContainer = !options.Compress,
                                      .Advanced = {}};
  // What the encoders of the files in work have done so far: progress that
  // moves within a large file. Each call takes back its share when it ends,
  // as the finished file's bytes are then counted by BuildPatch.
  const auto inWork = std::make_shared<std::atomic<int64_t>>(0);
  settings.Encode = [encoderOptions, inWork](std::span<const uint8_t> oldData,
                                             std::span<const uint8_t> newData) {
    struct Share {
      std::atomic<int64_t>& inWork;
      int64_t told = 0;
      ~Share() { inWork -= told; }
    } share{*inWork};
    EncoderOptions options = encoderOptions;
    options.Advanced = [&share](int64_t bytes) {
      share.told += bytes;
      share.inWork += bytes;
      IdleWhileWorking();
    };
    return EncodeFileDelta(oldData, newData, options);
  };
  // Executables are patched as code in compressed containers only: a plain
  // one stays in the format other readers know.
  if (options.Compress) settings.EncodeCode = WithReferenceTransforms(settings.Encode);

  std::vector<ScannedVersion> older;
  for (const std::string& path : options.OldPaths) older.push_back(ScanVersion(path, options.FollowSymlinks));
  const ScannedVersion newVersion = ScanVersion(options.NewPath, options.FollowSymlinks);
  const PatchPlan plan = PairVersions(older, newVersion, options);
  for (const std::string& pattern : plan.UnusedPatterns)
    warnings.push_back("the pattern \"" + pattern + "\" matches no file of NEW");
  for (const EntryPlan& entry : plan.Entries) {
    CheckExcludeWithinFiles(entry);
    if (plan.DirectoryMode)
      if (std::string warning = PathLengthWarning(entry.Name, options.BackupFolder); !warning.empty())
        warnings.push_back(std::move(warning));
  }

  CheckOutputCreatable(options.OutputPath);
  std::optional<ProgressLine> progress;
  if (streams.errIsTerminal && !options.Quiet) {
    progress.emplace(streams.err);
    settings.ProgressPeriod = streams.progressPeriod;
    settings.Progress = [&progress, inWork](const BuildProgress& p) {
      BuildProgress shown = p;
      if (std::string_view(p.Stage) == "encoding")
        shown.BytesDone = std::min(p.BytesTotal, p.BytesDone + inWork->load());
      progress->Show(shown);
    };
  }
  BuildSummary summary = BuildPatch(plan, settings, options.OutputPath);
  progress.reset();
  for (const std::string& warning : summary.Warnings) warnings.push_back(warning);
  for (const std::string& warning : warnings) streams.err << Program << ": warning: " << warning << "\n";
  if (!options.Quiet) PrintSummary(streams.out, options, plan, summary);
  return MakeExitOk;
}

}  // namespace

int MakeMain(const std::vector<std::string>& args, const MakeStreams& streams, const StubPlaces& stubs) {
  MakeOptions options;
  try {
    options = ParseMakeArguments(args);
  } catch (const BuildError& error) {
    streams.err << Program << ": " << OneLine(error.what()) << " (vemtra-make --help shows the usage)\n";
    return MakeExitUsage;
  }
  try {
    switch (options.Action) {
      case MakeOptions::Command::Help: streams.out << UsageText(); return MakeExitOk;
      case MakeOptions::Command::Inspect:
        InspectContainer(options.InspectPath, streams.out, options.InspectJson);
        return MakeExitOk;
      case MakeOptions::Command::Make: return RunMake(std::move(options), streams, stubs);
    }
  } catch (const BuildError& error) {
    if (error.Kind() == BuildErrorKind::Internal) {
      streams.err << Program << ": internal error, no patch written: " << OneLine(error.what()) << "\n";
      return MakeExitInternal;
    }
    streams.err << Program << ": " << OneLine(error.what()) << "\n";
    return error.Kind() == BuildErrorKind::Usage ? MakeExitUsage : MakeExitInput;
  } catch (const std::bad_alloc&) {
    streams.err << Program << ": out of memory\n";
    return MakeExitInput;
  } catch (const std::exception& error) {
    streams.err << Program << ": internal error, no patch written: " << OneLine(error.what()) << "\n";
    return MakeExitInternal;
  }
  return MakeExitInternal;
}

}  // namespace vemtra::builder
