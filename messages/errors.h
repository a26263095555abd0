// Errors: raised where a fault is met, carrying the final text, and caught
// only at the two catch points (the run and the start-up check).
#pragma once

#include <exception>
#include <string>

#include "core/patch_run.h"
#include "messages/catalogue.h"
#include "platform/io_error.h"

namespace vemtra {

class PatchError : public std::exception {
 public:
  explicit PatchError(std::string text, platform::IoRefusal refusal = {})
      : text_(std::move(text)), refusal_(std::move(refusal)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& Text() const { return text_; }
  // The system's reason where the error is a refused file operation.
  const platform::IoRefusal& Refusal() const { return refusal_; }

 private:
  std::string text_;
  platform::IoRefusal refusal_;
};

[[noreturn]] void RaiseText(std::string text);
// The message expanded from the run's fields at the moment of the raise.
// With a refusal, the system's reason goes with it.
[[noreturn]] void RaiseMessage(const PatchRun& run, MessageId id);
[[noreturn]] void RaiseMessage(const PatchRun& run, MessageId id, platform::IoRefusal refusal);
// "Internal error occured! (code N)!"
[[noreturn]] void RaiseInternal(int code);
[[noreturn]] void RaiseInternal(int code, platform::IoRefusal refusal);
std::string InternalErrorText(int code);

// Question box with Yes and No, caption `caption`; true for Yes.
bool AskYesNo(PatchRun& run, MessageId id, const std::string& caption);
// The text into the output list, then an "Error" box with "text ".
void ShowError(PatchRun& run, const std::string& text);

}  // namespace vemtra
