#include "builder/make/container_names.h"

#include <algorithm>
#include <cstdio>

#include "core/place_names.h"

namespace vemtra::builder {
namespace {

constexpr size_t MaxStringLength = 255;

std::string ByteName(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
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
  }
  return "has " + quoted + ", which Windows refuses";
}

std::string NameFault(std::string_view name) {
  std::string fault = StringFault(name);
  for (size_t start = 0; fault.empty() && start <= name.size();) {
    const size_t end = std::min(name.find('\\', start), name.size());
    fault = NamePartFault(name.substr(start, end - start));
    start = end + 1;
  }
  return fault;
}

std::string BackslashName(std::string_view name) {
  std::string result(name);
  for (char& c : result)
    if (c == '/') c = '\\';
  return result;
}

}  // namespace vemtra::builder
