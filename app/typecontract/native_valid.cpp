// The native validation adapters: the value types' own rules applied to contract values.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/typecontract/builtins.h"
#include "app/typecontract/patterns.h"
#include "app/typecontract/values.h"
#include "app/types/block_content.h"
#include "app/types/country.h"
#include "app/types/id.h"
#include "app/types/text_types.h"
#include "platform/json/writer.h"

namespace vorn::typecontract {
namespace {

// The text of a value, or the empty text when it is not text.
std::string_view TextOf(const Dynamic& value) {
  // IfText gives a null pointer for a value that is not text. The view returned below borrows the
  // string, so it must not outlive it.
  const std::string* text = value.IfText();
  return text == nullptr ? std::string_view() : std::string_view(*text);
}

template <std::size_t N>
bool IsOneOf(std::string_view text, const std::array<std::string_view, N>& options) {
  // Compares exactly, letter case included. A value that is not text arrives here as the empty
  // text and so matches only if the options hold an empty entry.
  return std::find(options.begin(), options.end(), text) != options.end();
}

// Takes a map with numeric "lat" and "lon", limits included: 90 and -180 pass, 90.5 and 0 fail.
bool ValidPosition(const Dynamic& value) {
  if (value.IfMap() == nullptr) return false;
  const Dynamic* lat = value.Find("lat");
  const Dynamic* lon = value.Find("lon");
  if (lat == nullptr || lon == nullptr) return false;
  const std::optional<double> latitude = NumericValue(*lat);
  const std::optional<double> longitude = NumericValue(*lon);
  // Both optionals are tested before they are read, so a member without a numeric value ends the
  // check. NaN fails too, as its comparisons are false.
  return latitude && longitude && *latitude >= -90 && *latitude <= 90 && *longitude >= -180 &&
         *longitude <= 180;
}

// Valid of the value type T for the text of the value finds nothing.
template <class T>
bool PassesValid(const Dynamic& value) {
  // Valid returns findings, so an empty result means accepted. For a value that is not text, T's
  // own rule for the empty text decides.
  return T(std::string(TextOf(value))).Valid().empty();
}

// The pattern, then the ID read through its JSON text form, which must not be the nil ID.
bool ValidId(const Dynamic& value) {
  const std::string_view text = TextOf(value);
  if (!IsIdText(text)) return false;
  types::ID id;
  // UnmarshalJSON reads JSON, so the bare text has to be quoted first.
  if (!id.UnmarshalJSON(json::Quote(text))) return false;
  return !id.Empty();
}

bool ValidBlockContent(const Dynamic& value) {
  if (value.IfMap() == nullptr) return false;
  // The rules of BlockContent work on JSON text, so the map is encoded first; a value that cannot
  // be encoded counts as invalid.
  Expected<std::string> json = value.Encode();
  if (!json) return false;
  return types::BlockContent(*std::move(json)).Valid().empty();
}

bool ValidMoney(const Dynamic& value) {
  if (value.IfMap() == nullptr) return false;
  const Dynamic* currency = value.Find("currency");
  if (currency == nullptr || currency->IfText() == nullptr) return false;
  // Amount is fixed at 0, so the result depends on the currency text alone. The test above makes
  // sure that there is a string to read.
  return types::Money{.Amount = 0, .Currency = *currency->IfText()}.Valid().empty();
}

using Adapter = std::function<bool(const Dynamic& value)>;

const std::map<std::string_view, Adapter>& Adapters() {
  // Built once, on the first call, and only read afterwards. The keys are the names that
  // NativeValid looks up. The password rule counts bytes, not characters: 7 bytes fail and 8 pass,
  // so four letters of two bytes each are enough.
  static const std::map<std::string_view, Adapter> adapters = {
      {"id", ValidId},
      {"role", PassesValid<types::Role>},
      {"email", PassesValid<types::Email>},
      {"username", PassesValid<types::Username>},
      {"nice_name", PassesValid<types::NiceName>},
      {"web_title", PassesValid<types::WebTitle>},
      {"seo_description", PassesValid<types::SEODescription>},
      {"country", PassesValid<types::Country>},
      {"language", PassesValid<types::Language>},
      {"password", [](const Dynamic& v) { return TextOf(v).size() > 7; }},
      {"web_slug", PassesValid<types::WebSlug>},
      {"money", ValidMoney},
      {"position", ValidPosition},
      {"sku", PassesValid<types::SKU>},
      {"order_number", PassesValid<types::OrderNumber>},
      {"payment_reference", PassesValid<types::PaymentReference>},
      {"person_name", PassesValid<types::PersonName>},
      {"product_status",
       [](const Dynamic& v) { return IsOneOf(TextOf(v), kProductStatusOptions); }},
      {"order_status", [](const Dynamic& v) { return IsOneOf(TextOf(v), kOrderStatusOptions); }},
      {"block_content", ValidBlockContent},
  };
  return adapters;
}

}  // namespace

// An unknown adapter name makes the value invalid instead of raising an error; the test against
// end() comes first, so that no missing entry is called.
bool NativeValid(std::string_view adapter, const Dynamic& value) {
  const auto it = Adapters().find(adapter);
  return it != Adapters().end() && it->second(value);
}

}  // namespace vorn::typecontract
