#pragma once
// Err: the keyed error of generated applications. The key is what clients see (it is the only
// member of the JSON form); the cause and the place where the error was made stay on the
// server.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::gerr {

/// The detail of a keyed error, found in an error chain with Error::As<Err>().
struct Err : ErrorDetail {
  /// Serialised under "key".
  std::string Key;
  /// The cause; absent for a key alone.
  std::optional<vorn::Error> Err;
  /// Where NewError or WrapErr was called.
  std::string File;
  int64_t Line = 0;
  std::string Func;
};

/// The keyed error `key` with the cause `cause` (a text), recording the caller's file, line and
/// function. Its message is "key: cause" ("key" alone when the cause is empty); its code is
/// kUnknown.
[[nodiscard]] Error NewError(std::string key, std::string_view cause,
                             std::source_location where = std::source_location::current());

/// The keyed error `key` wrapping `cause`, which stays in the chain: message "key: <cause>",
/// the cause's code; records the caller as NewError does.
[[nodiscard]] Error WrapErr(std::string key, const Error& cause,
                            std::source_location where = std::source_location::current());

/// The JSON form of a keyed error: {"key":"..."}; nothing else is written.
std::string MarshalJSON(const Err& err);

/// Key "call", cause "function call".
const Error& ErrFunctionCall();
/// Key "general", cause "general error".
const Error& ErrGeneral();

}  // namespace vorn::gerr
