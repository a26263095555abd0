// Errors: raised where a fault is met, carrying the final text, and caught
// only at the two catch points (the run and the start-up check).
#pragma once

#include <exception>
#include <string>
#include <string_view>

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
// The message with `subject` for %s (see FormatMessageAbout).
[[noreturn]] void RaiseMessageAbout(const PatchRun& run, MessageId id, std::string_view subject);

// The codes of "Internal error occured! (code N)!", by what failed.
enum class InternalCode : uint8_t {
  BitStreamRead = 30,
  SpoolWrite = 35,     // the spool could not be created or written
  ValueByteRead = 40,  // 40 to 43: byte 0 to 3 of a packed integer
  TailLengthRead = 50,
  SpoolRead = 98,  // the spool ended before what the container says it holds
  ContainerRead = 99,
};
[[noreturn]] void RaiseInternal(InternalCode code);
[[noreturn]] void RaiseInternal(InternalCode code, platform::IoRefusal refusal);
std::string InternalErrorText(InternalCode code);

// Question box with Yes and No, caption `caption`; true for Yes.
bool AskYesNo(PatchRun& run, MessageId id, const std::string& caption);
// The text into the output list, then an "Error" box with "text ".
void ShowError(PatchRun& run, const std::string& text);

}  // namespace vemtra
