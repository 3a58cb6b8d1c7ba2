/*
 * Describes a type as a JSON tree of input kinds and renders that tree into an Angular field
 * component. ValueEditorTree walks the model by type name: lists and objects branch into further
 * calls, everything else ends in a boolean, number, json or string leaf. ValueFieldSource starts
 * the walk at depth 0 and hands the compact text to the skeleton.
 */
#include "scripts/scommands/genc/commands/value_editor.h"

#include <utility>

#include "platform/gotemplate/binding.h"
#include "platform/json/writer.h"
#include "scripts/scommands/genc/commands/skeleton.h"
#include "scripts/scommands/genc/commands/value_kinds.h"

namespace vorn::commands {

namespace {

// An unknown name gives an empty Type with neither Value nor Extension, so ValueEditorTree then
// judges it by its name alone.
gentypes::Type Resolve(const appdef::Model& model, std::string_view name) {
  const gentypes::Type* found = model.LookupType(name);
  return found == nullptr ? gentypes::Type{} : *found;
}

// A null pointer leaves its key out, while an empty array is still written, so an object type
// without fields carries an empty "fields".
json::Value Node(std::string_view kind, std::string_view type, const json::Value* element,
                 const json::Array* fields) {
  // Keys in ascending byte order: element, fields, kind, type.
  json::Value node{json::Object{}};
  if (element != nullptr) node.Set("element", *element);
  if (fields != nullptr) node.Set("fields", json::Value(*fields));
  node.Set("kind", json::Value(kind));
  node.Set("type", json::Value(type));
  return node;
}

/// What the field component skeleton (ts/value-field.component.ts.tmpl) is rendered over.
struct FieldComponentData {
  std::string P;      // the type's name in Pascal case
  std::string Kebab;  // and in kebab case
  std::string Node;   // the type's editor node tree, compact JSON
};

void BindRecord(gotemplate::Binding<FieldComponentData>& b) {
  b.Name("commands.FieldComponentData")
      .Field("P", &FieldComponentData::P)
      .Field("Kebab", &FieldComponentData::Kebab)
      .Field("Node", &FieldComponentData::Node);
}

}  // namespace

json::Value ValueEditorTree(std::string_view name, int depth, const appdef::Model& model) {
  // Each recursive call adds one to the depth, so a type that contains itself still ends: depths 0
  // to 40 are expanded and depth 41 becomes a text leaf.
  if (depth > kMaxValueEditorDepth) return Node("string", name, nullptr, nullptr);
  const gentypes::Type type = Resolve(model, name);
  if (HasLiveContract(type) && !type.Value) {
    const typecontract::Type& contract = *type.Extension->Contract;
    if (contract.Kind == typecontract::kKindSimple) {
      // The base's node stands in for this type, so its "type" key names the base. The step counts
      // towards the depth, which also ends a chain of bases that loops.
      return ValueEditorTree(contract.Base, depth + 1, model);
    }
    if (contract.Kind == typecontract::kKindEnum) return Node("string", name, nullptr, nullptr);
  }
  if (type.Value) {
    if (type.Value->Kind == "list") {
      const json::Value element = ValueEditorTree(type.Value->ElementType, depth + 1, model);
      return Node(type.Value->Kind, name, &element, nullptr);
    }
    json::Array fields;
    for (const gentypes::ValueField& field : type.Value->Fields) {
      const json::Value inner = ValueEditorTree(field.Type, depth + 1, model);
      // A field node: the type's node with its name and whether it is required, keys sorted.
      json::Value node{json::Object{}};
      // The inner node is always an object, because every return of this function comes from Node.
      // Name and required are slotted in right behind kind to keep the keys sorted: a list field
      // gives element, kind, name, required, type.
      for (const json::Member& member : *inner.IfObject()) {
        if (member.key == "name") continue;
        if (member.key == "kind") {
          node.Set("kind", member.value);
          node.Set("name", json::Value(gencomm::NameFromUnderscore(field.Name).CamelCase));
          node.Set("required", json::Value(field.Required));
          continue;
        }
        node.Set(member.key, member.value);
      }
      fields.push_back(std::move(node));
    }
    return Node(type.Value->Kind, name, nullptr, &fields);
  }
  // Reached by types without a value definition whose contract, if any, is neither simple nor
  // enum, such as an object contract. It must precede the name tests, so that a project type named
  // like a built-in is not taken for it.
  if (type.Extension) return Node("json", name, nullptr, nullptr);
  if (name == "bool") return Node("boolean", name, nullptr, nullptr);
  if (name == "quantity" || name == "stock_quantity") return Node("number", name, nullptr, nullptr);
  if (name == "image" || name == "money" || name == "file_set" || name == "json_value" ||
      name == "block_content") {
    return Node("json", name, nullptr, nullptr);
  }
  return Node("string", name, nullptr, nullptr);
}

std::string_view ValueEditorComponent() { return SkeletonText("ts/value-editor.component.ts"); }

// The tree is looked up in `model` by snake-case name rather than read from `type`, so the type
// has to be registered there under that name.
std::string ValueFieldSource(const appdef::Model& model, const gentypes::Type& type) {
  const FieldComponentData data{
      .P = type.Name.PascalCase,
      .Kebab = type.Name.KebabCase,
      .Node = json::WriteCompact(ValueEditorTree(type.Name.SnakeCase, 0, model)),
  };
  return RenderSkeleton("ts/value-field.component.ts.tmpl", gotemplate::Value::Borrow(data));
}

}  // namespace vorn::commands
