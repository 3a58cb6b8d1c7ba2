/*
 * Checks literals against the rules of the named type they are meant for. The text types do the
 * work themselves: a value is built, cleaned and then validated, and the caller gets either the
 * cleaned text or just a verdict. ValidateQueryValue dispatches on the property's type name,
 * borrowing ParseModuleValue for the seven text kinds and small local checks for numbers,
 * countries, statuses and parcel lockers. Nothing here keeps state between calls.
 */
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_value.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/types/country.h"
#include "app/types/errors.h"
#include "app/types/id.h"
#include "app/types/text_types.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"

namespace vorn::moduleaddc {

namespace {

// The cleaned text of `text` as a value of type T, or its validation errors.
template <class T>
Expected<std::string> CleanAndCheck(std::string_view text) {
  // Cleaning has to come before validation: " my-first-post " is a valid web slug only once its
  // outer blanks are gone. The returned text is the cleaned one, so it can differ from the input.
  T value{std::string(text)};
  value.Clean();
  const types::I18NErrors errors = value.Valid();
  if (!errors.empty()) return FailInvalid("invalid value: {}", types::FormatErrors(errors));
  return value.String();
}

// Whether `text`, cleaned as type T, passes T's validation.
template <class T>
bool CleansValid(std::string_view text) {
  // Works like CleanAndCheck but drops both the cleaned text and the error list; callers supply
  // their own message.
  T value{std::string(text)};
  value.Clean();
  return value.Valid().empty();
}

// Compares exactly, without trimming or case folding, so "Paid" is not found among the order
// statuses.
bool IsOneOf(std::string_view text, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

constexpr std::array<std::string_view, 7> kOrderStatuses = {
    "pending", "paid", "processing", "shipped", "completed", "cancelled", "refunded"};
constexpr std::array<std::string_view, 3> kProductStatuses = {"draft", "active", "archived"};
// The types whose values are never compared with a literal.
constexpr std::array<std::string_view, 6> kUncomparableTypes = {
    "password", "password_hash", "image", "file_set", "money", "block_content"};

// The code must equal a listed one character for character; it is neither trimmed nor changed in
// case first.
bool IsKnownCountry(std::string_view code) {
  const auto countries = types::Countries();
  return std::any_of(countries.begin(), countries.end(),
                     [code](const types::CountryInfo& c) { return c.Code.String() == code; });
}

// "^[A-Z0-9][A-Z0-9-]{2,31}$"
bool IsParcelLocker(std::string_view text) {
  // One leading character plus 2 to 31 more gives a total length of 3 to 32.
  if (text.size() < 3 || text.size() > 32) return false;
  const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(text.front())) return false;
  // A hyphen is accepted from the second character on, the last included: "AB-" passes and "-AB"
  // does not.
  return std::all_of(text.begin() + 1, text.end(), [&](char c) { return alnum(c) || c == '-'; });
}

// Text that does not parse as a base 10 number of 64 bits fails with the general integer message;
// `too_small` is used only for a number that parsed. The minimum is inclusive: "0" fails as a
// quantity (minimum 1) and passes as a stock quantity (minimum 0).
Status CheckInteger(std::string_view literal, int64_t minimum, std::string_view too_small) {
  const Expected<int64_t> number = gosem::ParseInt(literal, 10, 64);
  if (!number) return FailInvalid("invalid integer literal");
  if (*number < minimum) return FailInvalid(std::string(too_small));
  return Ok();
}

Status Require(bool accepted, std::string_view message) {
  if (!accepted) return FailInvalid(std::string(message));
  return Ok();
}

}  // namespace

// Kinds are matched exactly, so "Email" is unsupported. A kind added here must also join the list
// in ValidateQueryValue, or query literals of that type will not reach its check.
Expected<std::string> ParseModuleValue(std::string_view kind, std::string_view text) {
  if (kind == "email") return CleanAndCheck<types::Email>(text);
  if (kind == "username") return CleanAndCheck<types::Username>(text);
  if (kind == "web_slug") return CleanAndCheck<types::WebSlug>(text);
  if (kind == "nice_name") return CleanAndCheck<types::NiceName>(text);
  if (kind == "web_title") return CleanAndCheck<types::WebTitle>(text);
  if (kind == "short_text") return CleanAndCheck<types::ShortText>(text);
  if (kind == "seo_description") return CleanAndCheck<types::SEODescription>(text);
  return FailInvalid("unsupported module property type {}", gosem::Quote(kind));
}

bool ValidIDLiteral(std::string_view text) {
  return types::MatchesUUIDPattern(gosem::TrimSpace(text));
}

Status ValidateQueryValue(std::string_view literal, std::span<const gentypes::Role> roles,
                          const gentypes::Property& property) {
  // The role test compares the whole type and comes before the tests by name, so a role literal
  // never reaches the rules below.
  if (property.Type == gentypes::Builtin(gentypes::BuiltinType::kRole)) {
    if (roles.empty()) return Ok();
    const bool known = std::any_of(roles.begin(), roles.end(), [literal](const gentypes::Role& r) {
      return r.Name.SnakeCase == literal;
    });
    if (!known) return FailInvalid("unknown role {}", gosem::Quote(literal));
    return Ok();
  }
  const std::string& type = property.Type.Name.SnakeCase;
  // The literal is matched untrimmed here, whereas ValidIDLiteral removes outer blanks first.
  if (type == "id") return Require(types::MatchesUUIDPattern(literal), "invalid ID literal");
  if (type == "bool") {
    return Require(gosem::ParseBool(literal).has_value(), "invalid boolean literal");
  }
  if (type == "quantity") return CheckInteger(literal, 1, "invalid quantity literal");
  if (type == "stock_quantity") return CheckInteger(literal, 0, "invalid stock quantity literal");
  if (type == "date_time" || type == "created_at" || type == "modified_at") {
    return Require(gosem::ParseRfc3339(literal).has_value(), "invalid date-time literal");
  }
  if (type == "email" || type == "username" || type == "web_slug" || type == "nice_name" ||
      type == "web_title" || type == "short_text" || type == "seo_description") {
    // Only success or failure matters; the cleaned text is dropped.
    VORN_TRY(ParseModuleValue(type, literal), "");
    return Ok();
  }
  if (type == "language") {
    return Require(CleansValid<types::Language>(literal), "invalid language literal");
  }
  if (type == "country") {
    if (!IsKnownCountry(literal)) return FailInvalid("unknown country {}", gosem::Quote(literal));
    return Ok();
  }
  if (type == "sku") return Require(CleansValid<types::SKU>(literal), "invalid SKU literal");
  if (type == "order_number") {
    return Require(CleansValid<types::OrderNumber>(literal), "invalid order number literal");
  }
  if (type == "payment_reference") {
    return Require(CleansValid<types::PaymentReference>(literal),
                   "invalid payment reference literal");
  }
  if (type == "person_name") {
    return Require(CleansValid<types::PersonName>(literal), "invalid person name literal");
  }
  if (type == "postal_address") {
    return Require(CleansValid<types::PostalAddress>(literal), "invalid postal address literal");
  }
  if (type == "parcel_locker") {
    // Trimmed and upper-cased before matching, so " waw-01a " is checked as "WAW-01A".
    return Require(IsParcelLocker(gosem::ToUpperString(gosem::TrimSpace(literal))),
                   "invalid parcel locker literal");
  }
  if (type == "order_status") {
    if (!IsOneOf(literal, kOrderStatuses)) {
      return FailInvalid("unknown order status {}", gosem::Quote(literal));
    }
    return Ok();
  }
  if (type == "product_status") {
    if (!IsOneOf(literal, kProductStatuses)) {
      return FailInvalid("unknown product status {}", gosem::Quote(literal));
    }
    return Ok();
  }
  // This refusal must stay ahead of the final return, which would otherwise accept these types
  // with any literal.
  if (IsOneOf(type, kUncomparableTypes)) {
    return FailInvalid("type {} cannot be used in an equality query", gosem::Quote(type));
  }
  return Ok();
}

}  // namespace vorn::moduleaddc
