#pragma once
// entity:module:def: declares an entity module type, the slots every use of it fills: property
// and relation lists, property and relation maps, typed variables, module collections, query
// slots, the owner relation and whether uses may carry nested CRUD children. Each slot is an
// option whose key holds a colon; its text is a small block of `def` and `default` lines.
//
//   entity:module:def --type=crud --property:list:list= --query:for= --children=
//   entity:module:def --type=summary --property:map:card="def --name=title --type=web_title"

#include <optional>
#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::smodelcommands::moduledefc {

/// Where a finished definition goes (the model provider).
class Sink {
 public:
  virtual ~Sink();
  /// Stores `def` under the trimmed `name`; refuses a blank or already defined name and a
  /// collection that lists an undefined module type.
  [[nodiscard]] virtual Status DefineEntityModule(std::string_view name,
                                                  gentypes::EntityModuleDef def) = 0;
};

/// A sink that also resolves type names (the model's own types first); without it types are
/// looked up among the built-in generation types.
class TypeSource {
 public:
  virtual ~TypeSource();
  virtual std::optional<gentypes::Type> LookupType(std::string_view name) = 0;
};

/// The decoded options of a line.
struct Options {
  std::string name;
  std::string type;
  std::string children;
  /// The keyed slots by key; "children" too when the line writes that option, even empty.
  terminal::KeyedValues values;
};

/// The statement. Its options are "type", "name" (legacy form of "type"), "children", and every key
/// of the line that holds a colon (keyed). Its help lists none of them. Errors of Run, in order:
/// "entity: module:def requires --type (or legacy --name)", "entity:module:def --name and --type
/// must match when both are provided", then per key (in no fixed order) "property list %q: %w",
/// "relation list %q: %w", "module collection %q: %w", "module collection %q requires --types",
/// "unknown module query contract %q", "query %q: %w", "owner relation: %w", "property variable %q
/// is reserved", "unknown module property type %q", "property %s:%s: %w", "property variable %q is
/// defined more than once", "property map %q: %w", "relation map %q: %w"; the blocks' own errors
/// are "def requires --name", "field %q is defined more than once", "field %q has unknown property
/// type %q", "--types cannot contain an empty module type" and "module type %q is listed more than
/// once". Then the sink's error.
class Command final : public terminal::CommandBase<Command, Options> {
 public:
  // Words after the options are left alone, not refused.
  static constexpr terminal::CommandInfo kInfo{.name = "entity:module:def",
                                               .short_desc = "Define a reusable entity module",
                                               .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<Options> DescribeOptions();

  explicit Command(Sink& sink) : sink_(&sink) {}

  std::string Doc() const override { return DocWithoutOptions(); }
  [[nodiscard]] Status Run(const Context& ctx) override;

 protected:
  Status BeforeDecode(terminal::ArgDecoder& decoder,
                      const terminal::WrittenOptions& written) override;
  Status Validate() override;

 private:
  Status Handle(const Context& ctx, const std::string& key, const std::string& text,
                gentypes::EntityModuleDef& def);

  Sink* sink_;  // not owned; outlives the terminal
  bool children_written_ = false;
};

}  // namespace vorn::smodelcommands::moduledefc
