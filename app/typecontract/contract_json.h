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

/// `value` as Go writes a value it decoded into an untyped variable: every number in its
/// shortest float64 form ("1.50" becomes "1.5", "1e3" "1000"), every object's members sorted
/// by key with only the last of repeated keys kept. Fails with kOutOfRange when a number does
/// not fit a float64 (Go refuses to decode such a document). Nesting depth is not limited by
/// the stack.
[[nodiscard]] Expected<json::Value> NormalizeAny(json::Value value);

}  // namespace vorn::typecontract
