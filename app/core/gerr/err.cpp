/*
 * Builds errors whose detail is an `Err` holding a key, an optional cause and a source location;
 * `NewError` and `WrapErr` both go through `MakeErr`, and the two shared errors are made once, on
 * first use.
 */
#include "app/core/gerr/err.h"

#include <memory>

#include "platform/base/no_destructor.h"
#include "platform/json/writer.h"

namespace vorn::gerr {
namespace {

Error MakeErr(std::string key, std::optional<Error> cause, const std::source_location& where) {
  auto detail = std::make_shared<Err>();
  detail->Key = key;
  detail->Err = cause;
  detail->File = where.file_name();
  detail->Line = where.line();
  detail->Func = where.function_name();
  // Without a cause the key itself is the message; `detail` took its copy earlier because `key` is
  // moved here.
  if (!cause) return Error::WithDetail(std::move(key), ErrorCode::kUnknown, std::move(detail));
  std::string message = key + ": " + cause->message();
  // Key "call" with cause "function call" reads "call: function call", and the cause's code is
  // kept.
  return Error::WithDetail(std::move(message), cause->code(), std::move(detail), &*cause);
}

}  // namespace

Error NewError(std::string key, std::string_view cause, std::source_location where) {
  if (cause.empty()) return MakeErr(std::move(key), std::nullopt, where);
  return MakeErr(std::move(key), Error(std::string(cause)), where);
}

Error WrapErr(std::string key, const Error& cause, std::source_location where) {
  return MakeErr(std::move(key), cause, where);
}

std::string MarshalJSON(const Err& err) { return "{\"key\":" + json::Quote(err.Key) + "}"; }

const Error& ErrFunctionCall() {
  static const NoDestructor<Error> error(NewError("call", "function call"));
  return *error;
}

const Error& ErrGeneral() {
  static const NoDestructor<Error> error(NewError("general", "general error"));
  return *error;
}

}  // namespace vorn::gerr
