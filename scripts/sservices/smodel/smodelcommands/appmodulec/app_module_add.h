#pragma once
// app:module:add: one instance of an application module type. It binds the type's entity roles
// to entities, resolves the type's property and relation fields on them (by default names or
// by explicit mapping lines), reads the type's variables and links other instances; instances
// of "settings" carry a settings form and those of "dashboard" a dashboard instead.
//
//   app:module:add --name=store --type=shop --entity:product=item --property:map:product=<<END
//   def --name=title --to=headline
//   END

#include <map>
#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/sink.h"

namespace vorn::appmodulec {

/// The decoded options of a line.
struct AddOptions {
  std::string name;
  std::string type;
  std::string route;       // dashboard
  std::string navigation;  // dashboard
  std::string home;        // dashboard
  std::string properties;  // settings
  std::string relations;   // settings
  /// The type's variables and the keyed mappings, by option word.
  terminal::KeyedValues values;
};

/// The statement. Options: "name", "type", for "dashboard" "route", "navigation" and "home",
/// for "settings" "properties" and "relations", one per variable of the type, and every key
/// beginning with "entity:", "property:map:", "relation:map:" or "module:". A variable named
/// like another option of the line fails at parsing with "application module type %q variable
/// %q clashes with option --%s". Errors of Run are those of its steps, wrapped with the
/// instance and the map, variable, settings or dashboard concerned; nothing reaches the sink
/// unless every check passed. Its help lists none of the options.
class AddCommand final : public terminal::CommandBase<AddCommand, AddOptions> {
 public:
  // Words after the options are left alone, not refused.
  static constexpr terminal::CommandInfo kInfo{.name = "app:module:add",
                                               .short_desc = "Add an application module",
                                               .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<AddOptions> DescribeOptions();

  explicit AddCommand(Sink& sink) : sink_(&sink) {}

  std::string Doc() const override { return DocWithoutOptions(); }
  [[nodiscard]] Status Run(const Context& ctx) override;

 protected:
  Status BeforeDecode(terminal::ArgDecoder& decoder,
                      const terminal::WrittenOptions& written) override;

 private:
  Sink* sink_;  // not owned; outlives the terminal
};

/// Field name to the name of the entity member it maps to.
using FieldTargets = std::map<std::string, std::string, std::less<>>;

/// The mapping lines of one role.
struct ExplicitMapping {
  /// "def" lines: fields of the type's map; a later line replaces an earlier one.
  FieldTargets mapped;
  /// "add" lines: fields the instance adds.
  FieldTargets added;
};

/// Reads mapping lines ("def" or "add" with --name and an optional --to, which defaults to the
/// name). Errors: "%s requires --name" (the keyword), "expected def or add, got %q", "does not
/// allow added fields" (an "add" line when `added_allowed` is false), "added field %q is
/// defined more than once".
[[nodiscard]] Expected<ExplicitMapping> ExplicitMap(std::string_view text, bool added_allowed);

/// The properties of `entity` that the fields of a property map resolve to (mapped target,
/// else the field's default, else its name; looked up by inner name). Errors: those of
/// ExplicitMap, "field %q requires property type %q, got %q for property %q", "required field
/// %q references missing property %q", "does not define field %q", "added field %q is already
/// defined", "added field %q references missing property %q".
[[nodiscard]] Expected<gentypes::TextMap<gentypes::Property>> ResolveProperties(
    std::string_view text, const gentypes::TextMap<gentypes::RowEntityModuleMapDef>& fields,
    bool extendable, const gentypes::Structure& entity);

/// The relations of `entity` that the fields of a relation map resolve to; a field with a
/// target role needs the role in `scope` and a relation to that role's entity. Mapped names
/// that are no field are ignored. Errors: those of ExplicitMap (no added fields), "relation %q
/// requires unresolved entity role %q", "relation %q must target entity role %q (%s), got %s",
/// "required field %q references missing relation %q".
[[nodiscard]] Expected<gentypes::TextMap<gentypes::Relation>> ResolveRelations(
    const gentypes::TextMap<gentypes::Structure>& scope, std::string_view text,
    const gentypes::TextMap<gentypes::AppModuleRelationFieldDef>& fields,
    const gentypes::Structure& entity);

/// The rule of shops that require a fulfilment role: the fulfilment entity is unique by its
/// order relation and its type property. Errors: "application module %q requires fulfillment
/// entity mapping", "application module %q fulfillment entity %q requires order relation
/// mapping", "... requires type property mapping", "application module %q fulfillment entity
/// %q must declare unique:add --fields=%s,%s".
[[nodiscard]] Status ValidateFulfillmentUniqueConstraint(const gentypes::AppModule& instance);

}  // namespace vorn::appmodulec
