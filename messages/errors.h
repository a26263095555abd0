// Errors as values: a function that can fail returns an Error (or an
// Expected<T>), which its caller looks at and passes up to the two places
// that show it (the run and the start-up check). Like llvm::Error, a result
// must be looked at before it is destroyed; debug builds check that.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/patch_run.h"
#include "messages/catalogue.h"
#include "platform/io_error.h"

namespace vemtra {

class [[nodiscard]] Error {
 public:
  static Error Success() { return Error(); }
  // The final text and, where the error is a refused file operation, the
  // system's reason.
  explicit Error(std::string text, platform::IoRefusal refusal = {})
      : failure_(std::make_unique<Failure>(Failure{std::move(text), std::move(refusal)})) {}
  Error(Error&& other) noexcept : failure_(std::move(other.failure_)) { MoveCheck(other); }
  Error& operator=(Error&& other) noexcept {
    AssertChecked();
    failure_ = std::move(other.failure_);
    MoveCheck(other);
    return *this;
  }
  ~Error() { AssertChecked(); }

  // True where this is a failure; the result counts as looked at.
  explicit operator bool() const {
    SetChecked();
    return failure_ != nullptr;
  }
  // Of a failure only.
  const std::string& Text() const { return failure_->text; }
  const platform::IoRefusal& Refusal() const { return failure_->refusal; }

 private:
  Error() = default;
  struct Failure {
    std::string text;
    platform::IoRefusal refusal;
  };
  std::unique_ptr<Failure> failure_;

#ifdef NDEBUG
  void SetChecked() const {}
  void MoveCheck(Error&) {}
  void AssertChecked() const {}
#else
  mutable bool unchecked_ = true;
  void SetChecked() const { unchecked_ = false; }
  void MoveCheck(Error& other) {
    unchecked_ = other.unchecked_;
    other.unchecked_ = false;
  }
  void AssertChecked() const { assert(!unchecked_ && "an Error was not looked at"); }
#endif
};

// A value, or the Error that stands in its place. True where it holds the value.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : value_(std::move(value)), error_(Error::Success()) {}
  // `error` must be a failure.
  Expected(Error error) : error_(std::move(error)) {}

  explicit operator bool() const { return !error_; }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }
  // The failure (a success where it holds the value), for the caller to pass up.
  Error TakeError() { return std::move(error_); }

 private:
  std::optional<T> value_;
  Error error_;
};

#define VEMTRA_CONCAT_(a, b) a##b
#define VEMTRA_CONCAT(a, b) VEMTRA_CONCAT_(a, b)

// Passes a failure up: the enclosing function returns it.
#define VEMTRA_TRY(expression)                                            \
  do {                                                                    \
    if (::vemtra::Error vemtraError_ = (expression)) return vemtraError_; \
  } while (false)

// `declaration = *expression`, or the enclosing function returns the failure.
// Several statements: after an `if`, it needs braces of its own.
#define VEMTRA_TRY_ASSIGN(declaration, expression) \
  VEMTRA_TRY_ASSIGN_(VEMTRA_CONCAT(vemtraExpected_, __LINE__), declaration, expression)
#define VEMTRA_TRY_ASSIGN_(result, declaration, expression) \
  auto result = (expression);                               \
  if (!result) return result.TakeError();                   \
  declaration = std::move(*result)

Error TextError(std::string text);
// The message expanded from the run's fields at the moment of the failure.
// With a refusal, the system's reason goes with it.
Error MessageError(const PatchRun& run, MessageId id);
Error MessageError(const PatchRun& run, MessageId id, platform::IoRefusal refusal);
// The message with `subject` for %s (see FormatMessageAbout).
Error MessageErrorAbout(const PatchRun& run, MessageId id, std::string_view subject);

// The codes of "Internal error occured! (code N)!", by what failed.
enum class InternalCode : uint8_t {
  BitStreamRead = 30,
  SpoolWrite = 35,     // the spool could not be created or written
  ValueByteRead = 40,  // 40 to 43: byte 0 to 3 of a packed integer
  TailLengthRead = 50,
  SpoolRead = 98,  // the spool ended before what the container says it holds
  ContainerRead = 99,
};
Error InternalError(InternalCode code);
Error InternalError(InternalCode code, platform::IoRefusal refusal);
std::string InternalErrorText(InternalCode code);

// Question box with Yes and No, caption `caption`; true for Yes.
bool AskYesNo(PatchRun& run, MessageId id, const std::string& caption);
// The text into the output list, then an "Error" box with "text ".
void ShowError(PatchRun& run, const std::string& text);

}  // namespace vemtra
