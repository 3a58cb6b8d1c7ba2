#pragma once
// The JSON Schema of a contract type: what the generator publishes as the input schema of a
// method offered over MCP. The schema is a tree of typecontract::Dynamic values (text, flags,
// 64-bit integers, 64-bit floats, lists and maps) that generated sources embed as a literal, so
// whether a number is an integer or a float is part of the result.

#include <cstddef>
#include <string_view>

#include "app/typecontract/dynamic_value.h"
#include "app/typecontract/registry.h"
#include "app/typecontract/type.h"
#include "platform/base/error.h"
#include "platform/gotemplate/value.h"

namespace vorn::protocol {

/// Schemas nested deeper than this are empty maps (which admit any value): recursive and very
/// deep types end there.
inline constexpr int kMaxSchemaDepth = 40;
/// The most schemas one call builds (every type reached counts, once per place it is
/// reached), so that types whose members branch back into themselves cannot grow the tree
/// exponentially.
inline constexpr std::size_t kMaxSchemaNodes = 10000;

/// The JSON Schema of type `id` in `registry`, `depth` levels down (callers start at 0):
/// - a type with a base is its base's schema with the type's own constraints applied after the
///   base's; an identifier the registry lacks is a type with nothing set;
/// - enum: "type" "string" and "enum", the option values in order (an empty list when none);
/// - json: the block-content document schema for the native validation "block_content", an
///   empty map otherwise; list: "type" "array" and "items";
/// - object: "type" "object", "properties" by field name (a nullable field's schema wrapped in
///   "anyOf" with {"type": "null"}), "required" (the required field names in order, possibly
///   empty) and "additionalProperties" false;
/// - anything else: "type" chosen by the identifier: "boolean" for bool, "number" for number,
///   "integer" for integer, quantity and stock_quantity, "string" for every other.
/// Constraints then set "minLength", "maxLength", "minItems", "maxItems", "minimum" and
/// "maximum" as float64 values, the tightest of a type and its bases winning over an earlier
/// float and any bound replacing an integer; "required" raises a string's "minLength" to at
/// least 1.0. Beyond depth kMaxSchemaDepth the schema is an empty map.
///
/// Fails only with "JSON Schema of <id> too large (over 10000 schemas)" (kInvalidArgument)
/// when the tree would hold more than kMaxSchemaNodes schemas. Reads the registry only; each
/// call builds a fresh tree.
[[nodiscard]] Expected<typecontract::Dynamic::Map> Schema(const typecontract::Registry& registry,
                                                          std::string_view id, int depth);

/// `schema` as Go holds the schema Schema returns, for templates and the Go literal writer: a
/// map[string]interface{} whose 64-bit integers are Go ints, floats float64 (float32 for a
/// 32-bit one), texts strings, flags bools and maps map[string]interface{}; a list whose first
/// item is a map is a []map[string]interface{} ("anyOf"), any other list of texts a []string
/// ("required", "enum", empty ones too), and a list that is neither a []interface{}. Other
/// integers keep their width, number text is a string (Go's json.Number) and null a nil
/// interface. Recurses once per level of nesting: Schema's trees stop at kMaxSchemaDepth.
[[nodiscard]] gotemplate::ValueMap SchemaGoMap(const typecontract::Dynamic::Map& schema);

/// Applies the constraints of `type` (not of its bases) to `schema`, in their order: the bound
/// kinds set their keyword as a float64 when it is absent or not a float64 and otherwise only
/// tighten it; "required" raises a "string" schema's "minLength" to 1.0 unless a float64 of at
/// least 1 is there; every other kind changes nothing. Schema calls it on each type's shape.
void ApplySchemaConstraints(typecontract::Dynamic::Map& schema, const typecontract::Type& type);

}  // namespace vorn::protocol
