/*
 * Builds the JSON schemas, as compact text, that describe the parameters of querying, form opening
 * and record deletion for an entity, and decides whether a model can support the harness. The
 * schema functions fill a small tree of JSONSchema nodes, which ToJson converts recursively and
 * Text writes out. Field names come sorted from PropertyFieldNames, so the text does not depend on
 * the order in which an entity declares its properties.
 */
#include "scripts/scommands/genc/commands/harness_template_funcs.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/scommands/genc/commands/data.h"
#include "scripts/scommands/genc/commands/model_funcs.h"

namespace vorn::commands {

namespace {

// One node of a schema. Written with its members in field order, each but "type" only when it
// is not empty; "properties" members by name in byte order (the map's order).
struct JSONSchema {
  std::string Type;
  std::string Description;
  std::map<std::string, JSONSchema, std::less<>> Properties;
  // Held by pointer because a node cannot contain another node by value; null means that "items"
  // is left out.
  std::shared_ptr<const JSONSchema> Items;
  std::vector<std::string> Enum;
  std::vector<std::string> Required;
};

json::Value TextArray(const std::vector<std::string>& texts) {
  json::Value out{json::Array{}};
  for (const std::string& text : texts) out.Push(json::Value(text));
  return out;
}

// The order of the Add calls is the order of members in the output, so moving one changes the
// generated text.
json::Value ToJson(const JSONSchema& node) {
  json::Value out{json::Object{}};
  out.Add("type", json::Value(node.Type));
  if (!node.Description.empty()) out.Add("description", json::Value(node.Description));
  if (!node.Properties.empty()) {
    json::Value properties{json::Object{}};
    for (const auto& [name, property] : node.Properties) properties.Add(name, ToJson(property));
    out.Add("properties", std::move(properties));
  }
  if (node.Items != nullptr) out.Add("items", ToJson(*node.Items));
  if (!node.Enum.empty()) out.Add("enum", TextArray(node.Enum));
  if (!node.Required.empty()) out.Add("required", TextArray(node.Required));
  return out;
}

std::string Text(const JSONSchema& root) { return json::WriteCompact(ToJson(root)); }

}  // namespace

std::vector<std::string> PropertyFieldNames(std::span<const gentypes::Property> properties) {
  std::vector<std::string> out;
  out.reserve(properties.size());
  for (const gentypes::Property& p : properties) out.push_back(p.Name.SnakeCase);
  // Sorts by bytes and keeps duplicates.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> HarnessListFieldNames(const gentypes::Structure& entity) {
  return PropertyFieldNames(HarnessListProperties(entity));
}

std::vector<std::string> HarnessPersistFieldNames(const gentypes::Structure& entity) {
  return PropertyFieldNames(HarnessPersistProperties(entity));
}

std::string HarnessQueryParametersSchema(const gentypes::Structure& entity) {
  JSONSchema root{.Type = "object"};
  // The "enum" list limits callers to the entity's list fields. If there are none, ToJson drops
  // "enum" and the items accept any string.
  root.Properties["fields"] = {
      .Type = "array",
      .Description = "Subset of fields to return; omit to get every available field.",
      .Items = std::make_shared<const JSONSchema>(
          JSONSchema{.Type = "string", .Enum = HarnessListFieldNames(entity)})};
  root.Properties["filters"] = {.Type = "object",
                                .Description = "Exact-match filters keyed by field name."};
  // The default and the maximum are stated only in the description; the schema itself sets no
  // numeric bounds.
  root.Properties["limit"] = {.Type = "integer",
                              .Description = "Maximum rows to return (default 20, max 50)."};
  return Text(root);
}

std::string HarnessFormParametersSchema(const gentypes::Structure& entity) {
  JSONSchema fields{.Type = "object",
                    .Description =
                        "Values to pre-fill in the form. Only fields the current "
                        "user may write are ever applied."};
  // Every field is offered as text, whatever its model type.
  for (std::string& name : HarnessPersistFieldNames(entity)) {
    // try_emplace keeps the first entry when a name repeats. An entity without such fields leaves
    // the map empty, and "properties" is then omitted.
    fields.Properties.try_emplace(std::move(name), JSONSchema{.Type = "string"});
  }
  JSONSchema root{.Type = "object"};
  root.Properties["fields"] = std::move(fields);
  // Not listed as required, since leaving the id out is how a create form is requested.
  root.Properties["id"] = {
      .Type = "string", .Description = "Existing record id to edit; omit to open a create form."};
  return Text(root);
}

std::string HarnessDeleteParametersSchema() {
  // Unlike the other two schemas, this one makes "id" mandatory: the output ends with
  // "required":["id"].
  JSONSchema root{.Type = "object", .Required = {"id"}};
  root.Properties["id"] = {.Type = "string", .Description = "Id of the record to delete."};
  return Text(root);
}

bool HarnessReady(const appdef::Model& model) {
  // At least one entity must belong to the "harness" module. The two conversation entities are
  // then looked up by exact snake-case name among all entities, whichever module they belong to,
  // and both must exist.
  if (EntitiesWithModule(model.Entities, "harness").empty()) return false;
  const auto has = [&](std::string_view snake) {
    return std::any_of(model.Entities.begin(), model.Entities.end(),
                       [&](const gentypes::Structure& e) { return e.Name.SnakeCase == snake; });
  };
  return has("ai_conversation") && has("ai_message");
}

}  // namespace vorn::commands
