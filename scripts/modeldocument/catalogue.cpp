/*
 * Builds one list, sorted by name, that describes the builtin types, the types declared in a set
 * of model documents and their entities with inherited fields written out. Catalogue walks the
 * documents twice, first for types and then for entities, and a builder gathers the results
 * between the passes. Entities are merged by name while they are read and flattened only
 * afterwards, so a base may be declared after the entity that uses it. Relation targets that
 * nobody declares get placeholder entries. The first failure ends the build without a catalogue.
 */
#include "scripts/modeldocument/catalogue.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/typecontract/body.h"
#include "app/typecontract/type.h"
#include "platform/gosem/strings.h"
#include "platform/json/unmarshal.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"
#include "scripts/gencommon/gencode/gentypes/type_options.h"
#include "scripts/gencommon/gencode/gentypes/value_check.h"
#include "scripts/gencommon/gencode/gentypes/value_fields.h"

namespace vorn::modeldocument {
namespace {

using gentypes::ValueField;

// The six editable entity commands.
bool IsEntityCommand(std::string_view command) {
  return command.starts_with("entity:") && IsEditableCommand(command);
}

// Compares plain ranges, so the result does not depend on the locale and the bytes of non-ASCII
// letters are refused.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "^[A-Za-z][A-Za-z0-9_]*$": entity, property and relation names.
bool IsEntityName(std::string_view name) {
  if (name.empty() || !IsAsciiLetter(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// Gives an empty view for an option that is absent, so callers cannot tell it from an empty one.
// The view lives no longer than the map.
std::string_view OptionOf(const OptionMap& options, std::string_view name) {
  const auto found = options.find(name);
  return found == options.end() ? std::string_view() : std::string_view(found->second);
}

// The camelCase form of a name that starts with an ASCII letter.
std::string CamelCase(std::string_view name) { return gencomm::NameFromUnderscore(name).CamelCase; }

// The generation type name of a declared type; NameFromUnderscore would raise for a name
// that does not start with a letter, and a model file is outside input.
Expected<gencomm::Name> TypeNameOf(std::string_view name) {
  if (!gencomm::StartsWithLetter(name)) {
    return FailInvalid("name first char must be a letter for name '{}'", name);
  }
  return gencomm::NameFromUnderscore(name);
}

// Flattens property declarations, nested groups included, into one list in written order. A
// property "city" inside the group "address" comes out as "address_city", and inside a further
// group "geo" it would be "address_geo_city". Members with other commands are passed over.
Expected<std::vector<ValueField>> ProjectFields(const Context& ctx,
                                                const std::vector<Declaration>& members,
                                                std::string_view prefix, const OptionMap& inherited,
                                                int depth) {
  // The top level is depth 0, so exactly kMaxPropertyGroupNesting levels of groups are accepted.
  // The limit bounds the recursion below.
  if (depth > kMaxPropertyGroupNesting) return FailInvalid("property groups too deep");
  const ResolvedMembers resolved = ResolveMemberOptions(members, inherited);
  std::vector<ValueField> fields;
  for (const Declaration& member : resolved.Members) {
    if (member.Command == "add") {
      // A property is read from its effective options, with the inherited ones worked in, while a
      // group's name and body further down come from the options written on the group itself.
      const OptionMap& options = member.EffectiveOptions;
      const std::string_view name = OptionOf(options, "name");
      const std::string_view type = OptionOf(options, "type");
      // The bare name is tested, before the prefix is put in front; the prefix was built from
      // group names that passed their own test.
      if (!IsEntityName(name) || type.empty()) return FailInvalid("invalid property");
      ValueField field;
      field.Name = std::string(prefix) + std::string(name);
      field.Type = gosem::ToLowerString(type);
      // Anything other than the exact text "true" leaves the property optional.
      field.Required = OptionOf(options, "required") == "true";
      field.Doc = OptionOf(options, "doc");
      fields.push_back(std::move(field));
    } else if (member.Command == "group") {
      const std::string_view group = OptionOf(member.Options, "name");
      if (!gentypes::IsValueName(group)) return FailInvalid("invalid property group");
      // A group's body is parsed as a document of its own, and its declarations become the members
      // of the next level, together with the options the group passes down.
      VORN_ASSIGN_OR_RETURN(const Document body, Parse(ctx, OptionOf(member.Options, "body")), "");
      VORN_ASSIGN_OR_RETURN(
          std::vector<ValueField> nested,
          ProjectFields(ctx, body.Declarations, std::string(prefix) + std::string(group) + "_",
                        member.inheritedOptions, depth + 1),
          "");
      for (ValueField& field : nested) fields.push_back(std::move(field));
    }
  }
  return fields;
}

// Collects the catalogue in steps that depend on their order: all declared types, CheckTypes, all
// entities, ResolveEntities, AddUnresolvedTargets and at last Sorted. Declared types go both into
// types_, for duplicate tests and validation, and into entries_, for the result. Entities stay in
// entities_ until they are resolved.
class CatalogueBuilder {
 public:
  // The body readers run under `ctx`, which outlives the builder.
  explicit CatalogueBuilder(const Context& ctx) : ctx_(ctx) {}

  // Builtins go into entries_ alone, which is why CheckNewTypeName looks them up separately. Each
  // id in the table has to be known to FindBuiltinType, since the result is dereferenced at once.
  void AddBuiltins() {
    for (const std::string_view id : gentypes::kBuiltinTypeIds) {
      const gentypes::Type* type = gentypes::FindBuiltinType(id);
      entries_.push_back({.Name = type->Name.SnakeCase, .Kind = "builtin"});
    }
  }

  // Receives every declaration of the documents, so a command without a branch here, such as an
  // entity's, is not an error. Options are validated before the name is looked at; a type without
  // a name is then left out.
  Status AddDeclaredType(const Declaration& declaration) {
    VORN_TRY(gentypes::ValidateTypeOptions(declaration.Command, declaration.Options), "");
    const std::string_view name = OptionOf(declaration.Options, "name");
    if (name.empty()) return Ok();
    const std::string_view command = declaration.Command;
    if (command == "type:list:add" || command == "type:object:add") {
      return AddValueType(declaration, name);
    }
    if (command == "type:enum:add" || command == "type:simple:add") {
      return AddContractType(declaration, name);
    }
    if (command == "type:add" || command == "type:implemented:add") {
      return AddImplementedType(declaration, name);
    }
    return Ok();
  }

  // Looks at the whole table, so it has to wait until the last declared type is in: a list or
  // field may name a type from a later document.
  Status CheckTypes() const {
    VORN_TRY(gentypes::ValidateValueTypes(types_), "");
    return gentypes::ValidatePortableTypes(types_);
  }

  // Several declarations of one entity add up: a later base that is not empty replaces the earlier
  // one, and fields are appended. A name that occurs twice among them is settled in Resolve, where
  // the last one wins.
  Status AddEntity(const Declaration& declaration) {
    if (!IsEntityCommand(declaration.Command)) return Ok();
    const std::string_view name = OptionOf(declaration.Options, "name");
    if (name.empty()) return Ok();
    if (!IsEntityName(name)) return FailInvalid("invalid entity name");
    auto [at, added] = entities_.try_emplace(std::string(name));
    if (added) entity_order_.push_back(at->first);
    WorkingEntity& entity = at->second;
    const std::string_view base = OptionOf(declaration.Options, "base");
    if (!base.empty()) entity.base = base;

    VORN_ASSIGN_OR_RETURN(std::vector<ValueField> properties, EntityProperties(ctx_, declaration),
                          "");
    for (ValueField& field : properties) {
      // Property names keep their underscores until here. Converting them now lets Resolve compare
      // own and inherited names in one form.
      field.Name = CamelCase(field.Name);
      entity.fields.push_back(std::move(field));
    }
    const auto relations = declaration.Members.find("relations");
    if (relations == declaration.Members.end()) return Ok();
    for (const Declaration& relation : relations->second) {
      const std::string_view to = OptionOf(relation.EffectiveOptions, "to");
      // A relation without a target is skipped before its name is tested, so a bad name there
      // raises no error.
      if (relation.Command != "add" || to.empty()) continue;
      const std::string_view relation_name = OptionOf(relation.EffectiveOptions, "name");
      if (!IsEntityName(relation_name)) return FailInvalid("invalid relation name");
      const std::string camel = CamelCase(relation_name);
      // Each relation yields two fields. "owner" pointing to "user" gives "owner" of type
      // "entity:user", marked as a relation, and "ownerId" of type "id". The required option is
      // recorded on the id field alone.
      entity.fields.push_back(
          {.Name = camel, .Type = "entity:" + std::string(to), .Relation = true});
      entity.fields.push_back(
          {.Name = camel + "Id",
           .Type = "id",
           .Required = OptionOf(relation.EffectiveOptions, "required") == "true"});
    }
    return Ok();
  }

  // Flattens each entity from scratch, with a fresh set for finding cycles, and adds the results
  // in the order of first declaration.
  Status ResolveEntities() {
    std::size_t entity_fields = 0;
    for (const std::string& name : entity_order_) {
      std::set<std::string, std::less<>> in_progress;
      VORN_ASSIGN_OR_RETURN(Resolved resolved, Resolve(name, in_progress), "");
      // Inherited fields repeat in every entity below their owner, so the catalogue can grow
      // much faster than the documents.
      entity_fields += resolved.fields.size();
      if (entity_fields > kMaxCatalogueFields) {
        return FailInvalid("type catalogue exceeds {} entity fields", kMaxCatalogueFields);
      }
      entries_.push_back({.Unresolved = resolved.unresolved,
                          .Name = "entity:" + name,
                          .Kind = "object",
                          .Fields = std::move(resolved.fields)});
    }
    return Ok();
  }

  // Must follow ResolveEntities, because it reads the relation fields of finished entries. A
  // relation's type and an entity's entry name share the "entity:" form, so they can be compared
  // directly.
  void AddUnresolvedTargets() {
    std::set<std::string, std::less<>> names;
    for (const TypeDescription& entry : entries_) names.insert(entry.Name);
    // Fixed before the loop, so the placeholders appended below are not visited; they have no
    // fields to look at.
    const std::size_t known = entries_.size();
    for (std::size_t i = 0; i < known; ++i) {
      for (const ValueField& field : entries_[i].Fields) {
        // The insert tests and records in one step, so two relations to the same missing entity
        // produce one placeholder.
        if (!field.Relation || !names.insert(field.Type).second) continue;
        entries_.push_back({.Unresolved = true, .Name = field.Type, .Kind = "object"});
      }
    }
  }

  // Hands the entries over by move, so the builder is spent afterwards and has to be called as an
  // rvalue. Names compare byte by byte, which puts "Zone" before "account"; entries with equal
  // names keep the order in which they were added.
  std::vector<TypeDescription> Sorted() && {
    std::stable_sort(
        entries_.begin(), entries_.end(),
        [](const TypeDescription& a, const TypeDescription& b) { return a.Name < b.Name; });
    return std::move(entries_);
  }

 private:
  // What the documents say about one entity, merged but without inheritance; fields may still hold
  // the same name more than once.
  struct WorkingEntity {
    std::string base;
    std::vector<ValueField> fields;
  };
  // An entity with its inherited fields worked in. The flag tells that a base somewhere up the
  // chain is not declared, so inherited fields may be missing.
  struct Resolved {
    std::vector<ValueField> fields;
    bool unresolved = false;
  };

  // Two lookups are needed because types_ holds declared types and no builtins.
  Status CheckNewTypeName(std::string_view name) const {
    if (types_.contains(name)) return FailInvalid("duplicate type {}", name);
    if (gentypes::LookupBuiltinType(name) != nullptr) {
      return FailInvalid("builtin type collision {}", name);
    }
    return Ok();
  }

  // Adds a list or object type. The definition in types_ keeps the field names as declared, while
  // the catalogue entry and the contract get them in camelCase.
  Status AddValueType(const Declaration& declaration, std::string_view name) {
    VORN_TRY(CheckNewTypeName(name), "");
    const OptionMap& options = declaration.Options;
    auto definition = std::make_shared<gentypes::ValueDefinition>();
    if (declaration.Command == "type:list:add") {
      definition->Kind = "list";
      definition->ElementType = OptionOf(options, "element-type");
    } else {
      definition->Kind = "object";
      VORN_ASSIGN_OR_RETURN(definition->Fields,
                            gentypes::ParseValueFields(ctx_, OptionOf(options, "fields")), "");
    }
    VORN_ASSIGN_OR_RETURN(gencomm::Name type_name, TypeNameOf(name), "");
    gentypes::Type& type = types_[std::string(name)];
    type = {.Name = std::move(type_name), .Value = definition};

    TypeDescription entry{.Name = std::string(name),
                          .Kind = definition->Kind,
                          .ElementType = definition->ElementType};
    // A contract is attached only when something needs it: a body, a catalog id, or a field that
    // is nullable or has a label or help key. A plain list or object gets no extension.
    bool needs_contract =
        !OptionOf(options, "body").empty() || !OptionOf(options, "catalog-id").empty();
    for (const ValueField& field : definition->Fields) {
      if (!gentypes::IsValueName(field.Name)) return FailInvalid("invalid value field");
      ValueField copy = field;
      copy.Name = CamelCase(field.Name);
      needs_contract =
          needs_contract || field.Nullable || !field.LabelKey.empty() || !field.HelpKey.empty();
      entry.Fields.push_back(std::move(copy));
    }
    if (needs_contract) {
      const std::string_view catalog_id = OptionOf(options, "catalog-id");
      auto contract = std::make_shared<typecontract::Type>();
      // Without a catalog id the type's own name serves as its id.
      contract->ID = catalog_id.empty() ? name : catalog_id;
      contract->ModelName = name;
      contract->Kind = definition->Kind;
      contract->ElementType = definition->ElementType;
      for (const ValueField& field : entry.Fields) {
        contract->Fields.push_back({.Name = field.Name,
                                    .Type = field.Type,
                                    .LabelKey = field.LabelKey,
                                    .HelpKey = field.HelpKey,
                                    .Required = field.Required,
                                    .Nullable = field.Nullable});
      }
      // Comes after the id, kind and fields are set, since the body is read into this contract and
      // the parser gets it as it stands. It must also precede the move into the extension.
      VORN_TRY(typecontract::ParseBody(ctx_, *contract, OptionOf(options, "body")), "");
      auto extension = std::make_shared<gentypes::TypeExtension>();
      extension->Contract = std::move(contract);
      // The table and the entry share one extension. The copy has to come first, because the next
      // line moves the pointer away.
      type.Extension = extension;
      entry.Implementation = std::move(extension);
    }
    entries_.push_back(std::move(entry));
    return Ok();
  }

  // Adds an enum or simple type, whose meaning sits wholly in its contract. The entry is therefore
  // of kind "extension", and "enum" or "simple" can be read from the contract inside it.
  Status AddContractType(const Declaration& declaration, std::string_view name) {
    VORN_TRY(CheckNewTypeName(name), "");
    const OptionMap& options = declaration.Options;
    const bool is_enum = declaration.Command == "type:enum:add";
    const std::string_view catalog_id = OptionOf(options, "catalog-id");
    auto contract = std::make_shared<typecontract::Type>();
    contract->ID = catalog_id.empty() ? name : catalog_id;
    contract->ModelName = name;
    contract->Kind = is_enum ? "enum" : "simple";
    contract->Base = OptionOf(options, "base");
    // Only an enum has a values list and the one error entry that goes with it; the entry is made
    // even if no message key is given.
    if (is_enum) {
      VORN_ASSIGN_OR_RETURN(contract->Options,
                            typecontract::ParseOptions(ctx_, OptionOf(options, "values")), "");
      contract->Errors = {
          {"invalid_option", std::string(OptionOf(options, "invalid-message-key"))}};
    }
    VORN_TRY(typecontract::ParseBody(ctx_, *contract, OptionOf(options, "body")), "");
    VORN_ASSIGN_OR_RETURN(gencomm::Name type_name, TypeNameOf(name), "");
    auto extension = std::make_shared<gentypes::TypeExtension>();
    extension->Contract = std::move(contract);
    types_[std::string(name)] = {.Name = std::move(type_name), .Extension = extension};
    entries_.push_back(
        {.Name = std::string(name), .Kind = "extension", .Implementation = std::move(extension)});
    return Ok();
  }

  // Adds a type that names its own Go and TypeScript code. Those names are copied as written,
  // without a test here.
  Status AddImplementedType(const Declaration& declaration, std::string_view name) {
    const OptionMap& options = declaration.Options;
    auto extension = std::make_shared<gentypes::TypeExtension>();
    extension->GoPackage = OptionOf(options, "go-package");
    extension->GoName = OptionOf(options, "go-name");
    extension->TSModule = OptionOf(options, "ts-module");
    extension->TSName = OptionOf(options, "ts-name");
    extension->TSSchema = OptionOf(options, "ts-schema");
    extension->FieldModule = OptionOf(options, "field-module");
    extension->FieldName = OptionOf(options, "field-name");
    extension->SearchColumn = OptionOf(options, "search-column");
    extension->Initial = OptionOf(options, "initial");
    const std::string_view catalog_id = OptionOf(options, "catalog-id");
    const std::string_view base = OptionOf(options, "base");
    const std::string_view body = OptionOf(options, "body");
    const std::string_view columns = OptionOf(options, "columns");
    // Any one of base, body or catalog-id ties the type to a contract, and columns of its own are
    // then refused. Without these three, columns are read from JSON, or stay empty when the option
    // is absent.
    if (!base.empty() || !body.empty() || !catalog_id.empty()) {
      if (!columns.empty()) return FailInvalid("contract storage requires a subterminal");
      VORN_TRY(gentypes::BindImplementedContract(ctx_, name, catalog_id, base, body, *extension),
               "");
    }
    if (!columns.empty()) {
      auto read = ReadColumns(columns);
      // Handled by hand so that the error names the type whose columns could not be read.
      if (!read) return Fail(Wrapf(read.error(), "type {} columns", name));
      extension->Columns = std::move(*read);
    }
    VORN_ASSIGN_OR_RETURN(gencomm::Name type_name, TypeNameOf(name), "");
    types_[std::string(name)] = {.Name = std::move(type_name), .Extension = extension};
    entries_.push_back(
        {.Name = std::string(name), .Kind = "extension", .Implementation = std::move(extension)});
    return Ok();
  }

  // The columns JSON as Go's json.Unmarshal reads it.
  static Expected<std::vector<gentypes::TypeColumn>> ReadColumns(std::string_view text) {
    VORN_ASSIGN_OR_RETURN(const json::Value value, json::Unmarshal(text), "");
    return gentypes::TypeColumnsFromJson(value);
  }

  // Flattens the base first, by recursion, and then lays the entity's own fields over it. The name
  // has to be in entities_, since the lookup is dereferenced unchecked; both callers see to that.
  Expected<Resolved> Resolve(const std::string& name,
                             std::set<std::string, std::less<>>& in_progress) const {
    // The set holds the names on the current chain. If "a" is based on "b" and "b" on "a", the
    // third call finds "a" in it and fails. A chain that is too long gets the same error, which
    // also bounds the recursion.
    if (in_progress.contains(name) || in_progress.size() > kMaxEntityInheritance) {
      return FailInvalid("entity inheritance cycle");
    }
    in_progress.insert(name);
    const WorkingEntity& entity = entities_.find(name)->second;
    Resolved resolved;
    if (!entity.base.empty()) {
      if (!entities_.contains(entity.base)) {
        // A missing base is no failure: the entity keeps its own fields and is flagged. Entities
        // further down take the flag over with the result of their base.
        resolved.unresolved = true;
      } else {
        VORN_ASSIGN_OR_RETURN(resolved, Resolve(entity.base, in_progress), "");
      }
    }
    // Each own field replaces the field of its name in place, or comes after the last one.
    if (entity.fields.empty()) {
      // The name leaves the chain on both successful ways out; after an error the caller drops the
      // set as a whole.
      in_progress.erase(name);
      return resolved;
    }
    // Maps a field name to its index. With inherited id, name, email and own name, age, the result
    // is id, own name, email, age: "name" is replaced at index 1 and "age" is appended at index 3.
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < resolved.fields.size(); ++i) {
      position.emplace(resolved.fields[i].Name, i);
    }
    for (const ValueField& field : entity.fields) {
      // The size before the push is the index the new field will get. If the name is known,
      // emplace changes nothing and returns the older index. Names are also entered for own
      // fields, so a repeated one replaces its predecessor.
      const auto [at, added] = position.emplace(field.Name, resolved.fields.size());
      if (added) {
        resolved.fields.push_back(field);
      } else {
        resolved.fields[at->second] = field;
      }
    }
    in_progress.erase(name);
    return resolved;
  }

  const Context& ctx_;
  std::vector<TypeDescription> entries_;
  gentypes::TypeTable types_;
  std::map<std::string, WorkingEntity, std::less<>> entities_;
  std::vector<std::string> entity_order_;  // names in the order of their first declaration
};

}  // namespace

// Leaves out what is empty, so a builtin comes out with just its name and kind, and "unresolved"
// appears only when true. The implementation is the one part whose conversion can fail.
Expected<json::Value> ToJson(const TypeDescription& description) {
  json::Object out;
  if (description.Unresolved) out.push_back({"unresolved", json::Value(true)});
  out.push_back({"name", json::Value(description.Name)});
  out.push_back({"kind", json::Value(description.Kind)});
  if (!description.Fields.empty()) {
    json::Array fields;
    for (const ValueField& field : description.Fields) fields.push_back(gentypes::ToJson(field));
    out.push_back({"fields", json::Value(std::move(fields))});
  }
  if (!description.ElementType.empty()) {
    out.push_back({"element_type", json::Value(description.ElementType)});
  }
  if (description.Implementation != nullptr) {
    VORN_ASSIGN_OR_RETURN(json::Value implementation, gentypes::ToJson(*description.Implementation),
                          "");
    out.push_back({"implementation", std::move(implementation)});
  }
  return json::Value(std::move(out));
}

// Gives the entity's own properties, without relations or inherited fields and with group prefixes
// still joined by underscores; AddEntity does the camelCase step. An entity without a properties
// section gives an empty list.
Expected<std::vector<gentypes::ValueField>> EntityProperties(const Context& ctx,
                                                             const Declaration& entity) {
  const auto properties = entity.Members.find("properties");
  if (properties == entity.Members.end()) return std::vector<gentypes::ValueField>();
  return ProjectFields(ctx, properties->second, "", {}, 0);
}

Expected<std::vector<TypeDescription>> Catalogue(const Context& ctx,
                                                 std::span<const Document> documents) {
  CatalogueBuilder builder(ctx);
  builder.AddBuiltins();
  for (const Document& document : documents) {
    for (const Declaration& declaration : document.Declarations) {
      VORN_TRY(builder.AddDeclaredType(declaration), "");
    }
  }
  // Entities are not part of the type table, so the check need not wait for them, and type errors
  // are reported ahead of entity errors.
  VORN_TRY(builder.CheckTypes(), "");
  for (const Document& document : documents) {
    for (const Declaration& declaration : document.Declarations) {
      VORN_TRY(builder.AddEntity(declaration), "");
    }
  }
  VORN_TRY(builder.ResolveEntities(), "");
  builder.AddUnresolvedTargets();
  return std::move(builder).Sorted();
}

// Makes the fields available to templates under their C++ names. A new field of the record has to
// be bound here, and written in ToJson as well, to show up in both outputs.
void BindRecord(gotemplate::Binding<TypeDescription>& b) {
  using T = TypeDescription;
  b.Name("modeldocument.TypeDescription").Package("scripts/modeldocument")
      .Field("Unresolved", &T::Unresolved)
      .Field("Name", &T::Name)
      .Field("Kind", &T::Kind)
      .Field("Fields", &T::Fields)
      .Field("ElementType", &T::ElementType)
      .Field("Implementation", &T::Implementation);
}

}  // namespace vorn::modeldocument

VORN_GOTEMPLATE_RECORD(vorn::modeldocument::TypeDescription);
