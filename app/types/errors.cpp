/*
 * Turns errors, each a key with optional values, into text and JSON, and provides four shared
 * errors without values. Both forms get their values through one helper, so absent values show as
 * null in each.
 */
#include "app/types/errors.h"

#include "platform/base/no_destructor.h"
#include "platform/json/writer.h"

namespace vorn::types {

// Absent values become JSON null, whereas a map that is present but empty is still passed on as a
// map.
static json::Value ValuesJson(const std::optional<std::map<std::string, json::Value>>& values) {
  if (!values) return json::Value();
  return json::Value::FromMap(*values);
}

std::string I18NError::Error() const {
  return Key.String() + json::WriteCompact(ValuesJson(Values));
}

json::Value I18NError::ToJson() const {
  return json::Value(
      json::Object{{"key", json::Value(Key.String())}, {"values", ValuesJson(Values)}});
}

std::string I18NError::MarshalJSON() const { return json::WriteCompact(ToJson()); }

// Two incorrect errors give "[incorrectnull incorrectnull]", and an empty list gives "[]".
std::string FormatErrors(const I18NErrors& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += errors[i].Error();
  }
  out.push_back(']');
  return out;
}

// Returns a reference to one object made on the first call, so callers copy it into their lists.
const I18NError& IncorrectErr() {
  static const NoDestructor<I18NError> error(I18NError{ErrorKey("incorrect"), std::nullopt});
  return *error;
}

const I18NError& TooLargeErr() {
  static const NoDestructor<I18NError> error(I18NError{ErrorKey("too_large"), std::nullopt});
  return *error;
}

const I18NError& RequiredErr() {
  static const NoDestructor<I18NError> error(I18NError{ErrorKey("required"), std::nullopt});
  return *error;
}

const I18NError& UniqueErr() {
  static const NoDestructor<I18NError> error(I18NError{ErrorKey("unique"), std::nullopt});
  return *error;
}

}  // namespace vorn::types
