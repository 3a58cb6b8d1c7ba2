#pragma once
// Validation errors of the value types: ErrorKey, I18NError (a key for translation and the
// parameters of the translated message), the list I18NErrors that every Valid returns, and the
// four predefined errors.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"

namespace vorn::types {

/// The name of a validation failure: a translation key such as "incorrect".
class ErrorKey {
 public:
  ErrorKey() = default;
  explicit ErrorKey(std::string key) : key_(std::move(key)) {}

  const std::string& String() const { return key_; }

  friend bool operator==(const ErrorKey&, const ErrorKey&) = default;

 private:
  std::string key_;
};

/// One validation failure: its key and the parameters of its message. `Values` absent (as
/// opposed to present and empty) writes as JSON null.
struct I18NError {
  ErrorKey Key;
  std::optional<std::map<std::string, json::Value>> Values;

  /// The key immediately followed by the JSON of `Values`: "incorrectnull" for the predefined
  /// errors, "too_large{\"max\":3}" with a parameter.
  std::string Error() const;
  /// {"key": Key, "values": Values}, as the error is sent to a client.
  json::Value ToJson() const;
  /// The compact JSON text of ToJson.
  std::string MarshalJSON() const;

  friend bool operator==(const I18NError&, const I18NError&) = default;
};

/// The findings of one Valid, in order: empty when the value is valid. The value types give at
/// most one.
using I18NErrors = std::vector<I18NError>;

/// The list as Go's %v prints it: the error texts in square brackets, separated by spaces
/// ("[incorrectnull]", "[]" for none).
std::string FormatErrors(const I18NErrors& errors);

/// The predefined errors, each with absent `Values`: "incorrect", "too_large", "required",
/// "unique". Made once, read-only, safe to use from any thread.
const I18NError& IncorrectErr();
const I18NError& TooLargeErr();
const I18NError& RequiredErr();
const I18NError& UniqueErr();

}  // namespace vorn::types
