#include "messages/format.h"

#include <iterator>

#include "ui/controls.h"

namespace vemtra {
namespace {

// The rule every placeholder value passes through; ".\" is the current
// directory (and "./" too where "/" separates).
void AppendValue(std::string& out, std::string_view value, PathStyle style) {
  const bool dotFolder = value.size() >= 2 && value[0] == '.' && IsSeparator(value[1], style);
  if (value.empty()) return;
  if (value == "." || (dotFolder && value.size() == 2)) {
    out += "current directory";
  } else if (dotFolder) {
    out += value.substr(2);
  } else {
    out += value;
  }
}

}  // namespace

namespace {
std::string Expand(const PatchRun& run, std::string_view text, std::string_view subject) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[i + 1]) {
      case 'n': out += "\r\n"; break;
      case 'p': AppendValue(out, run.ContainerPath, run.Style); break;
      case 'm': AppendValue(out, run.Entry.EntryName, run.Style); break;
      case 's': AppendValue(out, subject, run.Style); break;
      default: out += '%'; continue;  // only the "%" is consumed
    }
    ++i;
  }
  return out;
}

}  // namespace

std::string FormatTemplate(const PatchRun& run, std::string_view text) {
  return Expand(run, text, run.TargetPath);
}

std::string FormatMessage(const PatchRun& run, MessageId id) {
  return FormatTemplate(run, CatalogueText(id));
}

std::string FormatMessageAbout(const PatchRun& run, MessageId id, std::string_view subject) {
  return Expand(run, CatalogueText(id), subject);
}

void AppendOutput(PatchRun& run, std::string_view text) {
  std::string pending;
  const auto addLine = [&run, &pending] {
    run.LastOutputLine = pending;
    if (run.Screen) {
      run.Screen->AddLine(pending);
      run.Screen->ScrollTo(run.OutputLineCount);
    }
    ++run.OutputLineCount;
    pending.clear();
  };
  for (const char c : text) {
    if (c == ContinuationMark) {
      pending = run.LastOutputLine;
      --run.OutputLineCount;
      if (run.Screen) run.Screen->DeleteLine(run.OutputLineCount);
    } else if (c == '\r') {
      addLine();
    } else if (c != '\n') {
      pending += c;
    }
  }
  if (!pending.empty()) addLine();
  ui::KeepResponsive(run);
}

void ReportMessage(PatchRun& run, MessageId id) { AppendOutput(run, FormatMessage(run, id)); }

std::string IntToDecimal(int32_t value) {
  // The magnitude in unsigned 32 bits, where the most negative value has one
  // too (and a 32-bit program needs no 64-bit division); the digits from the
  // last, in a loop far smaller than the standard's conversion and its table.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[11];
  char* first = std::end(digits);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  return std::string(first, std::end(digits));
}

}  // namespace vemtra
