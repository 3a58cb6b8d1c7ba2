/*
 * Parses JSON text and turns a value of the wrong kind into Go's error wording, so that callers
 * handle only null, a string or an error.
 */
#include "app/types/go_json.h"

#include "platform/json/record.h"
#include "platform/json/unmarshal.h"

namespace vorn::types::detail {

Expected<json::Value> ReadJson(std::string_view text) { return json::Unmarshal(text); }

Error CannotUnmarshal(const json::Value& got, std::string_view go_type) {
  return json::CannotUnmarshal(json::KindName(got.kind()), go_type);
}

Expected<std::optional<std::string>> ReadStringOrNull(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, ReadJson(text), "");
  if (value.is_null()) return std::optional<std::string>();
  // Without a string inside, the value's kind names the error: 12 gives "cannot unmarshal number".
  const std::optional<std::string_view> s = value.IfString();
  if (!s) return Fail(CannotUnmarshal(value, "string"));
  return std::optional<std::string>(std::string(*s));
}

}  // namespace vorn::types::detail
