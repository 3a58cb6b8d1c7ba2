#pragma once
// The validated text types: eight with the whole set of operations (cleaning, validation, JSON
// and SQL forms: Email, Username, NiceName, WebSlug, WebTitle, SEODescription, ShortText,
// Role), six with cleaning and validation only (Language, SKU, OrderNumber, PaymentReference,
// PersonName, PostalAddress), Money, and ValidShopString, the rule of the shop texts.
//
// Cleaning and validation are separate steps: Valid judges the text as it is, and callers run
// Clean first where they want normalised input. Each type is its own C++ type; the rules of
// one type live in its Rules struct below, the operations they share in two templates.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/types/errors.h"
#include "platform/base/error.h"
#include "platform/sql/scan_target.h"
#include "platform/sql/value.h"

namespace re2 {
class RE2;
}

namespace vorn::types {

namespace detail {

// The rules of one type: its name in messages, its cleaning and its validation. Role also
// cleans what it reads and stores the empty text as SQL NULL.
#define VORN_TYPES_RULES(Type)                       \
  struct Type##Rules {                               \
    static constexpr std::string_view kName = #Type; \
    static std::string Clean(std::string_view text); \
    static I18NErrors Valid(std::string_view text);  \
  };
VORN_TYPES_RULES(Email)
VORN_TYPES_RULES(Username)
VORN_TYPES_RULES(NiceName)
VORN_TYPES_RULES(WebSlug)
VORN_TYPES_RULES(WebTitle)
VORN_TYPES_RULES(SEODescription)
VORN_TYPES_RULES(ShortText)
VORN_TYPES_RULES(Role)
VORN_TYPES_RULES(Language)
VORN_TYPES_RULES(SKU)
VORN_TYPES_RULES(OrderNumber)
VORN_TYPES_RULES(PaymentReference)
VORN_TYPES_RULES(PersonName)
VORN_TYPES_RULES(PostalAddress)
VORN_TYPES_RULES(Country)
#undef VORN_TYPES_RULES

template <class Rules>
inline constexpr bool kIsRole = Rules::kName == std::string_view("Role");

}  // namespace detail

/// A text type with the whole set of operations. Values are plain data: copyable, comparable,
/// owned by whoever holds them.
template <class Rules>
class FullText {
 public:
  FullText() = default;
  explicit FullText(std::string text) : text_(std::move(text)) {}

  /// Replaces the text by its cleaned form.
  void Clean() { text_ = Rules::Clean(text_); }
  /// The type's rule applied to the text as it is: empty when valid, else one error.
  I18NErrors Valid() const { return Rules::Valid(text_); }
  bool Empty() const { return text_.empty(); }
  bool IsZero() const { return text_.empty(); }
  const std::string& String() const { return text_; }

  /// The text as a JSON string ("" for the empty text, never null).
  std::string MarshalJSON() const;
  /// null gives the empty text; a JSON string becomes the text unchanged (Role cleans it);
  /// anything else fails with Go's JSON error and leaves the value unchanged.
  [[nodiscard]] Status UnmarshalJSON(std::string_view json);

  /// SQL NULL gives the empty text; a text or bytes value becomes the text (Role cleans it);
  /// any other kind fails with "invalid type for <type name>" and changes nothing.
  [[nodiscard]] Status Scan(const sql::Value& value);
  /// The text, also when empty; Role gives SQL NULL for the empty text.
  sql::Value Value() const;
  /// The column values of the type: one, Value().
  std::vector<sql::Value> Values() const { return {Value()}; }
  /// The scan targets of the type: one, scanning into this value (which must outlive it).
  std::vector<sql::ScanTarget> Pointers() {
    return {[this](const sql::Value& value) { return Scan(value); }};
  }

  friend bool operator==(const FullText&, const FullText&) = default;

 private:
  std::string text_;
};

/// A text type with cleaning and validation only.
template <class Rules>
class CleanText {
 public:
  CleanText() = default;
  explicit CleanText(std::string text) : text_(std::move(text)) {}

  void Clean() { text_ = Rules::Clean(text_); }
  I18NErrors Valid() const { return Rules::Valid(text_); }
  bool Empty() const { return text_.empty(); }
  const std::string& String() const { return text_; }

  friend bool operator==(const CleanText&, const CleanText&) = default;

 private:
  std::string text_;
};

/// Lower case, then trimmed; valid when it looks like an address
/// ("^[a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,}$"); the empty text is not.
using Email = FullText<detail::EmailRules>;
/// Trimmed; valid when every character is a Unicode letter or decimal digit (empty passes).
using Username = FullText<detail::UsernameRules>;
/// Trimmed; letters, decimal digits and single inner hyphens, at most 350 bytes.
using NiceName = FullText<detail::NiceNameRules>;
/// Trimmed (case kept); a to z, 0 to 9 and single inner hyphens, at most 350 bytes.
using WebSlug = FullText<detail::WebSlugRules>;
/// Trimmed; at most 100 characters.
using WebTitle = FullText<detail::WebTitleRules>;
/// Trimmed; at most 160 bytes.
using SEODescription = FullText<detail::SEODescriptionRules>;
/// Unchanged by Clean and always valid.
using ShortText = FullText<detail::ShortTextRules>;
/// Lower case, then trimmed; empty, "admin" or "user".
using Role = FullText<detail::RoleRules>;

/// Lower case, then trimmed; empty or two letters a to z.
using Language = CleanText<detail::LanguageRules>;
/// Trimmed; ValidShopString with 64 and "^[A-Za-z0-9][A-Za-z0-9._/-]{0,63}$".
using SKU = CleanText<detail::SKURules>;
/// Trimmed; the rule of SKU.
using OrderNumber = CleanText<detail::OrderNumberRules>;
/// Trimmed; ValidShopString with 128 and "^[A-Za-z0-9][A-Za-z0-9._:/-]{0,127}$".
using PaymentReference = CleanText<detail::PaymentReferenceRules>;
/// Runs of white space made one space, ends trimmed; no carriage return, line feed or tab,
/// then ValidShopString with 200 and no pattern.
using PersonName = CleanText<detail::PersonNameRules>;
/// CR LF pairs made LF, then trimmed; ValidShopString with 1000 and no pattern.
using PostalAddress = CleanText<detail::PostalAddressRules>;

/// An amount in minor units of the currency (cents for EUR) and a currency code. Only the
/// currency is validated: three letters A to Z, else "incorrect" (the empty code too).
struct Money {
  std::int64_t Amount = 0;
  std::string Currency;

  I18NErrors Valid() const;

  friend bool operator==(const Money&, const Money&) = default;
};

/// The rule of the shop texts, in order: the empty text is valid; more characters (code
/// points) than `limit` gives "too_large"; a text that `pattern` (when not null) does not
/// match gives "incorrect"; a character below U+0020 other than tab, line feed and carriage
/// return gives "incorrect"; anything else is valid.
I18NErrors ValidShopString(std::string_view text, std::size_t limit, const re2::RE2* pattern);

extern template class FullText<detail::EmailRules>;
extern template class FullText<detail::UsernameRules>;
extern template class FullText<detail::NiceNameRules>;
extern template class FullText<detail::WebSlugRules>;
extern template class FullText<detail::WebTitleRules>;
extern template class FullText<detail::SEODescriptionRules>;
extern template class FullText<detail::ShortTextRules>;
extern template class FullText<detail::RoleRules>;
extern template class FullText<detail::CountryRules>;

}  // namespace vorn::types
