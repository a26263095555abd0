#include "core/place_names.h"

#include "core/unicode_text.h"

namespace vemtra {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` equals `lower` (in lower case) but for the case of ASCII letters.
bool EqualsFolded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (LowerAscii(text[i]) != lower[i]) return false;
  return true;
}

// Where `lower` first occurs in `text` but for case, or npos.
size_t FindFolded(std::string_view text, std::string_view lower) {
  for (size_t at = 0; at + lower.size() <= text.size(); ++at)
    if (EqualsFolded(text.substr(at, lower.size()), lower)) return at;
  return std::string_view::npos;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// COM and LPT take a digit, or a superscript one, two or three: as a byte of
// the Western code page or in UTF-8.
bool IsPortNumber(std::string_view rest) {
  if (rest.size() == 1)
    return (rest[0] >= '0' && rest[0] <= '9') || rest == "\xB9" || rest == "\xB2" || rest == "\xB3";
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

// An 8.3 alias: a base of at most 8 characters ending in "~" and digits, and
// at most one dot with at most 3 characters after it.
bool HasShortNameForm(std::string_view part) {
  const size_t dot = part.find('.');
  const std::string_view base = part.substr(0, dot);
  if (dot != std::string_view::npos && (part.size() - dot - 1 > 3 || part.find('.', dot + 1) != part.npos))
    return false;
  const size_t tilde = base.rfind('~');
  return base.size() <= 8 && tilde != std::string_view::npos && AllDigits(base.substr(tilde + 1));
}

template <typename Each>
void ForEachPart(std::string_view name, Each each) {
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    const std::string_view part = name.substr(start, i - start);
    if (!part.empty() && part != "." && !each(part)) return;
    start = i + 1;
  }
}

}  // namespace

bool IsWindowsDeviceName(std::string_view part) {
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  // As Windows compares names: "CONıN$" is CONIN$.
  const std::string folded = FoldedForWindows(base);
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
    if (folded == name) return true;
  const std::string_view port = std::string_view(folded).substr(0, 3);
  return (port == "COM" || port == "LPT") && IsPortNumber(std::string_view(folded).substr(3));
}

bool IsApplierName(std::string_view part) {
  // ASCII case is all that folds here: of the characters beyond ASCII only
  // "ı" and "ſ" fold to ASCII letters (I and S), which none of these names holds.
  // The beside marker without its final "-": a shorter form of a beside name keeps it.
  const std::string_view besideMarker(BesideInfix, sizeof BesideInfix - 2);
  const std::string_view lock = LockFileName, run = RunFolderPrefix, suffix = TempFileSuffix;
  if (part.size() >= lock.size() && EqualsFolded(part.substr(part.size() - lock.size()), lock)) return true;
  if (FindFolded(part, besideMarker) != std::string_view::npos) return true;
  if (EqualsFolded(part.substr(0, run.size()), run) && AllDigits(part.substr(run.size()))) return true;
  static_assert(std::string_view(TempFilePrefix) == "QVX", "the temp prefix below, in lower case");
  return part.size() > 3 + suffix.size() && EqualsFolded(part.substr(0, 3), "qvx") &&
         EqualsFolded(part.substr(part.size() - suffix.size()), suffix) &&
         AllDigits(part.substr(3, part.size() - 3 - suffix.size()));
}

NameRule PartFault(std::string_view part, PathStyle style) {
  for (const char c : part) {
    if (c == '\0') return NameRule::ControlCharacter;
    if (c == '/' || c == '\\') return NameRule::Character;
  }
  if (style == PathStyle::Windows) {
    for (const char c : part) {
      if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return NameRule::Character;
      if (static_cast<unsigned char>(c) < 0x20) return NameRule::ControlCharacter;
    }
    if (Utf16Length(part) > MaxWindowsNameUnits) return NameRule::TooLong;
    if (!part.empty() && (part.back() == '.' || part.back() == ' ')) return NameRule::EndsInDotOrSpace;
    if (IsWindowsDeviceName(part)) return NameRule::DeviceName;
    if (HasShortNameForm(part)) return NameRule::ShortName;
  }
  return IsApplierName(part) ? NameRule::ApplierName : NameRule::None;
}

NameProblem FirstNameFault(std::string_view name, PathStyle style) {
  NameProblem problem;
  ForEachPart(name, [&](std::string_view part) {
    problem = {PartFault(part, style), part};
    return problem.Fault == NameRule::None;
  });
  return problem.Fault == NameRule::None ? NameProblem{} : problem;
}

std::string PlaceKey(std::string_view name, PathStyle style) {
  std::string key;
  ForEachPart(name, [&](std::string_view part) {
    if (!key.empty()) key += '/';
    if (style == PathStyle::Windows) {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
      key += FoldedForWindows(part);
    } else {
      key += part;
    }
    return true;
  });
  return key;
}

PlaceSet::PlaceSet(PathStyle style, std::string_view backupFolder)
    : style_(style), backupKey_(PlaceKey(backupFolder, style)) {}

PlaceSet::Clash PlaceSet::Add(std::string_view name, std::string* other) {
  const std::string key = PlaceKey(name, style_);
  const auto inside = [](const std::string& folder, const std::string& path) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
  };
  // The backup folder is the place's own or one of its folders, or the place is one of the backup folder's.
  if (key == backupKey_ || inside(backupKey_, key) || inside(key, backupKey_)) return Clash::BackupFolder;
  const auto clash = [&](const std::string& with, Clash what) {
    if (other) *other = with;
    return what;
  };
  if (const bool* const place = places_.Find(key))
    return clash(key, *place ? Clash::SamePlace : Clash::FileAndFolder);
  for (size_t cut = key.find('/'); cut != std::string::npos; cut = key.find('/', cut + 1)) {
    const std::string folder = key.substr(0, cut);
    if (const bool* const place = places_.Find(folder); place && *place)
      return clash(folder, Clash::FileAndFolder);
  }
  for (size_t cut = key.find('/'); cut != std::string::npos; cut = key.find('/', cut + 1))
    places_.Insert(key.substr(0, cut), false);
  places_.Insert(key, true);
  return Clash::None;
}

}  // namespace vemtra
