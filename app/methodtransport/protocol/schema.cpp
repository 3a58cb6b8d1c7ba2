/*
 * Builds a JSON Schema tree for a contract type by walking the registry recursively, and converts
 * such a tree to Go template values. One builder serves one call: it looks a type up, derives a
 * shape from its base, kind or identifier, and then applies the type's constraints to the map it
 * got back. Bases, list elements and object fields re-enter that step one level deeper and share
 * one node counter. For the conversion, SchemaGoMap, SchemaGoValue and SchemaGoList call one
 * another down the finished tree.
 */
#include "app/methodtransport/protocol/schema.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/methodtransport/protocol/errors.h"
#include "app/typecontract/type.h"
#include "platform/gotemplate/binding.h"

namespace vorn::protocol {
namespace {

using typecontract::Dynamic;
using Map = Dynamic::Map;
using List = Dynamic::List;

// Integers of the schema are Go ints: 64 bits.
Dynamic Integer(std::int64_t n) { return Dynamic(n); }

Map TypeOnly(std::string_view type) { return Map{{"type", Dynamic(type)}}; }

List TextList(std::initializer_list<std::string_view> items) {
  List out;
  for (const std::string_view item : items) out.emplace_back(item);
  return out;
}

// The schema of the block-content document: its integers are ints, which any bound of a
// derived type replaces.
Map BlockContentSchema() {
  Map block{
      {"type", Dynamic("object")},
      {"required", TextList({"type", "data"})},
      {"properties", Map{{"id", TypeOnly("string")},
                         {"type", TypeOnly("string")},
                         {"data", TypeOnly("object")}}},
  };
  Map time = TypeOnly("integer");
  // An int64 zero, where ApplyBound would store 0.0. Constraints of a derived type reach the root
  // map, not this nested one, so this minimum stays an integer.
  time.emplace("minimum", Integer(0));
  Map version = TypeOnly("string");
  version.emplace("minLength", Integer(1));
  return Map{
      {"type", Dynamic("object")},
      {"required", TextList({"time", "version", "blocks"})},
      {"properties",
       Map{{"time", std::move(time)},
           {"version", std::move(version)},
           {"blocks", Map{{"type", Dynamic("array")}, {"items", std::move(block)}}}}},
  };
}

// The "type" of a type without a shape of its own, by the identifier it was asked for.
std::string_view SimpleTypeName(std::string_view id) {
  // Shape follows bases first, so a derived type arrives here with the identifier at the end of
  // its chain: one ending at number yields "number". A type named flag with kind bool and no base
  // yields "string", because the kind is not consulted.
  if (id == "bool") return "boolean";
  if (id == "number") return "number";
  if (id == "integer" || id == "quantity" || id == "stock_quantity") return "integer";
  return "string";
}

// The direction in which a bound is tighter: a lower bound tightens by growing, an upper bound by
// shrinking.
enum class Bound { kLower, kUpper };

// Stores `value` under `key` as a float64 unless a float64 already there is tighter.
void ApplyBound(Map& schema, const std::string& key, Bound bound, double value) {
  const auto it = schema.find(key);
  const double* present = it == schema.end() ? nullptr : it->second.If<double>();
  // An absent key and a value that is not a float64 both end up here, so an integer minimum of 7
  // is replaced by 2.0 even though 7 is tighter.
  if (present == nullptr) {
    schema.insert_or_assign(key, Dynamic(value));
    return;
  }
  // The strict comparison is false for a NaN on either side, so the stored float then stays. With
  // a maxLength of 200, a bound of 120 replaces it and 300 does not.
  if (bound == Bound::kLower ? value > *present : value < *present) it->second = Dynamic(value);
}

// Demands text of at least one character. Schemas of another "type" or of none are left alone, and
// an int64 minLength counts as absent, so 5 becomes 1.0.
void ApplyRequired(Map& schema) {
  const Dynamic* type = schema.contains("type") ? &schema.at("type") : nullptr;
  const std::string* text = type == nullptr ? nullptr : type->IfText();
  if (text == nullptr || *text != "string") return;
  const auto it = schema.find("minLength");
  const double* present = it == schema.end() ? nullptr : it->second.If<double>();
  if (present == nullptr || *present < 1) schema.insert_or_assign("minLength", Dynamic(1.0));
}

}  // namespace

void ApplySchemaConstraints(Map& schema, const typecontract::Type& type) {
  struct BoundRule {
    std::string_view constraint;
    const char* keyword;
    Bound bound;
  };
  // Kinds that map straight to one numeric keyword. "required" is handled apart because its effect
  // depends on the schema's "type".
  static constexpr BoundRule kRules[] = {
      {typecontract::kConstraintMinLength, "minLength", Bound::kLower},
      {typecontract::kConstraintMaxLength, "maxLength", Bound::kUpper},
      {typecontract::kConstraintMinItems, "minItems", Bound::kLower},
      {typecontract::kConstraintMaxItems, "maxItems", Bound::kUpper},
      {typecontract::kConstraintMinValue, "minimum", Bound::kLower},
      {typecontract::kConstraintMaxValue, "maximum", Bound::kUpper},
  };
  for (const typecontract::Constraint& constraint : type.Constraints) {
    if (constraint.Kind == typecontract::kConstraintRequired) {
      ApplyRequired(schema);
      continue;
    }
    for (const BoundRule& rule : kRules) {
      if (constraint.Kind == rule.constraint) {
        ApplyBound(schema, rule.keyword, rule.bound, constraint.Value);
      }
    }
  }
}

namespace {

// One Schema call with its node budget.
class SchemaBuilder {
 public:
  SchemaBuilder(const typecontract::Registry& registry, std::string_view root)
      : registry_(registry), root_(root) {}

  // The depth test comes before the count, so the empty maps at the cut-off use no budget, and the
  // constraints of a type cut off there are not applied.
  Expected<Map> Schema(std::string_view id, int depth) {
    if (depth > kMaxSchemaDepth) return Map{};
    if (++nodes_ > kMaxSchemaNodes) return Fail(SchemaTooLarge(root_, kMaxSchemaNodes));
    static const typecontract::Type kMissing;
    const typecontract::Type* found = registry_.Find(id);
    const typecontract::Type& type = found == nullptr ? kMissing : *found;
    VORN_ASSIGN_OR_RETURN(Map schema, Shape(id, depth, type), "");
    // Runs after Shape, which for a derived type has already returned the base's schema with the
    // base's constraints in it. This order lets bounds tighten from the innermost base outwards.
    ApplySchemaConstraints(schema, type);
    return schema;
  }

 private:
  // The shape of one type, without its own constraints.
  Expected<Map> Shape(std::string_view id, int depth, const typecontract::Type& type) {
    // From here on depth is that of the children, so a base, an element and a field each cost one
    // level.
    ++depth;
    // A base takes precedence over the kind, so fields, options or an element type set on a
    // derived type do not shape its schema.
    if (!type.Base.empty()) return Schema(type.Base, depth);
    if (type.Kind == typecontract::kKindEnum) {
      List values;
      for (const typecontract::Option& option : type.Options) values.emplace_back(option.Value);
      Map schema = TypeOnly("string");
      schema.emplace("enum", std::move(values));
      return schema;
    }
    if (type.Kind == typecontract::kKindJson) {
      // The empty map still goes through ApplySchemaConstraints, so a json type with a max-length
      // constraint ends up with "maxLength" and no "type".
      return type.NativeValidation == "block_content" ? BlockContentSchema() : Map{};
    }
    if (type.Kind == typecontract::kKindList) {
      VORN_ASSIGN_OR_RETURN(Map items, Schema(type.ElementType, depth), "");
      Map schema = TypeOnly("array");
      schema.emplace("items", std::move(items));
      return schema;
    }
    if (type.Kind == typecontract::kKindObject) return ObjectShape(depth, type);
    return TypeOnly(SimpleTypeName(id));
  }

  Expected<Map> ObjectShape(int depth, const typecontract::Type& type) {
    Map properties;
    List required;
    for (const typecontract::Field& field : type.Fields) {
      VORN_ASSIGN_OR_RETURN(Map schema, Schema(field.Type, depth), "");
      Dynamic property(std::move(schema));
      // The wrapper goes around the finished schema, constraints included, so they do not apply to
      // a null. A nullable bool becomes {"anyOf": [{"type": "boolean"}, {"type": "null"}]}.
      if (field.Nullable) {
        List any_of;
        any_of.push_back(std::move(property));
        any_of.emplace_back(TypeOnly("null"));
        Map wrapper;
        wrapper.emplace("anyOf", std::move(any_of));
        property = Dynamic(std::move(wrapper));
      }
      properties.insert_or_assign(field.Name, std::move(property));
      if (field.Required) required.emplace_back(field.Name);
    }
    // Built member by member: an initializer list would copy the nested trees.
    Map schema = TypeOnly("object");
    schema.emplace("properties", std::move(properties));
    schema.emplace("required", std::move(required));
    schema.emplace("additionalProperties", false);
    return schema;
  }

  const typecontract::Registry& registry_;
  std::string_view root_;  // the caller's identifier, which outlives the builder
  // Schemas started so far, shared by the whole recursion; the 10000th is still built and the next
  // one fails.
  std::size_t nodes_ = 0;
};

}  // namespace

namespace {

gotemplate::Value SchemaGoValue(const Dynamic& value);

// The first item picks the candidate, maps or texts, and one item of another kind sends the list
// to the general form: {"a", 1} becomes []interface{}. An empty list leaves `all` true and `maps`
// false, which takes it to the []string branch.
gotemplate::Value SchemaGoList(const List& items) {
  const bool maps = !items.empty() && items.front().IfMap() != nullptr;
  bool all = true;
  for (const Dynamic& item : items) {
    all = all && (maps ? item.IfMap() != nullptr : item.IfText() != nullptr);
  }
  if (all && maps) {
    std::vector<gotemplate::ValueMap> out;
    for (const Dynamic& item : items) out.push_back(SchemaGoMap(*item.IfMap()));
    return gotemplate::Value::Own(std::move(out));
  }
  if (all) {
    std::vector<std::string> out;
    for (const Dynamic& item : items) out.push_back(*item.IfText());
    return gotemplate::Value::Own(std::move(out));
  }
  gotemplate::ValueList out;
  for (const Dynamic& item : items) out.push_back(SchemaGoValue(item));
  return gotemplate::Value::List(std::move(out));
}

gotemplate::Value SchemaGoValue(const Dynamic& value) {
  using gotemplate::Kind;
  using gotemplate::Value;
  switch (value.kind()) {
    case Dynamic::Kind::kNull:
      return Value::NilInterface();
    case Dynamic::Kind::kBool:
      return Value::Bool(*value.IfBool());
    case Dynamic::Kind::kText:
      return Value::String(*value.IfText());
    case Dynamic::Kind::kList:
      return SchemaGoList(*value.IfList());
    case Dynamic::Kind::kMap:
      return Value::Map(SchemaGoMap(*value.IfMap()));
    case Dynamic::Kind::kInt64:
      return Value::Int(*value.If<std::int64_t>());
    case Dynamic::Kind::kInt32:
      return Value::SizedInt(Kind::kInt32, *value.If<std::int32_t>());
    case Dynamic::Kind::kInt16:
      return Value::SizedInt(Kind::kInt16, *value.If<std::int16_t>());
    case Dynamic::Kind::kInt8:
      return Value::SizedInt(Kind::kInt8, *value.If<std::int8_t>());
    case Dynamic::Kind::kUint64:
      return Value::Uint(*value.If<std::uint64_t>(), Kind::kUint64);
    case Dynamic::Kind::kUint32:
      return Value::Uint(*value.If<std::uint32_t>(), Kind::kUint32);
    case Dynamic::Kind::kUint16:
      return Value::Uint(*value.If<std::uint16_t>(), Kind::kUint16);
    case Dynamic::Kind::kUint8:
      return Value::Uint(*value.If<std::uint8_t>(), Kind::kUint8);
    case Dynamic::Kind::kFloat32:
      return Value::Float32(*value.If<float>());
    case Dynamic::Kind::kFloat64:
      return Value::Float(*value.If<double>());
    case Dynamic::Kind::kNumberText:
      return Value::String(value.IfNumberText()->text);
  }
  return Value::NilInterface();
}

}  // namespace

gotemplate::ValueMap SchemaGoMap(const Dynamic::Map& schema) {
  gotemplate::ValueMap out;
  for (const auto& [key, value] : schema) out.emplace(key, SchemaGoValue(value));
  return out;
}

Expected<Dynamic::Map> Schema(const typecontract::Registry& registry, std::string_view id,
                              int depth) {
  return SchemaBuilder(registry, id).Schema(id, depth);
}

}  // namespace vorn::protocol
