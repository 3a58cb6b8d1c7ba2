/*
 * The matchers test arg for success first and touch the value or the error only on the branch that
 * holds it. On a mismatch they write the actual outcome to the listener, so a failed assertion
 * shows the real error message.
 */
#pragma once
// gmock matchers for Expected<T> and Status: IsOk(), HasValue(m), HasError(code),
// ErrorIs(message), ErrorContains(text).

#include <string>

#include <gmock/gmock.h>

#include "platform/base/error.h"

namespace vorn::testing {

MATCHER(IsOk, "succeeds") {
  if (arg) return true;
  *result_listener << "failed with: " << arg.error().message();
  return false;
}

MATCHER_P(HasValue, inner, "holds a matching value") {
  if (!arg) {
    *result_listener << "failed with: " << arg.error().message();
    return false;
  }
  // Hands over the same listener, so the inner matcher's own explanation appears in the failure
  // output.
  return ::testing::ExplainMatchResult(inner, *arg, result_listener);
}

MATCHER_P(HasError, code, "fails with the given code") {
  if (arg) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with: " << arg.error().message();
  return arg.error().code() == code;
}

// Starting from a std::string makes + join text even when message is a string literal.
MATCHER_P(ErrorIs, message, std::string("fails with message \"") + message + "\"") {
  if (arg) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with: \"" << arg.error().message() << "\"";
  return arg.error().message() == message;
}

MATCHER_P(ErrorContains, text, std::string("fails with a message containing \"") + text + "\"") {
  if (arg) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with: \"" << arg.error().message() << "\"";
  return arg.error().message().find(text) != std::string::npos;
}

}  // namespace vorn::testing
