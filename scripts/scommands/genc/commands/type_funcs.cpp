/*
 * Turns model types and properties into the names that generated Go, TypeScript and SQL code
 * refers to. Most choices hang on whether a type has an Extension: with one, the names come from
 * that record and Go symbols from a "local_" package; without one, they are built from GoTypeName
 * and Go symbols come from "types". The functions over an entity or a list pick out the types that
 * have an Extension. Nothing here keeps state, and results are returned as copies.
 */
#include "scripts/scommands/genc/commands/type_funcs.h"

#include <optional>
#include <set>

#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/scommands/genc/commands/model_funcs.h"

namespace vorn::commands {

namespace {

using gentypes::Builtin;
using gentypes::BuiltinType;
using gentypes::Property;
using gentypes::Structure;
using gentypes::Type;

// The whole record equals the built-in: all name forms, no extension, no value definition.
bool Is(const Type& type, BuiltinType which) { return type == Builtin(which); }

std::string LocalPackage(const Type& type) { return "local_" + type.Name.SnakeCase; }

// The label property: the one whose inner or snake-case name is the entity's Label.
std::optional<Property> LabelPropertyOf(const Structure& entity) {
  // Without this test an entity with no label would match a property whose inner name is empty.
  if (entity.Label.empty()) return std::nullopt;
  for (const auto& [key, p] : entity.Properties) {
    if (p.Name.InnerName == entity.Label || p.Name.SnakeCase == entity.Label) return p;
  }
  return std::nullopt;
}

// "types." and the stem, with the decoder's prefix for the plain built-ins.
std::string CoreTypeText(const Type& type, std::string_view prefix) {
  // The prefix goes between package and name: "Unmarshal" gives types.UnmarshalID, "" gives
  // types.ID. The two timestamp built-ins share the one name Time here; GoColumns does not pass
  // through this function, so there each keeps its own name.
  if (Is(type, BuiltinType::kJsonValue)) return "types." + std::string(prefix) + "JsonValue";
  if (Is(type, BuiltinType::kID)) return "types." + std::string(prefix) + "ID";
  if (Is(type, BuiltinType::kCreatedAt) || Is(type, BuiltinType::kModifiedAt)) {
    return "types." + std::string(prefix) + "Time";
  }
  return "types." + std::string(prefix) + GoTypeName(type);
}

}  // namespace

std::string GoTypeName(const Type& type) {
  if (Is(type, BuiltinType::kJsonValue)) return "JsonValue";
  if (Is(type, BuiltinType::kSeoDescription)) return "SEODescription";
  if (Is(type, BuiltinType::kSku)) return "SKU";
  return type.Name.PascalCase;
}

std::string GoType(const Property& property) {
  const Type& type = property.Type;
  if (type.Extension != nullptr) {
    // Only a type with a value definition has a Required form. For a GoName of Contact in the type
    // contact, a required property gives local_contact.RequiredContact and an optional one
    // local_contact.Contact; a type with a contract but no value definition gives the plain name
    // for both.
    const bool required = type.Value != nullptr && property.Flags.Required;
    return LocalPackage(type) + (required ? ".Required" : ".") + type.Extension->GoName;
  }
  return CoreTypeText(type, "");
}

std::string GoUnmarshal(const Property& property) {
  const Type& type = property.Type;
  if (type.Extension != nullptr) {
    // This condition must stay equal to the one in GoType, or a field would be paired with the
    // decoder of the other form: RequiredContact belongs with UnmarshalRequiredContact.
    const bool required = type.Value != nullptr && property.Flags.Required;
    return LocalPackage(type) + (required ? ".UnmarshalRequired" : ".Unmarshal") +
           type.Extension->GoName;
  }
  return CoreTypeText(type, "Unmarshal");
}

std::string GoColumns(const Type& type) {
  if (type.Extension != nullptr) return LocalPackage(type) + "." + type.Extension->GoName + "Cols";
  return "types." + GoTypeName(type) + "Cols";
}

std::string TSTypeName(const Type& type) {
  return type.Extension != nullptr ? type.Extension->TSName : GoTypeName(type);
}

std::string TSSchema(const Type& type) {
  return type.Extension != nullptr ? type.Extension->TSSchema : GoTypeName(type) + "Schema";
}

std::string FieldSymbol(const Type& type) {
  return type.Extension != nullptr ? type.Extension->FieldName
                                   : GoTypeName(type) + "FieldComponent";
}

std::string SQLColumnName(const Property& property) {
  const std::string& name = property.Name.SnakeCase;
  // A property home whose type searches the column "value" becomes home_value. The extension is
  // asked first, so a project type named money uses its own search column and not the amount.
  if (property.Type.Extension != nullptr) return name + "_" + property.Type.Extension->SearchColumn;
  if (property.Type.Name.SnakeCase == "money") return name + "_amount";
  return name;
}

std::string SQLConstraintColumns(const Structure& entity, std::string_view field) {
  const std::string f(field);
  for (const auto& [key, p] : entity.Properties) {
    // A field that matches no property's snake-case name falls through to the end and is returned
    // as it came.
    if (p.Name.SnakeCase != field) continue;
    if (p.Type.Extension != nullptr) {
      std::string out;
      // Unlike SQLColumnName this lists every column of the type, since uniqueness covers the
      // whole value: suffixes amount and currency on the field price give "price_amount,
      // price_currency".
      for (const gentypes::TypeColumn& column : p.Type.Extension->Columns) {
        if (!out.empty()) out += ", ";
        out += f + "_" + column.Suffix;
      }
      return out;
    }
    if (Is(p.Type, BuiltinType::kMoney)) return f + "_amount, " + f + "_currency";
    return f;
  }
  return f;
}

std::string SQLIdentifier(std::string_view name) {
  // VALUES is an SQL keyword; the quotes make the parser read it as a plain name.
  if (name == "values") return "\"values\"";
  return std::string(name);
}

std::vector<Type> LocalLabelTypes(const Structure& entity) {
  const std::optional<Property> label = LabelPropertyOf(entity);
  // The result holds one type at most; a missing label and a label of a core type both give an
  // empty list.
  if (!label || label->Type.Extension == nullptr) return {};
  return {label->Type};
}

std::vector<Type> LocalTypes(const std::vector<Type>& types) {
  std::vector<Type> out;
  for (const Type& type : types) {
    if (type.Extension != nullptr) out.push_back(type);
  }
  return out;
}

std::vector<Type> LocalCLITypes(const Structure& entity) {
  std::vector<Property> used = CRUDCLIPersistProperties(entity);
  for (const gentypes::Relation& relation : CRUDCLIPersistRelations(entity)) {
    const Structure& target = gentypes::RelationTarget(relation);
    if (target.Label.empty()) continue;
    // Label properties go behind the entity's own, which fixes the order of the result; a target
    // whose label matches no property adds nothing.
    if (std::optional<Property> label = LabelPropertyOf(target)) used.push_back(*std::move(label));
  }
  std::vector<Type> out;
  std::set<std::string, std::less<>> seen;
  for (const Property& p : used) {
    // The extension test comes first, so core types never enter `seen`. A project type used by a
    // property and again by a target's label is kept once, at the property's place.
    if (p.Type.Extension != nullptr && seen.insert(p.Type.Name.SnakeCase).second) {
      out.push_back(p.Type);
    }
  }
  return out;
}

}  // namespace vorn::commands
