// The builder's one error: raised where a fault is met, with its kind, which
// decides vemtra-make's exit code.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "messages/errors.h"

namespace vemtra::builder {

enum class BuildErrorKind {
  Usage,     // a command line that cannot be run (exit code 1)
  Input,     // an input that cannot go into a patch (exit code 2)
  Internal,  // a fault of the builder itself (exit code 3)
};

class BuildError : public std::runtime_error {
 public:
  BuildError(BuildErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  BuildErrorKind Kind() const { return kind_; }

 private:
  BuildErrorKind kind_;
};

[[noreturn]] inline void RaiseUsage(const std::string& text) {
  throw BuildError(BuildErrorKind::Usage, text);
}
[[noreturn]] inline void RaiseBadInput(const std::string& text) {
  throw BuildError(BuildErrorKind::Input, text);
}

// An error of the applier's layers, which return theirs, as bad input with
// the applier's own text (a container the applier would refuse).
inline void RaiseIfFailed(Error error) {
  if (error) RaiseBadInput(error.Text());
}
template <typename T>
T ValueOrRaise(Expected<T> result) {
  if (!result) RaiseBadInput(result.TakeError().Text());
  return std::move(*result);
}

}  // namespace vemtra::builder
