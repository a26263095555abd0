#include "messages/errors.h"

#include "messages/format.h"
#include "ui/screen.h"

namespace vemtra {

Error TextError(std::string text) { return Error(std::move(text)); }

Error MessageError(const PatchRun& run, MessageId id) { return Error(FormatMessage(run, id)); }

Error MessageError(const PatchRun& run, MessageId id, platform::IoRefusal refusal) {
  return Error(FormatMessage(run, id), std::move(refusal));
}

Error MessageErrorAbout(const PatchRun& run, MessageId id, std::string_view subject) {
  return Error(FormatMessageAbout(run, id, subject));
}

std::string InternalErrorText(InternalCode code) {
  return "Internal error occured! (code " + IntToDecimal(static_cast<int32_t>(code)) + ")!";
}

Error InternalError(InternalCode code) { return Error(InternalErrorText(code)); }

Error InternalError(InternalCode code, platform::IoRefusal refusal) {
  return Error(InternalErrorText(code), std::move(refusal));
}

bool AskYesNo(PatchRun& run, MessageId id, const std::string& caption) {
  return run.Screen && run.Screen->AskYesNo(FormatMessage(run, id), caption, ui::BoxIcon::Question);
}

void ShowError(PatchRun& run, const std::string& text) {
  AppendOutput(run, text);
  if (run.Screen) run.Screen->ShowBox(text + " ", "Error", ui::BoxIcon::None);
}

}  // namespace vemtra
