#include "builder/make/container_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/path_rules.h"

namespace vemtra::builder {
namespace {

constexpr size_t MaxStringLength = 255;

std::string ByteName(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

// These names lead to a device in every folder, in any case and with any
// extension (and spaces before it): Windows opens the device, not a file.
bool IsDeviceName(std::string_view part) {
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' &&
         base[3] <= '9';
}

}  // namespace

std::string StringFault(std::string_view text, bool allowEmpty) {
  if (text.empty() && !allowEmpty) return "is empty";
  if (text.size() > MaxStringLength)
    return "is " + std::to_string(text.size()) + " bytes long, at most " + std::to_string(MaxStringLength);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E)
      return "holds the byte " + ByteName(byte) + " (only printable ASCII is carried)";
  }
  return {};
}

std::string NamePartFault(std::string_view part) {
  if (part.empty()) return "has an empty part";
  if (part == "." || part == "..") return "has the part \"" + std::string(part) + "\"";
  for (const char c : part) {
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      return std::string("holds '") + c + "', which Windows names cannot hold";
    if (static_cast<unsigned char>(c) < 0x20)
      return "holds the control byte " + ByteName(static_cast<unsigned char>(c));
  }
  if (part.back() == '.' || part.back() == ' ') return "has a part that ends in a dot or space";
  if (IsDeviceName(part)) return "has the part \"" + std::string(part) + "\", a device name on Windows";
  return {};
}

std::string NameFault(std::string_view name) {
  std::string fault = StringFault(name);
  for (size_t start = 0; fault.empty() && start <= name.size();) {
    const size_t end = std::min(name.find('\\', start), name.size());
    fault = NamePartFault(name.substr(start, end - start));
    start = end + 1;
  }
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (fault.empty() && lower == LockFileName) return "is the name of the applier's lock file";
  return fault;
}

std::string BackslashName(std::string_view name) {
  std::string result(name);
  for (char& c : result)
    if (c == '/') c = '\\';
  return result;
}

}  // namespace vemtra::builder
