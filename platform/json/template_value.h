#pragma once
// JSON values as templates see them: what Go's encoding/json decodes into an interface{}.

#include <map>
#include <optional>
#include <string>

#include "platform/gotemplate/binding.h"
#include "platform/gotemplate/value.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace vorn::json {

/// How TemplateValue gives numbers: as float64 (Go's json.Unmarshal into an interface{}), or
/// as a json.Number holding the number's literal text (a json.Decoder with UseNumber), which
/// prints exactly as the JSON text wrote it (1.50 stays 1.50).
enum class TemplateNumbers { kFloat64, kLiteral };

/// The type of numbers under TemplateNumbers::kLiteral: Go's json.Number, a named string type
/// (%T prints "json.Number"; it compares as a string and is passed only where it is expected).
const gotemplate::Type* NumberType();

/// Go's view of a decoded JSON value: an object is a map[string]interface{} (of repeated keys
/// the last wins), an array a []interface{}, a number a float64 (or a json.Number, as
/// `numbers` says), a string, a bool or a nil interface. A number too large for a float64
/// (which Go refuses to decode) reads as an infinity of its sign. Nesting depth is not limited
/// by the call stack, neither here nor when the result is destroyed.
gotemplate::Value TemplateValue(const Value& value,
                                TemplateNumbers numbers = TemplateNumbers::kFloat64);

/// The JSON value Go's encoder writes for a template value: nil (and nil slices, maps and
/// pointers) as null, booleans, integers and floats (written as Go writes a float64 or
/// float32), texts, a json.Number as its literal, slices as arrays, maps by key in byte order
/// (text and integer keys only), pointers followed, a bound record with its own JSON form
/// (RecordInfo::json) as that JSON, any other record by its field names with an embedded
/// record's fields in its place. Fails with "json: unsupported type: %s" for functions and
/// maps of other keys, "json: unsupported value: encountered a cycle via %s" for values
/// nested deeper than 1000 levels, and with the number writer's errors (NaN, infinities).
[[nodiscard]] Expected<Value> FromTemplateValue(const gotemplate::Value& value);

/// TemplateValue of every member of `members`, by key.
template <class Compare, class Allocator>
gotemplate::ValueMap TemplateMap(const std::map<std::string, Value, Compare, Allocator>& members) {
  gotemplate::ValueMap out;
  for (const auto& [key, member] : members) out.emplace(key, TemplateValue(member));
  return out;
}

/// TemplateValue of every member of `members`: a map[string]interface{}.
template <class Compare, class Allocator>
gotemplate::Value TemplateValue(const std::map<std::string, Value, Compare, Allocator>& members) {
  return gotemplate::Value::Map(TemplateMap(members));
}

/// TemplateValue of an optional map: a nil map[string]interface{} when absent.
template <class Compare, class Allocator>
gotemplate::Value TemplateValue(
    const std::optional<std::map<std::string, Value, Compare, Allocator>>& members) {
  if (!members) return gotemplate::Value::Object(gotemplate::TypeOf<gotemplate::ValueMap>(), nullptr, {});
  return TemplateValue(*members);
}

/// A field accessor (gotemplate::Binding<T>::Accessor) reading the JSON member `member` of T
/// (a value, a map of values or an optional map of values) through TemplateValue.
template <class T, class M>
auto TemplateMember(M T::*member) {
  return [member](const T& record) { return TemplateValue(record.*member); };
}

namespace detail {
inline Expected<std::string> CompactText(const Value& value) { return WriteCompact(value); }
inline Expected<std::string> CompactText(const Expected<Value>& value) {
  if (!value) return Fail(value.error());
  return WriteCompact(*value);
}
}  // namespace detail

/// A record's own JSON for gotemplate::Binding<T>::Json: the record's ToJson (found beside
/// T; a Value, or an Expected of one whose error is returned) written compact, with HTML
/// characters escaped.
template <class T>
auto RecordJsonText() {
  return [](const T& record) -> Expected<std::string> {
    return detail::CompactText(ToJson(record));
  };
}

}  // namespace vorn::json
