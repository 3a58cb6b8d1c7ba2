/*
 * Turns one definition line into an application module type and hands it to the sink. Run settles
 * the type name, passes each keyed option to Handle, which fills a local definition, and then
 * checks that every map belongs to a declared role. The sink's model is read for property types
 * along the way, but the definition is submitted once, at the very end, so a line that fails
 * earlier registers nothing.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/app_module_def.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/option_fields.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/definition_maps.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/line_language.h"
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_keys.h"

namespace vorn::appmodulec {
namespace {

// The rest of `key` after `prefix`, when it begins with it.
std::optional<std::string> After(std::string_view key, std::string_view prefix) {
  // "entity:item" after "entity:" gives "item". A key equal to the prefix gives an empty string,
  // which is still a match and differs from nullopt.
  if (!key.starts_with(prefix)) return std::nullopt;
  return std::string(key.substr(prefix.size()));
}

}  // namespace

terminal::OptionFields<DefinitionOptions> DefinitionCommand::DescribeOptions() {
  using O = DefinitionOptions;
  // Keyed gets no prefixes, so options other than the two named ones are collected in `values`;
  // refusing an unknown key is left to Handle.
  return terminal::OptionFields<O>()
      .Option("Type", &O::type, "type", "application module type")
      .Option("Name", &O::name, "name", "legacy application module type")
      .Keyed({}, &O::values, nullptr, "application module definition");
}

Status DefinitionCommand::Run(const Context&) {
  const std::string_view by_type = gosem::TrimSpace(options().type);
  const std::string_view by_name = gosem::TrimSpace(options().name);
  if (by_type.empty() && by_name.empty()) {
    return FailInvalid("app:module:def requires --type (or legacy --name)");
  }
  const std::string type(by_type.empty() ? by_name : by_type);
  // Both given: a name of blanks differs from any type, a type of blanks yields to the name.
  if (!options().type.empty() && !options().name.empty() && by_name != type) {
    return FailInvalid("app:module:def --name and --type must match when both are provided");
  }
  gentypes::AppModuleDef def;
  // Both flags follow from the trimmed name alone, so no option can turn an ordinary type into a
  // dashboard or settings.
  def.Dashboard = type == "dashboard";
  def.Settings = type == "settings";
  for (const auto& [key, text] : options().values) VORN_TRY(Handle(type, key, text, def), "");
  // Checked after the loop, not in Handle, so that a map may be handled before the "entity:"
  // option that declares its role.
  for (const auto& [role, map] : def.PropertyMap) {
    if (!def.Entities.contains(role)) {
      return FailInvalid("application module {} property map references undefined entity role {}",
                         gosem::Quoted(type), gosem::Quoted(role));
    }
  }
  for (const auto& [role, map] : def.RelationMap) {
    if (!def.Entities.contains(role)) {
      return FailInvalid("application module {} relation map references undefined entity role {}",
                         gosem::Quoted(type), gosem::Quoted(role));
    }
  }
  return sink_->DefineAppModule(type, std::move(def));
}

// Picks the meaning of an option by its key. The fixed prefixes come first, so "entity:item" is
// never read as a variable of type "entity".
Status DefinitionCommand::Handle(const std::string& type, const std::string& key,
                                 const std::string& text, gentypes::AppModuleDef& def) const {
  const appdef::Model& model = sink_->AppModuleModel();
  if (const auto role = After(key, "entity:")) {
    def.Entities[*role] = {.Required = HasFlag(text, "--required")};
  } else if (const auto role = After(key, "property:map:")) {
    // Adapts the model's pointer result, null for an unknown type, to the optional that the parser
    // expects.
    const TypeLookup lookup = [&model](std::string_view name) -> std::optional<gentypes::Type> {
      if (const gentypes::Type* found = model.LookupType(name)) return *found;
      return std::nullopt;
    };
    Expected<gentypes::EntityModuleMapDef> map = ParsePropertyDef(text, {&lookup, 1});
    if (!map) {
      return Fail(Wrapf(map.error(), "application module {} property map {}", gosem::Quoted(type), gosem::Quoted(*role)));
    }
    def.PropertyMap[*role] = std::move(*map);
  } else if (const auto role = After(key, "relation:map:")) {
    Expected<gentypes::AppModuleRelationMapDef> map = ParseRelationDef(text);
    if (!map) {
      return Fail(Wrapf(map.error(), "application module {} relation map {}", gosem::Quoted(type), gosem::Quoted(*role)));
    }
    def.RelationMap[*role] = std::move(*map);
  } else if (const auto reference = After(key, "module:")) {
    // The type is kept as text and not looked up here; instances are compared with it when they
    // are added.
    def.Modules[*reference] = {.Type = Option(text, "type"),
                               .Required = HasFlag(text, "--required")};
  } else if (const auto variable = moduleaddc::PropertyVariableKey(key)) {
    // "web_title:headline" splits into the type "web_title" and the name "headline".
    const auto& [type_part, name] = *variable;
    const gentypes::Type* var_type = model.LookupType(type_part);
    if (var_type == nullptr) {
      return FailInvalid("unknown application module property type {}", gosem::Quoted(type_part));
    }
    // Two different keys can share a name, as "web_title:x" and "email:x" do, and both would claim
    // the option --x of an instance.
    if (def.PropertyVars.contains(name)) {
      return FailInvalid("property variable {} is defined more than once", gosem::Quoted(name));
    }
    // "default --value=Shop" gives the default "Shop"; HasDefault is kept apart because Default
    // alone cannot tell an empty default from none.
    gentypes::EntityModuleVarDef var{
        .Type = *var_type, .Default = Option(text, "value"), .HasDefault = HasDefault(text)};
    var.EntityModuleVarFlags.Required = HasFlag(text, "--required");
    def.PropertyVars[name] = std::move(var);
  } else {
    return FailInvalid("unsupported application module definition {}", gosem::Quoted(key));
  }
  return Ok();
}

}  // namespace vorn::appmodulec
