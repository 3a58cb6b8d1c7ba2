#pragma once
// Module value literals and query literals: ParseModuleValue reads the text of a module
// variable of one of the validated text types, ValidateQueryValue checks a query literal
// against the type of the property it is compared with, ValidIDLiteral tells identifier
// literals apart.

#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::moduleaddc {

/// Reads `text` as a value of the text type named by `kind` (a type's snake-case name):
/// "email", "username", "web_slug", "nice_name", "web_title", "short_text" or
/// "seo_description". The text is cleaned and validated as that type does; the result is the
/// cleaned text. Fails with kInvalidArgument: "invalid value: %v" with the list of validation
/// errors ("invalid value: [incorrectnull]"), or "unsupported module property type %q" for
/// any other kind.
[[nodiscard]] Expected<std::string> ParseModuleValue(std::string_view kind, std::string_view text);

/// Whether `text`, trimmed, is an identifier literal: a UUID of hexadecimal groups 8-4-4-4-12
/// in either case, version digit 1 to 8 and variant digit 8, 9, a or b.
bool ValidIDLiteral(std::string_view text);

/// Checks that `literal` suits `property`'s type (kInvalidArgument when not): a property of
/// the built-in role type takes only the snake-case name of one of `roles` (any literal when
/// there are none: "unknown role %q"); otherwise the type's snake-case name picks the rule:
/// "invalid ID literal", "invalid boolean literal", "invalid integer literal", "invalid
/// quantity literal", "invalid stock quantity literal", "invalid date-time literal", the
/// errors of ParseModuleValue for its seven text kinds, "invalid language literal", "unknown
/// country %q", "invalid SKU literal", "invalid order number literal", "invalid payment
/// reference literal", "invalid person name literal", "invalid postal address literal",
/// "invalid parcel locker literal", "unknown order status %q", "unknown product status %q";
/// passwords, password hashes, images, file sets, money and block content are refused with
/// "type %q cannot be used in an equality query"; every other type accepts every literal.
/// Cleaning serves only the check: the literal itself is not changed.
[[nodiscard]] Status ValidateQueryValue(std::string_view literal,
                                        std::span<const gentypes::Role> roles,
                                        const gentypes::Property& property);

}  // namespace vorn::moduleaddc
