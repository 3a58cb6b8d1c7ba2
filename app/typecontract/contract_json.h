#pragma once
// The contract JSON: the canonical JSON form of contract records and registries that the
// registry fingerprint digests and that generated code and publications carry. Members are
// written in record order, optional members left out when empty, map keys in ascending byte
// order, compact, with Go's encoding/json escapes (HTML characters included).

#include <string>

#include "app/typecontract/registry.h"
#include "app/typecontract/type.h"
#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vorn::typecontract {

/// The JSON value of one record. Records holding a Constraint fail with kInvalidArgument and
/// "json: unsupported value: NaN" (or "+Inf", "-Inf") when its value is not finite.
json::Value ToJson(const Field& field);
json::Value ToJson(const Option& option);
[[nodiscard]] Expected<json::Value> ToJson(const Constraint& constraint);
json::Value ToJson(const Presentation& presentation);
json::Value ToJson(const Column& column);
json::Value ToJson(const Storage& storage);
json::Value ToJson(const Implementation& implementation);
[[nodiscard]] Expected<json::Value> ToJson(const Type& type);
/// Always with "parameters" (as {} when empty), never with the message key.
json::Value ToJson(const Error& error);
/// One object with every type keyed by its identifier, keys in ascending byte order.
[[nodiscard]] Expected<json::Value> ToJson(const Registry& registry);

/// The compact contract JSON text of a registry ("{}" when empty). Errors as for ToJson.
[[nodiscard]] Expected<std::string> ContractJson(const Registry& registry);

/// The contract type held by `value`, read as Go's encoding/json reads a JSON document into
/// the record: members in document order, each matched to the record member of exactly its
/// key or else, without regard to letter case, to the first one whose key it matches
/// (json::KeyMatchesFold); unknown members ignored; null leaves a text, flag or number as it
/// was and empties a list, map or optional record; a member met again is read into what the
/// earlier one left (maps gain entries, records keep members, list items are read over). A
/// "properties" value reads as Go's untyped view of it (see NormalizeAny). The reverse of
/// ToJson: FromJson(ToJson(t)) == t for every type whose properties are in that view.
///
/// The first member of the wrong JSON kind, in document order, fails with kInvalidArgument and
/// Go's wording: "json: cannot unmarshal number into Go struct field Field.fields.name of type
/// string" (the record holding the member, the key path from the type), "json: cannot
/// unmarshal number 1e999 into Go struct field Constraint.constraints.value of type float64"
/// for a number out of range, "json: cannot unmarshal array into Go value of type
/// typecontract.Type" for a document that is not an object. Nesting depth is not limited by the
/// stack.
[[nodiscard]] Expected<Type> FromJson(const json::Value& value);

/// `value` as Go writes a value it decoded into an untyped variable: every number in its
/// shortest float64 form ("1.50" becomes "1.5", "1e3" "1000"), every object's members sorted
/// by key with only the last of repeated keys kept. Fails with kOutOfRange when a number does
/// not fit a float64 (Go refuses to decode such a document). Nesting depth is not limited by
/// the stack.
[[nodiscard]] Expected<json::Value> NormalizeAny(json::Value value);

}  // namespace vorn::typecontract
