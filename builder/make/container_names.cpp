#include "builder/make/container_names.h"

#include <algorithm>
#include <cstdio>

#include "container/format.h"
#include "core/place_names.h"
#include "core/unicode_text.h"

namespace vemtra::builder {
namespace {

std::string ByteName(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

std::string CodePointName(char32_t c) {
  char text[12];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// Where the classic form falls short of `text`, and why; empty where it does not.
std::string ClassicFault(std::string_view text) {
  constexpr const char* Why =
      ": a --no-compress container keeps to the classic names that other readers "
      "know (a compressed one carries names in UTF-8, of any length)";
  for (size_t at = 0; at < text.size();) {
    const size_t length = DecodeUtf8(text, at).second;
    if (length > 1) return "holds \"" + std::string(text.substr(at, length)) + "\", beyond ASCII" + Why;
    at += length;
  }
  if (text.size() > format::MaxShortStringLength)
    return "is " + std::to_string(text.size()) + " bytes long, more than 255" + Why;
  return {};
}

}  // namespace

bool NeedsUtf8Form(std::string_view text) {
  if (text.size() > format::MaxShortStringLength) return true;
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string StringFault(std::string_view text, NameForms forms, bool allowEmpty) {
  if (text.empty() && !allowEmpty) return "is empty";
  for (size_t at = 0; at < text.size();) {
    const auto [c, length] = DecodeUtf8(text, at);
    if (length == 0)
      return "holds the byte " + ByteName(static_cast<unsigned char>(text[at])) + ", which is no UTF-8 text";
    if (IsControlCharacter(c)) return "holds the control character " + CodePointName(c);
    at += length;
  }
  if (forms == NameForms::Classic) return ClassicFault(text);
  if (text.size() > format::MaxNameLength)
    return "is " + std::to_string(text.size()) + " bytes long, at most " +
           std::to_string(format::MaxNameLength);
  return {};
}

std::string NamePartFault(std::string_view part) {
  if (part.empty()) return "has an empty part";
  const std::string quoted = "the part \"" + std::string(part) + "\"";
  if (part == "." || part == "..") return "has " + quoted;
  switch (PartFault(part, PathStyle::Windows)) {
    case NameRule::None: return {};
    case NameRule::Character:
      for (const char c : part)
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
          return std::string("holds '") + c + "', which Windows names cannot hold";
      break;
    case NameRule::ControlCharacter:
      for (const char c : part)
        if (static_cast<unsigned char>(c) < 0x20)
          return "holds the control byte " + ByteName(static_cast<unsigned char>(c));
      break;
    case NameRule::EndsInDotOrSpace: return "has a part that ends in a dot or space";
    case NameRule::DeviceName: return "has " + quoted + ", a device name on Windows";
    case NameRule::ShortName: return "has " + quoted + ", the form of a short (8.3) name on Windows";
    case NameRule::ApplierName: return "has " + quoted + ", a name the applier keeps for its own files";
    case NameRule::TooLong:
      return "has a part of " + std::to_string(Utf16Length(part)) +
             " characters; a Windows name holds at most 255";
  }
  return "has " + quoted + ", which Windows refuses";
}

std::string NameFault(std::string_view name, NameForms forms) {
  std::string fault = StringFault(name, forms);
  for (size_t start = 0; fault.empty() && start <= name.size();) {
    const size_t end = std::min(name.find('\\', start), name.size());
    fault = NamePartFault(name.substr(start, end - start));
    start = end + 1;
  }
  return fault;
}

std::string PathLengthWarning(std::string_view name, std::string_view backupFolder) {
  // "\\?\", the install folder and "\", the backup folder and "\", the name, "." and a number of five
  // digits, the final NUL.
  constexpr size_t TypicalInstallFolder = 64, WideCallsLimit = 32767;
  const size_t units = Utf16Length(name);
  const size_t path = 4 + TypicalInstallFolder + 1 + Utf16Length(backupFolder) + 1 + units + 6 + 1;
  if (path <= WideCallsLimit) return {};
  return "the name \"" + std::string(name) + "\" has " + std::to_string(units) +
         " characters: under a typical install folder the path of its backup passes the 32767 that the "
         "applier's Windows calls can reach";
}

std::string BackslashName(std::string_view name) {
  std::string result(name);
  for (char& c : result)
    if (c == '/') c = '\\';
  return result;
}

}  // namespace vemtra::builder
