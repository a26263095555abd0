#include "messages/errors.h"

#include "messages/format.h"
#include "ui/screen.h"

namespace vemtra {

void RaiseText(std::string text) { throw PatchError(std::move(text)); }

void RaiseMessage(const PatchRun& run, MessageId id) { RaiseText(FormatMessage(run, id)); }

void RaiseMessage(const PatchRun& run, MessageId id, platform::IoRefusal refusal) {
  throw PatchError(FormatMessage(run, id), std::move(refusal));
}

void RaiseMessageAbout(const PatchRun& run, MessageId id, std::string_view subject) {
  RaiseText(FormatMessageAbout(run, id, subject));
}

std::string InternalErrorText(InternalCode code) {
  return "Internal error occured! (code " + IntToDecimal(static_cast<int32_t>(code)) + ")!";
}

void RaiseInternal(InternalCode code) { RaiseText(InternalErrorText(code)); }

void RaiseInternal(InternalCode code, platform::IoRefusal refusal) {
  throw PatchError(InternalErrorText(code), std::move(refusal));
}

bool AskYesNo(PatchRun& run, MessageId id, const std::string& caption) {
  return run.Screen && run.Screen->AskYesNo(FormatMessage(run, id), caption, ui::BoxIcon::Question);
}

void ShowError(PatchRun& run, const std::string& text) {
  AppendOutput(run, text);
  if (run.Screen) run.Screen->ShowBox(text + " ", "Error", ui::BoxIcon::None);
}

}  // namespace vemtra
