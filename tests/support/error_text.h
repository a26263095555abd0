// What the tests read of the results that the applier's code returns.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "messages/errors.h"

namespace vemtra::test {

// The text of a failure; "(nothing raised)" for a success.
inline std::string Raised(Error error) { return error ? error.Text() : "(nothing raised)"; }
template <typename T>
std::string Raised(Expected<T> result) {
  return result ? "(nothing raised)" : result.TakeError().Text();
}

// A result that must be a success: a failure fails the test.
inline void Ok(Error error) {
  if (error) ADD_FAILURE() << "failed: " << error.Text();
}
// The value of a result that must hold one; a failure fails the test and gives T{}.
template <typename T>
T ValueOf(Expected<T> result) {
  if (result) return std::move(*result);
  ADD_FAILURE() << "failed: " << result.TakeError().Text();
  return T{};
}

}  // namespace vemtra::test
