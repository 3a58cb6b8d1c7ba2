#pragma once
// The text patterns shared by the contract operations: type identifiers, translation keys,
// object field names, instant texts and column suffixes. Each is compiled on first use and
// shared by all threads afterwards.

#include <string_view>

namespace vorn::typecontract {

/// "^[a-z][a-z0-9_-]*(?:\.[a-z][a-z0-9_-]*)*$": lower-case dotted identifiers such as
/// "short_text" or "shop.order-line".
bool IsTypeIdentifier(std::string_view text);

/// "^[a-z][a-z0-9]*(?:_[a-z0-9]+)*(?:\.[a-z][a-z0-9]*(?:_[a-z0-9]+)*)*$": label, help, option
/// and message keys such as "core.validation.min_value". The empty text does not match.
bool IsTranslationKey(std::string_view text);

/// "^[a-z][a-zA-Z0-9]*$": lower camel case object member names.
bool IsFieldName(std::string_view text);

/// RFC 3339 instant text: "^\d{4}-\d\d-\d\dT(?:[01]\d|2[0-3]):[0-5]\d:[0-5]\d(?:\.\d{1,9})?
/// (?:Z|[+-](?:[01]\d|2[0-3]):[0-5]\d)$" (one pattern, split here for width).
bool IsInstantText(std::string_view text);

/// "^[a-fA-F0-9]{8}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{12}$": the text of
/// an identifier value, as the "id" native validation first requires it.
bool IsIdText(std::string_view text);

/// "^[a-z][a-z0-9_]*$": the suffix of a storage column.
bool IsColumnSuffix(std::string_view text);

}  // namespace vorn::typecontract
