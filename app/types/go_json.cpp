#include "app/types/go_json.h"

#include "platform/gosem/strconv.h"
#include "platform/gosem/utf8.h"
#include "platform/json/record.h"
#include "platform/json/reader.h"

namespace vorn::types::detail {

// Go's scanner names an offending byte as a character in single quotes (quoteChar of
// encoding/json): a byte past ASCII as the code point of its value.
static std::string GoQuoteChar(unsigned char c) {
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string one;
  gosem::EncodeRune(one, c);
  const std::string quoted = gosem::Quote(one);
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

Expected<json::Value> ReadJson(std::string_view text) {
  Expected<json::Value> value = json::Parse(text);
  if (value) return value;
  // Go's SyntaxError prints its reason only; the offset is a field of the error.
  const json::SyntaxError* syntax = value.error().As<json::SyntaxError>();
  if (syntax == nullptr) return value;
  if (syntax->kind() == json::SyntaxError::Kind::kTrailingData && syntax->offset() < text.size()) {
    return FailInvalid("invalid character " +
                       GoQuoteChar(static_cast<unsigned char>(text[syntax->offset()])) +
                       " after top-level value");
  }
  return Fail(InvalidArgument(syntax->reason()));
}

Error CannotUnmarshal(const json::Value& got, std::string_view go_type) {
  return json::CannotUnmarshal(json::KindName(got.kind()), go_type);
}

Expected<std::optional<std::string>> ReadStringOrNull(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, ReadJson(text), "");
  if (value.is_null()) return std::optional<std::string>();
  const std::optional<std::string_view> s = value.IfString();
  if (!s) return Fail(CannotUnmarshal(value, "string"));
  return std::optional<std::string>(std::string(*s));
}

}  // namespace vorn::types::detail
