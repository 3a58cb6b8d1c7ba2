/*
 * Holds the cleaning and validity rules of the text types, and the JSON and SQL conversions that
 * FullText shares among them. Each rule set pairs a Clean, which returns a normalised copy, with a
 * Valid, which returns an empty error list for acceptable text. Valid does not clean first, so
 * text from outside should go through Clean before it. Reading from JSON or a column does not
 * validate, and it cleans only the types marked by kIsRole.
 */
#include "app/types/text_types.h"

#include <re2/re2.h>

#include "app/types/go_json.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "platform/json/writer.h"

namespace vorn::types {
namespace {

I18NErrors Incorrect() { return {IncorrectErr()}; }
I18NErrors TooLarge() { return {TooLargeErr()}; }

std::string Trimmed(std::string_view text) { return std::string(gosem::TrimSpace(text)); }
// Copying inside one expression matters: a temporary lowered text lives only until its end, so a
// trimmed view into it must not be kept.
std::string LowerTrimmed(std::string_view text) {
  return std::string(gosem::TrimSpace(gosem::ToLowerString(text)));
}

// RE2 reads the patterns as Go's regexp does here: "$" is the end of the text only, and the
// classes are ASCII, so a byte that is not valid UTF-8 matches none of them.
bool Matches(const RE2& re, std::string_view text) { return RE2::PartialMatch(text, re); }

const RE2& EmailPattern() {
  static const NoDestructor<RE2> re(R"(^[a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,}$)");
  return *re;
}
const RE2& LanguagePattern() {
  static const NoDestructor<RE2> re(R"(^[a-z]{2}$)");
  return *re;
}
const RE2& CurrencyPattern() {
  static const NoDestructor<RE2> re(R"(^[A-Z]{3}$)");
  return *re;
}
// One leading character plus up to 63 more makes 64, the limit passed to ValidShopString. The two
// must change together.
const RE2& SkuPattern() {
  static const NoDestructor<RE2> re(R"(^[A-Za-z0-9][A-Za-z0-9._/-]{0,63}$)");
  return *re;
}
// 1 + 127 = 128 characters, again equal to the caller's limit. Compared with SkuPattern it also
// allows ":".
const RE2& PaymentReferencePattern() {
  static const NoDestructor<RE2> re(R"(^[A-Za-z0-9][A-Za-z0-9._:/-]{0,127}$)");
  return *re;
}

// The names of NiceName and WebSlug: at most 350 bytes, no hyphen at either end or after
// another one, every character in the type's alphabet.
constexpr std::size_t kMaxNameBytes = 350;

// The size check comes first, so an overlong name reports "too large" even if its characters are
// wrong too. Empty text passes; a caller that needs a name must test for that itself.
template <class InAlphabet>
I18NErrors ValidHyphenated(std::string_view text, InAlphabet in_alphabet) {
  if (text.empty()) return {};
  if (text.size() > kMaxNameBytes) return TooLarge();
  // Looking at single bytes is enough: "-" is ASCII and never occurs inside a multi-byte UTF-8
  // character.
  if (text.front() == '-' || text.back() == '-') return Incorrect();
  bool after_hyphen = false;
  for (std::string_view rest = text; !rest.empty();) {
    const gosem::DecodedRune d = gosem::DecodeRune(rest);
    rest.remove_prefix(static_cast<std::size_t>(d.size));
    if (d.rune == '-') {
      // "a-b" passes, because the "b" resets the flag; in "a--b" the second hyphen finds it still
      // set.
      if (after_hyphen) return Incorrect();
      after_hyphen = true;
      continue;
    }
    if (!in_alphabet(d.rune)) return Incorrect();
    after_hyphen = false;
  }
  return {};
}

bool IsLetterOrDigit(char32_t r) { return gosem::IsLetter(r) || gosem::IsDigit(r); }

}  // namespace

// `limit` counts characters, not bytes, and `pattern` may be null for free text. Empty text passes
// before the pattern is tried, so the patterns' demand for a first character does not make a field
// mandatory.
I18NErrors ValidShopString(std::string_view text, std::size_t limit, const RE2* pattern) {
  if (text.empty()) return {};
  if (gosem::RuneCount(text) > limit) return TooLarge();
  if (pattern != nullptr && !Matches(*pattern, text)) return Incorrect();
  for (std::string_view rest = text; !rest.empty();) {
    const gosem::DecodedRune d = gosem::DecodeRune(rest);
    rest.remove_prefix(static_cast<std::size_t>(d.size));
    // Matters for free text: SkuPattern and PaymentReferencePattern already exclude control
    // characters. Tab, line feed and carriage return stay allowed, so a one-line type must refuse
    // them itself, as PersonNameRules does.
    if (d.rune < 0x20 && d.rune != '\t' && d.rune != '\n' && d.rune != '\r') return Incorrect();
  }
  return {};
}

// Looks at the currency alone. "EUR" passes; "eur" and, unlike most texts here, an empty one are
// incorrect.
I18NErrors Money::Valid() const {
  if (!Matches(CurrencyPattern(), Currency)) return Incorrect();
  return {};
}

namespace detail {

std::string EmailRules::Clean(std::string_view text) { return LowerTrimmed(text); }
// Empty text is incorrect here, since the pattern needs a character before the "@".
I18NErrors EmailRules::Valid(std::string_view text) {
  if (!Matches(EmailPattern(), text)) return Incorrect();
  return {};
}

std::string UsernameRules::Clean(std::string_view text) { return Trimmed(text); }
// Empty text passes, as the loop never runs. Hyphens, spaces and punctuation are refused, and
// there is no length limit.
I18NErrors UsernameRules::Valid(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const gosem::DecodedRune d = gosem::DecodeRune(rest);
    rest.remove_prefix(static_cast<std::size_t>(d.size));
    if (!IsLetterOrDigit(d.rune)) return Incorrect();
  }
  return {};
}

std::string NiceNameRules::Clean(std::string_view text) { return Trimmed(text); }
I18NErrors NiceNameRules::Valid(std::string_view text) {
  return ValidHyphenated(text, IsLetterOrDigit);
}

std::string WebSlugRules::Clean(std::string_view text) { return Trimmed(text); }
// ASCII only, where NiceName takes letters and digits of other scripts. Clean does not lower the
// case, so "Shop" is refused, not turned into "shop".
I18NErrors WebSlugRules::Valid(std::string_view text) {
  return ValidHyphenated(
      text, [](char32_t r) { return (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9'); });
}

std::string WebTitleRules::Clean(std::string_view text) { return Trimmed(text); }
I18NErrors WebTitleRules::Valid(std::string_view text) {
  // Characters, whereas the SEO description below is limited in bytes: 100 two-byte letters fit
  // here, but there 81 of them (162 bytes) are too many.
  if (gosem::RuneCount(text) > 100) return TooLarge();
  return {};
}

std::string SEODescriptionRules::Clean(std::string_view text) { return Trimmed(text); }
I18NErrors SEODescriptionRules::Valid(std::string_view text) {
  if (text.size() > 160) return TooLarge();
  return {};
}

std::string ShortTextRules::Clean(std::string_view text) { return std::string(text); }
I18NErrors ShortTextRules::Valid(std::string_view) { return {}; }

std::string RoleRules::Clean(std::string_view text) { return LowerTrimmed(text); }
// Case matters here; " Admin " is accepted only after Clean has made it "admin".
I18NErrors RoleRules::Valid(std::string_view text) {
  if (text.empty() || text == "admin" || text == "user") return {};
  return Incorrect();
}

std::string LanguageRules::Clean(std::string_view text) { return LowerTrimmed(text); }
I18NErrors LanguageRules::Valid(std::string_view text) {
  if (text.empty() || Matches(LanguagePattern(), text)) return {};
  return Incorrect();
}

std::string SKURules::Clean(std::string_view text) { return Trimmed(text); }
I18NErrors SKURules::Valid(std::string_view text) {
  return ValidShopString(text, 64, &SkuPattern());
}

std::string OrderNumberRules::Clean(std::string_view text) { return Trimmed(text); }
// Shares SkuPattern with SKURules, so a change to that pattern changes both types.
I18NErrors OrderNumberRules::Valid(std::string_view text) {
  return ValidShopString(text, 64, &SkuPattern());
}

std::string PaymentReferenceRules::Clean(std::string_view text) { return Trimmed(text); }
I18NErrors PaymentReferenceRules::Valid(std::string_view text) {
  return ValidShopString(text, 128, &PaymentReferencePattern());
}

std::string PersonNameRules::Clean(std::string_view text) {
  // Splitting and joining turns each run of white space into one space: "  Ann \t Lee " becomes
  // "Ann Lee". The words are views into `text`, which must live until they are joined.
  const std::vector<std::string_view> words = gosem::Fields(text);
  return gosem::JoinStrings(words, " ");
}
I18NErrors PersonNameRules::Valid(std::string_view text) {
  // After Clean none of these can remain; the test catches text that was not cleaned, which
  // ValidShopString would let through.
  if (text.find_first_of("\r\n\t") != std::string_view::npos) return Incorrect();
  return ValidShopString(text, 200, nullptr);
}

std::string PostalAddressRules::Clean(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the carriage return of a CRLF pair, so "a\r\nb" becomes "a\nb" and counts one
    // character less against the limit. A lone one is kept, and the bounds test covers one at the
    // very end.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined.push_back(text[i]);
  }
  return Trimmed(joined);
}
I18NErrors PostalAddressRules::Valid(std::string_view text) {
  return ValidShopString(text, 1000, nullptr);
}

}  // namespace detail

// ---- the shared operations of the full text types --------------------------------------------

template <class Rules>
std::string FullText<Rules>::MarshalJSON() const {
  return json::Quote(text_);
}

template <class Rules>
Status FullText<Rules>::UnmarshalJSON(std::string_view json) {
  // A parse error returns here, before text_ is touched. JSON null arrives as no value and empties
  // the text.
  VORN_ASSIGN_OR_RETURN(std::optional<std::string> text, detail::ReadStringOrNull(json), "");
  text_ = text ? std::move(*text) : std::string();
  // Decided at compile time. Other types keep the text exactly as sent until their owner calls
  // Clean.
  if constexpr (detail::kIsRole<Rules>) Clean();
  return Ok();
}

template <class Rules>
Status FullText<Rules>::Scan(const sql::Value& value) {
  if (value.is_null()) {
    text_.clear();
  } else if (const std::optional<std::string_view> text = value.IfTextOrBytes()) {
    text_ = std::string(*text);
  } else {
    // Returns with text_ unchanged, as neither branch above has run.
    return FailInvalid(std::string("invalid type for ") + std::string(Rules::kName));
  }
  if constexpr (detail::kIsRole<Rules>) Clean();
  return Ok();
}

template <class Rules>
sql::Value FullText<Rules>::Value() const {
  // An empty role is stored as NULL, other empty texts as an empty string. Scan turns NULL back
  // into empty text, so both survive a round trip.
  if constexpr (detail::kIsRole<Rules>) {
    if (text_.empty()) return sql::Value::Null();
  }
  return sql::Value::Text(text_);
}

// The member templates are defined in this .cpp, so each FullText type that uses them needs an
// instantiation here; without it, callers in other sources fail to link.
template class FullText<detail::EmailRules>;
template class FullText<detail::UsernameRules>;
template class FullText<detail::NiceNameRules>;
template class FullText<detail::WebSlugRules>;
template class FullText<detail::WebTitleRules>;
template class FullText<detail::SEODescriptionRules>;
template class FullText<detail::ShortTextRules>;
template class FullText<detail::RoleRules>;
template class FullText<detail::CountryRules>;

}  // namespace vorn::types
