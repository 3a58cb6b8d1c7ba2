/*
 * Turns one app:module:add line into an application module instance. BeforeDecode first declares
 * the options that depend on the line's type, the decoder then fills AddOptions, and Run passes
 * them to an InstanceBuilder. The builder branches by type into a settings form, a dashboard or
 * the general binding of entities, maps, references and variables, and hands the instance to the
 * Sink only after every step has succeeded. ResolveProperties and ResolveRelations combine a
 * definition's defaults with the mapping text that ExplicitMap reads. Their messages name only the
 * field; the builder wraps them with the module and role.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/app_module_add.h"

#include <array>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/option_fields.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/dashboard.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/find_entity.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/line_language.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/settings_form.h"
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_value.h"

namespace vorn::appmodulec {
namespace {

constexpr std::string_view kEntityPrefix = "entity:";
constexpr std::string_view kPropertyMapPrefix = "property:map:";
constexpr std::string_view kRelationMapPrefix = "relation:map:";
constexpr std::string_view kModulePrefix = "module:";
// The prefixes DescribeOptions accepts as keyed options. CheckKeys must know each of them too: one
// added here alone would fall through to its last branch and be reported as an undefined property.
constexpr std::array<std::string_view, 4> kMappingPrefixes = {kEntityPrefix, kPropertyMapPrefix,
                                                              kRelationMapPrefix, kModulePrefix};

// An entity's Properties and Relations are searched by inner name, so a written or default name
// has to pass through here first. NameFromUnderscore raises for a name that does not start with a
// letter.
std::string Inner(std::string_view name) { return gencomm::NameFromUnderscore(name).InnerName; }

// The rest of `key` after `prefix`, or nullopt when the prefix is absent. For the prefix entity:
// the key entity:buyer gives buyer, and the bare key entity: gives an empty string, which still
// counts as a match.
std::optional<std::string> After(std::string_view key, std::string_view prefix) {
  if (!key.starts_with(prefix)) return std::nullopt;
  return std::string(key.substr(prefix.size()));
}

// Builds and hands over one instance from the decoded options of a line.
class InstanceBuilder {
 public:
  // Keeps a pointer and a reference, so the sink and the options must outlive the builder.
  InstanceBuilder(Sink& sink, const AddOptions& options) : sink_(&sink), o_(options) {}

  // Checks name and type, finds the type's definition and fills a local instance. Any failure
  // returns before the sink is given anything, so a bad line adds no half-built module.
  [[nodiscard]] Status Run(const Context& ctx) {
    const std::string name(gosem::TrimSpace(o_.name));
    if (name.empty()) return FailInvalid("app:module:add requires --name");
    const std::string type(gosem::TrimSpace(o_.type));
    if (type.empty()) return FailInvalid("app:module:add requires --type");
    const appdef::Model& model = sink_->AppModuleModel();
    const auto found = model.AppModuleDefs.find(type);
    if (found == model.AppModuleDefs.end()) {
      return FailInvalid("application module type {} is not defined", gosem::Quoted(type));
    }
    // Refers into the sink's model, as do the lookups in the steps below; the model is therefore
    // only read until the final AddAppModule.
    const gentypes::AppModuleDef& def = found->second;
    gentypes::AppModule instance{.Name = gencomm::NameFromUnderscore(name), .Type = type};
    // These two type names select a builder, but the definition must also carry the matching part,
    // which each builder checks for itself.
    if (type == "settings") {
      VORN_TRY(BuildSettings(model, def, name, type, instance), "");
    } else if (type == "dashboard") {
      VORN_TRY(BuildDashboard(ctx, model, def, name, type, instance), "");
    } else {
      VORN_TRY(Bind(model, def, name, type, instance), "");
    }
    return sink_->AddAppModule(name, std::move(instance));
  }

 private:
  // An option that was not written and one written empty both give an empty string, so callers
  // treat them alike. BeforeDecode also leaves empty entries here for variables the line does not
  // mention.
  std::string Value(const std::string& key) const {
    const auto it = o_.values.find(key);
    return it == o_.values.end() ? std::string() : it->second;
  }

  Status BuildSettings(const appdef::Model& model, const gentypes::AppModuleDef& def,
                       const std::string& name, const std::string& type,
                       gentypes::AppModule& instance) const {
    if (!def.Settings) {
      return FailInvalid("application module type {} is not configured as settings",
                         gosem::Quoted(type));
    }
    // Properties and relations are parsed together into one Structure, which becomes the form's
    // field set.
    Expected<gentypes::Structure> form = ParseSettingsForm(model, o_.properties, o_.relations);
    if (!form) return Fail(Wrapf(form.error(), "application module {} settings", gosem::Quoted(name)));
    instance.Settings = gentypes::SettingsForm{.Fields = std::move(*form)};
    return Ok();
  }

  // Parses the three dashboard options, then makes sure that no other dashboard instance has the
  // same route.
  Status BuildDashboard(const Context& ctx, const appdef::Model& model,
                        const gentypes::AppModuleDef& def, const std::string& name,
                        const std::string& type, gentypes::AppModule& instance) const {
    if (!def.Dashboard) {
      return FailInvalid("application module type {} is not configured as a dashboard",
                         gosem::Quoted(type));
    }
    Expected<gentypes::Dashboard> dashboard =
        ParseDashboard(ctx, model, o_.route, o_.navigation, o_.home);
    if (!dashboard) {
      return Fail(Wrapf(dashboard.error(), "application module {} dashboard", gosem::Quoted(name)));
    }
    for (const auto& [other_name, other] : model.AppModules) {
      // An instance of the same name is skipped, so a module does not clash with its own earlier
      // route. The routes compared are the parsed ones, and other.Dashboard is tested before it is
      // dereferenced. With /admin held by office, a new module backstage on /admin fails and the
      // message names office.
      if (other_name != name && other.Type == "dashboard" && other.Dashboard &&
          other.Dashboard->Route == dashboard->Route) {
        return FailInvalid("dashboard route {} is already used by application module {}",
                           gosem::Quoted(dashboard->Route), gosem::Quoted(other_name));
      }
    }
    instance.Dashboard = std::move(*dashboard);
    return Ok();
  }

  // Steps 6 to 13 of an instance of any other type.
  Status Bind(const appdef::Model& model, const gentypes::AppModuleDef& def,
              const std::string& name, const std::string& type,
              gentypes::AppModule& instance) const {
    // Done first so that a misspelt role is reported as such: entity:byer gives "does not define
    // entity role" instead of a complaint that the required role buyer is missing.
    VORN_TRY(CheckKeys(def, name), "");
    // Walks the definition's roles, not the written ones, so that a required role the line omits
    // is noticed. An optional role left blank gets no entry in instance.Entities, and the later
    // steps read that absence as unbound.
    for (const auto& [role, entry] : def.Entities) {
      const std::string text(gosem::TrimSpace(Value(std::string(kEntityPrefix) + role)));
      if (text.empty()) {
        if (entry.Required) {
          return FailInvalid("application module {} requires entity role {}", gosem::Quoted(name),
                             gosem::Quoted(role));
        }
        continue;
      }
      const gentypes::Structure* entity = FindEntity(model.Entities, text);
      if (entity == nullptr) {
        return FailInvalid("application module {} entity role {} references missing entity {}",
                           gosem::Quoted(name), gosem::Quoted(role), gosem::Quoted(text));
      }
      // Stores a copy, so the instance keeps the entity as it stands in the model at this line.
      instance.Entities[role] = *entity;
    }
    for (const auto& [role, map] : def.PropertyMap) {
      const auto bound = instance.Entities.find(role);
      // A map belongs to a role's entity. Without a bound entity there is nothing to resolve
      // against, so even the map's required fields are not demanded.
      if (bound == instance.Entities.end()) continue;
      auto resolved = ResolveProperties(Value(std::string(kPropertyMapPrefix) + role), map.Field,
                                        map.Extendable, bound->second);
      if (!resolved) {
        return Fail(Wrapf(resolved.error(), "application module {} property map {}",
                          gosem::Quoted(name), gosem::Quoted(role)));
      }
      instance.PropertyMap[role] = std::move(*resolved);
    }
    // Has to come before the relation maps: RolesInScope reads instance.Modules, and a relation
    // may have to target a role that only a referenced module binds.
    VORN_TRY(BindReferences(model, def, name, instance), "");
    const gentypes::TextMap<gentypes::Structure> scope = RolesInScope(model, instance);
    for (const auto& [role, map] : def.RelationMap) {
      const auto bound = instance.Entities.find(role);
      if (bound == instance.Entities.end()) continue;
      auto resolved = ResolveRelations(scope, Value(std::string(kRelationMapPrefix) + role),
                                       map.Field, bound->second);
      if (!resolved) {
        return Fail(Wrapf(resolved.error(), "application module {} relation map {}",
                          gosem::Quoted(name), gosem::Quoted(role)));
      }
      instance.RelationMap[role] = std::move(*resolved);
    }
    VORN_TRY(BindVariables(def, name, instance), "");
    // The shop check reads the entity, property map and relation map of the fulfillment role, so
    // it runs after all of them are filled. It applies only when the definition makes that role
    // required.
    if (type == "shop") {
      const auto fulfillment = def.Entities.find("fulfillment");
      if (fulfillment != def.Entities.end() && fulfillment->second.Required) {
        VORN_TRY(ValidateFulfillmentUniqueConstraint(instance), "");
      }
    }
    return Ok();
  }

  // Rejects a key the definition does not know. No prefix is the beginning of another, so the
  // order of the tests does not matter, and a key with none of them is taken as a variable name.
  Status CheckKeys(const gentypes::AppModuleDef& def, const std::string& name) const {
    for (const auto& [key, text] : o_.values) {
      if (const auto role = After(key, kEntityPrefix)) {
        if (!def.Entities.contains(*role)) {
          return FailInvalid("application module {} does not define entity role {}",
                             gosem::Quoted(name), gosem::Quoted(*role));
        }
      } else if (const auto role = After(key, kPropertyMapPrefix)) {
        if (!def.PropertyMap.contains(*role)) {
          return FailInvalid("application module {} does not define property map {}",
                             gosem::Quoted(name), gosem::Quoted(*role));
        }
      } else if (const auto role = After(key, kRelationMapPrefix)) {
        if (!def.RelationMap.contains(*role)) {
          return FailInvalid("application module {} does not define relation map {}",
                             gosem::Quoted(name), gosem::Quoted(*role));
        }
      } else if (const auto reference = After(key, kModulePrefix)) {
        if (!def.Modules.contains(*reference)) {
          return FailInvalid("application module {} does not define module reference {}",
                             gosem::Quoted(name), gosem::Quoted(*reference));
        }
      } else if (!def.PropertyVars.contains(key)) {
        return FailInvalid("application module {} does not define property {}", gosem::Quoted(name),
                           gosem::Quoted(key));
      }
    }
    return Ok();
  }

  // Resolves each reference to an instance already in the model, so the line of a referenced
  // module has to come before the line that refers to it.
  Status BindReferences(const appdef::Model& model, const gentypes::AppModuleDef& def,
                        const std::string& name, gentypes::AppModule& instance) const {
    for (const auto& [reference, entry] : def.Modules) {
      const std::string text(gosem::TrimSpace(Value(std::string(kModulePrefix) + reference)));
      if (text.empty()) {
        if (entry.Required) {
          return FailInvalid("application module {} requires module reference {}",
                             gosem::Quoted(name), gosem::Quoted(reference));
        }
        continue;
      }
      const auto target = model.AppModules.find(text);
      if (target == model.AppModules.end()) {
        return FailInvalid("application module {} module reference {} points to missing module {}",
                           gosem::Quoted(name), gosem::Quoted(reference), gosem::Quoted(text));
      }
      // A reference is typed: if the definition asks for a shop, naming an existing instance of
      // another type fails and both types are reported.
      if (target->second.Type != entry.Type) {
        return FailInvalid("application module {} module reference {} requires type {}, got {}",
                           gosem::Quoted(name), gosem::Quoted(reference), gosem::Quoted(entry.Type),
                           gosem::Quoted(target->second.Type));
      }
      // Only the name is stored, not the module; RolesInScope looks the instance up again through
      // it.
      instance.Modules[reference] = text;
    }
    return Ok();
  }

  // The instance's own roles, then those of the referenced instances, in byte order of the
  // reference names; the first binding of a role wins.
  static gentypes::TextMap<gentypes::Structure> RolesInScope(const appdef::Model& model,
                                                             const gentypes::AppModule& instance) {
    gentypes::TextMap<gentypes::Structure> scope = instance.Entities;
    // Goes one level deep: the roles of a referenced instance count, those of the modules it
    // refers to in turn do not.
    for (const auto& [reference, target_name] : instance.Modules) {
      const auto target = model.AppModules.find(target_name);
      if (target == model.AppModules.end()) continue;
      // emplace leaves an existing key alone, which is what makes the first binding win. If the
      // instance binds customer to client and a referenced module binds it to user, customer stays
      // client; assignment would let the last one through.
      for (const auto& [role, entity] : target->second.Entities) scope.emplace(role, entity);
    }
    return scope;
  }

  // Gives each variable of the definition its typed value, from the line or else from the default.
  Status BindVariables(const gentypes::AppModuleDef& def, const std::string& name,
                       gentypes::AppModule& instance) const {
    for (const auto& [variable, var] : def.PropertyVars) {
      std::string text = Value(variable);
      // The default also replaces a value written empty, and it meets the Required test below: a
      // required variable with default 10 and no option on the line becomes 10. Defaults go
      // through the same parsing as written values.
      if (text.empty() && var.HasDefault) text = var.Default;
      if (text.empty()) {
        if (var.EntityModuleVarFlags.Required) {
          return FailInvalid("application module {} requires property {}", gosem::Quoted(name),
                             gosem::Quoted(variable));
        }
        continue;
      }
      Expected<std::string> value = moduleaddc::ParseModuleValue(var.Type.Name.SnakeCase, text);
      if (!value) {
        return Fail(Wrapf(value.error(), "application module {} property {}", gosem::Quoted(name),
                          gosem::Quoted(variable)));
      }
      // The type is stored beside the parsed text, so the value can be interpreted without going
      // back to the definition.
      instance.Property[variable] = gentypes::EntityModuleValue{.Type = var.Type,
                                                                .Value = std::move(*value)};
    }
    return Ok();
  }

  Sink* sink_;
  const AddOptions& o_;
};

}  // namespace

// Only the options that do not depend on the type are listed here, as this function is static and
// has no model to consult. A mapping such as entity:buyer lands in `values` under its full key,
// prefix included.
terminal::OptionFields<AddOptions> AddCommand::DescribeOptions() {
  return terminal::OptionFields<AddOptions>()
      .Option("Name", &AddOptions::name, "name", "application module name")
      .Option("Type", &AddOptions::type, "type", "application module type")
      .Keyed(kMappingPrefixes, &AddOptions::values, nullptr, "application module mapping");
}

// The options of the line's type: those of dashboards and settings, one per variable.
Status AddCommand::BeforeDecode(terminal::ArgDecoder& decoder,
                                const terminal::WrittenOptions& written) {
  AddOptions& o = options();
  // Seeded with the plain options of DescribeOptions; a new one there has to be added here as
  // well, or a variable could take its name unnoticed.
  std::set<std::string, std::less<>> declared = {"name", "type"};
  // Decoding has not happened yet, so options().type is still unset and the type is read from the
  // options as written.
  const std::string type(written.ValueOf("type"));
  if (type == "dashboard") {
    decoder.StringVar(&o.route, {"route"}, "", "dashboard SPA route");
    decoder.StringVar(&o.navigation, {"navigation"}, "", "dashboard navigation");
    decoder.StringVar(&o.home, {"home"}, "", "dashboard sections");
    declared.insert({"route", "navigation", "home"});
  } else if (type == "settings") {
    decoder.StringVar(&o.properties, {"properties"}, "", "settings form properties");
    decoder.StringVar(&o.relations, {"relations"}, "", "settings form relations");
    declared.insert({"properties", "relations"});
  }
  const appdef::Model& model = sink_->AppModuleModel();
  // A type without a definition declares no variables and is not an error at this point;
  // InstanceBuilder::Run reports it.
  if (const auto def = model.AppModuleDefs.find(type); def != model.AppModuleDefs.end()) {
    for (const auto& [variable, var] : def->second.PropertyVars) {
      const std::string_view word = variable;
      // The decoder knows an option once; a variable may not take a name already declared.
      const std::string option = terminal::ArgDecoder::OptionName(terminal::Words(&word, 1));
      // Each accepted name joins the set, so two variables that share an option name clash as
      // well. A variable named like the route option clashes in a dashboard type but not in a
      // shop, where route was never declared.
      if (!declared.insert(option).second) {
        return FailInvalid("application module type {} variable {} clashes with option --{}",
                           gosem::Quoted(type), gosem::Quoted(variable), option);
      }
      // The decoder writes through this address later, so the entry must stay in place while
      // others are added. The key is the variable's own name, not its option name, because
      // BindVariables looks it up that way.
      decoder.StringVar(&o.values[variable], terminal::Words(&word, 1), "",
                        "application module value");
    }
  }
  return Ok();
}

// The builder lives only for this call, well within the lifetime of the options it refers to.
Status AddCommand::Run(const Context& ctx) { return InstanceBuilder(*sink_, options()).Run(ctx); }

// Reads `def` and `add` lines into two separate sets of field-to-target names. For example, def
// --name=title --to=label followed by add --name=color maps title to label and adds color with the
// target color.
Expected<ExplicitMapping> ExplicitMap(std::string_view text, bool added_allowed) {
  ExplicitMapping mapping;
  for (const std::string_view line : Lines(text)) {
    // front() needs at least one word, so this relies on Lines giving no blank line.
    const std::string_view keyword = gosem::Fields(line).front();
    const std::string name = Option(line, "name");
    if (name.empty()) return FailInvalid("{} requires --name", keyword);
    std::string target = Option(line, "to");
    // Leaving out --to means the entity's member has the same name as the field.
    if (target.empty()) target = name;
    if (keyword == "add") {
      if (!added_allowed) return FailInvalid("does not allow added fields");
      // Adding a field twice is an error, whereas a repeated `def` below simply replaces the
      // earlier target.
      if (mapping.added.contains(name)) {
        return FailInvalid("added field {} is defined more than once", gosem::Quoted(name));
      }
      mapping.added.emplace(name, std::move(target));
    } else if (keyword == "def") {
      mapping.mapped[name] = std::move(target);
    } else {
      return FailInvalid("expected def or add, got {}", gosem::Quoted(keyword));
    }
  }
  return mapping;
}

// The mapped target of `field`, else its default, else its own name.
static std::string TargetOf(const FieldTargets& mapped, const std::string& field,
                            const std::string& default_name) {
  if (const auto it = mapped.find(field); it != mapped.end()) return it->second;
  return default_name.empty() ? field : default_name;
}

// Maps each field of the definition to a property of `entity`, then applies the added fields. The
// result is keyed by the module's field name: a field title with the default target name puts the
// entity's property name under title when the text says nothing else.
Expected<gentypes::TextMap<gentypes::Property>> ResolveProperties(
    std::string_view text, const gentypes::TextMap<gentypes::RowEntityModuleMapDef>& fields,
    bool extendable, const gentypes::Structure& entity) {
  VORN_ASSIGN_OR_RETURN(const ExplicitMapping mapping, ExplicitMap(text, extendable), "");
  gentypes::TextMap<gentypes::Property> out;
  for (const auto& [field, def] : fields) {
    const std::string target = TargetOf(mapping.mapped, field, def.DefaultPropertyName);
    const auto found = entity.Properties.find(Inner(target));
    // A required field must find its property; an optional one without a match is left out of the
    // result, so callers cannot count on every defined field being present.
    if (found == entity.Properties.end()) {
      if (def.Required) {
        return FailInvalid("required field {} references missing property {}", gosem::Quoted(field),
                           gosem::Quoted(target));
      }
      continue;
    }
    // A definition without a type name accepts a property of any type.
    if (!def.Type.Name.InnerName.empty() && !(found->second.Type == def.Type)) {
      return FailInvalid("field {} requires property type {}, got {} for property {}",
                         gosem::Quoted(field), gosem::Quoted(def.Type.Name.SnakeCase),
                         gosem::Quoted(found->second.Type.Name.SnakeCase), gosem::Quoted(target));
    }
    out[field] = found->second;
  }
  // Runs after the loop over the definition, so a missing required property is reported ahead of
  // an unknown field name.
  for (const auto& [field, target] : mapping.mapped) {
    if (!fields.contains(field)) {
      return FailInvalid("does not define field {}", gosem::Quoted(field));
    }
  }
  // This set is empty unless the map is extendable, because ExplicitMap has already refused `add`
  // otherwise. An added field may not shadow a defined one, and its property must exist, but its
  // type is not restricted.
  for (const auto& [field, target] : mapping.added) {
    if (fields.contains(field)) {
      return FailInvalid("added field {} is already defined", gosem::Quoted(field));
    }
    const auto found = entity.Properties.find(Inner(target));
    if (found == entity.Properties.end()) {
      return FailInvalid("added field {} references missing property {}", gosem::Quoted(field),
                         gosem::Quoted(target));
    }
    out[field] = found->second;
  }
  return out;
}

// Does for relations what ResolveProperties does for properties, with no added fields. A relation
// can also be tied to an entity role, which is looked up in `scope`: the roles of the instance and
// of the modules it references.
Expected<gentypes::TextMap<gentypes::Relation>> ResolveRelations(
    const gentypes::TextMap<gentypes::Structure>& scope, std::string_view text,
    const gentypes::TextMap<gentypes::AppModuleRelationFieldDef>& fields,
    const gentypes::Structure& entity) {
  VORN_ASSIGN_OR_RETURN(const ExplicitMapping mapping, ExplicitMap(text, false), "");
  gentypes::TextMap<gentypes::Relation> out;
  for (const auto& [field, def] : fields) {
    const std::string target = TargetOf(mapping.mapped, field, def.DefaultRelationName);
    const auto found = entity.Relations.find(Inner(target));
    if (found == entity.Relations.end()) {
      if (def.Required) {
        return FailInvalid("required field {} references missing relation {}", gosem::Quoted(field),
                           gosem::Quoted(target));
      }
      continue;
    }
    if (!def.TargetEntityRole.empty()) {
      const auto role = scope.find(def.TargetEntityRole);
      // Reached only when the entity has the relation, so even an optional field fails here if the
      // role it must point to is bound nowhere in scope.
      if (role == scope.end()) {
        return FailInvalid("relation {} requires unresolved entity role {}", gosem::Quoted(field),
                           gosem::Quoted(def.TargetEntityRole));
      }
      const gentypes::Structure* to = found->second.To.get();
      // A relation without a target gives an empty inner name, which then fails the comparison
      // like a wrong target. Names are compared because To and the entity in scope are separate
      // copies, whose addresses tell nothing.
      const std::string to_inner = to ? to->Name.InnerName : std::string();
      if (to_inner != role->second.Name.InnerName) {
        return FailInvalid("relation {} must target entity role {} ({}), got {}",
                           gosem::Quoted(field), gosem::Quoted(def.TargetEntityRole),
                           role->second.Name.SnakeCase, to ? to->Name.SnakeCase : std::string());
      }
    }
    out[field] = found->second;
  }
  return out;
}

// Checks that the fulfillment entity has a unique constraint over the members mapped to order and
// type. It reads the maps of a fully bound instance; `order` and `kind` point into them, so the
// instance must not change meanwhile.
Status ValidateFulfillmentUniqueConstraint(const gentypes::AppModule& instance) {
  const std::string& name = instance.Name.SnakeCase;
  const auto entity = instance.Entities.find("fulfillment");
  if (entity == instance.Entities.end()) {
    return FailInvalid("application module {} requires fulfillment entity mapping",
                       gosem::Quoted(name));
  }
  const std::string& entity_name = entity->second.Name.SnakeCase;
  const gentypes::Relation* order = nullptr;
  if (const auto map = instance.RelationMap.find("fulfillment");
      map != instance.RelationMap.end()) {
    if (const auto it = map->second.find("order"); it != map->second.end()) order = &it->second;
  }
  // The field can be absent even after a successful resolve, as optional fields without a match
  // are left out of the map.
  if (order == nullptr) {
    return FailInvalid(
        "application module {} fulfillment entity {} requires order relation mapping",
        gosem::Quoted(name), gosem::Quoted(entity_name));
  }
  const gentypes::Property* kind = nullptr;
  if (const auto map = instance.PropertyMap.find("fulfillment");
      map != instance.PropertyMap.end()) {
    if (const auto it = map->second.find("type"); it != map->second.end()) kind = &it->second;
  }
  if (kind == nullptr) {
    return FailInvalid("application module {} fulfillment entity {} requires type property mapping",
                       gosem::Quoted(name), gosem::Quoted(entity_name));
  }
  // Uses the entity's own names, not the field names. If order is mapped to a relation purchase
  // and type to a property kind, the constraint needed, and the one the message asks for, is
  // purchase,kind. IsRelation tells a relation from a property.
  const gentypes::UniqueConstraintField wanted[] = {{.Name = order->Name, .IsRelation = true},
                                                    {.Name = kind->Name, .IsRelation = false}};
  if (!entity->second.HasUniqueConstraint(wanted)) {
    return FailInvalid(
        "application module {} fulfillment entity {} must declare unique:add "
        "--fields={},{}",
        gosem::Quoted(name), gosem::Quoted(entity_name), order->Name.SnakeCase,
        kind->Name.SnakeCase);
  }
  return Ok();
}

}  // namespace vorn::appmodulec
