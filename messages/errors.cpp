#include "messages/errors.h"

#include "messages/format.h"
#include "ui/screen.h"

namespace vemtra {

void RaiseText(std::string text) { throw PatchError(std::move(text)); }

void RaiseMessage(const PatchRun& run, MessageId id) { RaiseText(FormatMessage(run, id)); }

void RaiseMessage(const PatchRun& run, MessageId id, platform::IoRefusal refusal) {
  throw PatchError(FormatMessage(run, id), std::move(refusal));
}

std::string InternalErrorText(int code) {
  return "Internal error occured! (code " + IntToDecimal(code) + ")!";
}

void RaiseInternal(int code) { RaiseText(InternalErrorText(code)); }

void RaiseInternal(int code, platform::IoRefusal refusal) {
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
