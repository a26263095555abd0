#include "builder/make/make_options.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include "builder/build_error.h"
#include "builder/make/container_names.h"
#include "core/path_rules.h"

namespace vemtra::builder {
namespace {

constexpr int MaxThreads = 1024;

[[noreturn]] void Fail(const std::string& text) { RaiseUsage(text); }

// A decimal or 0x-hexadecimal number from `minimum` to `maximum`.
int64_t ParseNumber(const std::string& text, int64_t minimum, int64_t maximum, const std::string& what) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t from = hex ? 2 : 0;
  int64_t value = 0;
  bool valid = text.size() > from;
  for (size_t i = from; i < text.size() && valid; ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      valid = false;
      break;
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > maximum) valid = false;
  }
  if (!valid || value < minimum)
    Fail(what + " must be a number from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
         ", not \"" + text + "\"");
  return value;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string CheckedBackupFolder(const std::string& text, NameForms forms) {
  const std::string name = BackslashName(text);
  std::string fault = NameFault(name, forms);
  if (fault.empty() && !IsContainedName(name)) fault = "does not name a folder inside the target";
  if (!fault.empty()) Fail("--backup-folder \"" + text + "\" " + fault);
  return name;
}

void CheckRegistry(const std::string& key, const std::string& value, NameForms forms) {
  if (std::string fault = StringFault(key, forms); !fault.empty())
    Fail("--registry KEY \"" + key + "\" " + fault);
  const std::string lower = LowerAscii(key);
  if (lower.starts_with("hklm") || lower.starts_with("hkey_") || key.front() == '\\')
    Fail("--registry KEY \"" + key + "\" must be the key path below HKEY_LOCAL_MACHINE, without that root");
  if (std::string fault = StringFault(value, forms, true); !fault.empty())
    Fail("--registry VALUE \"" + value + "\" " + fault);
}

ExcludeOption ParseExclude(const std::string& text) {
  const size_t lengthColon = text.rfind(':');
  const size_t startColon = lengthColon == std::string::npos || lengthColon == 0
                                ? std::string::npos
                                : text.rfind(':', lengthColon - 1);
  if (startColon == std::string::npos || startColon == 0)
    Fail("--exclude takes FILE:START:LENGTH, not \"" + text + "\"");
  constexpr int64_t Max = std::numeric_limits<int32_t>::max();
  ExcludeOption exclude;
  exclude.File = BackslashName(text.substr(0, startColon));
  exclude.Start = static_cast<int32_t>(
      ParseNumber(text.substr(startColon + 1, lengthColon - startColon - 1), 0, Max, "--exclude START"));
  exclude.Length = static_cast<int32_t>(
      ParseNumber(text.substr(lengthColon + 1), 1, Max - exclude.Start, "--exclude LENGTH"));
  return exclude;
}

// The arguments one by one; a long option may carry its value as --name=value.
class ArgumentReader {
 public:
  explicit ArgumentReader(const std::vector<std::string>& args) : args(args) {}

  bool Done() const { return at >= args.size(); }
  const std::string& Next() {
    inlineValue.reset();
    const std::string& token = args[at++];
    const size_t equals = token.find('=');
    if (token.starts_with("--") && equals != std::string::npos) {
      inlineValue = token.substr(equals + 1);
      name = token.substr(0, equals);
      return name;
    }
    return token;
  }
  std::string Value(const std::string& option) {
    if (inlineValue) return *std::exchange(inlineValue, std::nullopt);
    if (Done()) Fail(option + " needs a value");
    return args[at++];
  }
  bool HasInlineValue() const { return inlineValue.has_value(); }
  void NoValue(const std::string& option) const {
    if (inlineValue) Fail(option + " takes no value");
  }

 private:
  const std::vector<std::string>& args;
  size_t at = 0;
  std::optional<std::string> inlineValue;
  std::string name;
};

void SetOnce(std::optional<std::string>& field, const std::string& option, std::string value) {
  if (field) Fail(option + " is given twice");
  field = std::move(value);
}

MakeOptions HelpOptions() {
  MakeOptions options;
  options.Action = MakeOptions::Command::Help;
  return options;
}

MakeOptions ParseInspect(const std::vector<std::string>& args) {
  MakeOptions options;
  options.Action = MakeOptions::Command::Inspect;
  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") return HelpOptions();
    if (args[i] == "--json") {
      if (options.InspectJson) Fail("--json is given twice");
      options.InspectJson = true;
      continue;
    }
    if (args[i].size() > 1 && args[i][0] == '-') Fail("inspect takes no option " + args[i]);
    files.push_back(args[i]);
  }
  if (files.size() != 1) Fail("inspect takes one container file");
  options.InspectPath = files[0];
  return options;
}

}  // namespace

MakeOptions ParseMakeArguments(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "inspect") return ParseInspect(args);
  MakeOptions options;
  std::optional<std::string> output, backupFolder, threads, effort;
  std::vector<std::string> positional;
  ArgumentReader reader(args);
  bool optionsEnded = false;
  while (!reader.Done()) {
    const std::string token = reader.Next();
    if (optionsEnded || token == "-" || token.empty() || token[0] != '-') {
      positional.push_back(token);
      continue;
    }
    if (token == "--") {
      optionsEnded = true;
    } else if (token == "-h" || token == "--help") {
      reader.NoValue(token);
      return HelpOptions();
    } else if (token == "-o" || token == "--output") {
      SetOnce(output, "-o", reader.Value(token));
    } else if (token == "--stub") {
      SetOnce(options.StubPath, token, reader.Value(token));
    } else if (token == "--icon") {
      SetOnce(options.Branding.IconPath, token, reader.Value(token));
    } else if (token == "--product-name" || token == "--company" || token == "--description") {
      std::optional<std::string>& field = token == "--product-name" ? options.Branding.ProductName
                                          : token == "--company"    ? options.Branding.Company
                                                                    : options.Branding.Description;
      SetOnce(field, token, reader.Value(token));
      CheckBrandingText(token, *field);
    } else if (token == "--product-version") {
      SetOnce(options.Branding.ProductVersion, token, reader.Value(token));
      ParseProductVersion(*options.Branding.ProductVersion);
    } else if (token == "--creator-text") {
      SetOnce(options.CreatorTextPath, token, reader.Value(token));
    } else if (token == "--backup-folder") {
      SetOnce(backupFolder, token, reader.Value(token));
    } else if (token == "--registry") {
      if (options.HasRegistry) Fail("--registry is given twice");
      if (reader.HasInlineValue()) Fail("--registry takes two values: --registry KEY VALUE");
      options.RegistryKey = BackslashName(reader.Value(token));
      options.RegistryValue = reader.Value(token);
      options.HasRegistry = true;
    } else if (token == "--optional" || token == "--embed") {
      std::string pattern = reader.Value(token);
      if (pattern.empty()) Fail(token + " needs a pattern");
      (token == "--optional" ? options.OptionalPatterns : options.EmbedPatterns)
          .push_back(std::move(pattern));
    } else if (token == "--exclude") {
      options.Excludes.push_back(ParseExclude(reader.Value(token)));
    } else if (token == "-j" || token == "--jobs") {
      SetOnce(threads, "-j", reader.Value(token));
    } else if (token.starts_with("-j") && token.size() > 2 && !token.starts_with("--")) {
      SetOnce(threads, "-j", token.substr(2));
    } else if (token == "--effort") {
      SetOnce(effort, token, reader.Value(token));
    } else if (token == "-q" || token == "--quiet") {
      reader.NoValue(token);
      options.Quiet = true;
    } else if (token == "--follow-symlinks") {
      reader.NoValue(token);
      options.FollowSymlinks = true;
    } else if (token == "--no-compress") {
      reader.NoValue(token);
      options.Compress = false;
    } else {
      Fail("unknown option " + token);
    }
  }

  if (positional.size() < 2) Fail("give at least one OLD version and the NEW version");
  if (!output) Fail("-o OUTPUT is missing");
  options.NewPath = positional.back();
  positional.pop_back();
  options.OldPaths = std::move(positional);
  options.OutputPath = *output;
  if (options.OutputPath.empty()) Fail("-o needs a file name");
  if (options.Branding.Any() && !options.StubPath)
    Fail(
        "--icon, --product-name, --company, --description and --product-version brand the applier of "
        "a self-applying patch: give --stub too");
  const NameForms forms = options.Compress ? NameForms::Utf8 : NameForms::Classic;
  if (backupFolder) options.BackupFolder = CheckedBackupFolder(*backupFolder, forms);
  if (options.HasRegistry) CheckRegistry(options.RegistryKey, options.RegistryValue, forms);
  if (threads) options.Threads = static_cast<int>(ParseNumber(*threads, 1, MaxThreads, "-j"));
  if (effort) options.Effort = static_cast<int>(ParseNumber(*effort, 1, 9, "--effort"));
  for (size_t i = 0; i < options.Excludes.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (LowerAscii(options.Excludes[i].File) == LowerAscii(options.Excludes[j].File))
        Fail("--exclude names \"" + options.Excludes[i].File + "\" twice (a file has one left-out range)");
  return options;
}

std::string UsageText() {
  return R"(usage: vemtra-make [options] OLD... NEW -o OUTPUT
       vemtra-make inspect [--json] FILE

Makes a patch that brings each OLD version up to NEW. OLD... are one or more
older versions, oldest first. Folders make a directory patch (every file of
NEW is one entry); files make a single-file patch.

options:
  -o, --output FILE        the patch to write (replaced when it exists)
  --stub PROGRAM           append the patch to a copy of the applier PROGRAM:
                           a self-applying patch that keeps PROGRAM's run bit;
                           "win32" and "win64" name the 32- and 64-bit Windows
                           appliers installed beside vemtra-make (run from its
                           build tree: the build's); a file of that name is
                           given as ./win32
  --icon FILE              the .ico file whose icon the self-applying patch
                           shows (in place of the applier's); with --stub
  --product-name TEXT, --company TEXT, --description TEXT
                           the self-applying patch's version information:
                           ProductName, CompanyName and FileDescription (the
                           name Windows shows, in its prompts too); UTF-8,
                           at most 128 characters; with --stub
  --product-version A.B.C[.D]
                           its file and product version (numbers up to 65535)
                           The original file name becomes OUTPUT's. Sign the
                           patch after vemtra-make has written it.
  --creator-text FILE      the text the applier shows: UTF-8, stored in code
                           page 437, at most 1000 bytes; "#%" ends the shown part
  --backup-folder NAME     folder inside the target that receives the replaced
                           files (default "backup")
  --registry KEY VALUE     the registry value under HKEY_LOCAL_MACHINE\KEY that
                           holds the installed software's folder ("/" or "\"
                           between the key's parts; "" names the default value)
  --optional PATTERN       files the software works without: where no known old
                           version is found, the applier warns and goes on
  --embed PATTERN          carry these files whole instead of as deltas
  --exclude FILE:START:LENGTH
                           leave LENGTH bytes at offset START of FILE out of
                           its checksums in every version (a stretch that
                           differs between installations); decimal or 0x hex
  -j, --jobs N             encode N files at once (default: one per core)
  --effort N               1 (fast) to 9 (smallest, the default)
  --follow-symlinks        follow symbolic links instead of refusing them
  --no-compress            store the container's body plain, for appliers of
                           the format that read no compressed body (by default
                           it is one .xz stream, which Vemtra's appliers read).
                           Files carried whole (--embed, new files) then have
                           no checksum: a damaged byte in one is written
                           unnoticed. The compressed body is checked whole.
                           Names must then be printable ASCII of at most 255
                           bytes (a compressed container carries any name in
                           UTF-8).
  -q, --quiet              no progress and no summary
  -h, --help               this text

PATTERN: "*" and "?" match within one folder level, "**" across levels;
"/" and "\" both separate; case is ignored. A pattern without a separator
matches the file name in any folder ("*.hlp"), one with a separator the
whole relative name ("bin/*.dll", "docs/**").

Files that exist only in older versions are left where they are: a patch
cannot delete. A file missing from some older version is carried whole,
unless --optional names it.

inspect FILE lists what a patch or a self-applying patch holds; with --json
the same as one JSON document.

exit codes: 0 done, 1 bad command line, 2 bad input, 3 internal error

examples:
  vemtra-make app-1.0 app-1.1 app-1.2 -o app-1.2.vpt
  vemtra-make --stub win32 --creator-text notes.txt app-1.1 app-1.2 -o update.exe
  vemtra-make --stub win32 --icon app.ico --product-name "App" --company "Maker" \
              --description "App 1.2 update" --product-version 1.2.0 app-1.1 app-1.2 -o update.exe
  vemtra-make --registry "Software\Maker\App" InstallDir --optional "*.hlp" \
              --exclude "app.exe:0x1F40:32" old new -o patch.vpt
  vemtra-make tool-1.0.exe tool-1.1.exe -o tool.vpt
  vemtra-make inspect update.exe
)";
}

}  // namespace vemtra::builder
