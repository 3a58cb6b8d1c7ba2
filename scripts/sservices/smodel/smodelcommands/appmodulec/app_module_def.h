#pragma once
// app:module:def: declares an application module type: the entity roles it binds, the fields
// it expects of each role's entity (property and relation maps), its typed variables and the
// other instances it depends on. Each is an option whose key holds a colon.
//
//   app:module:def --type=shop --entity:product="--required" --property:map:product=<<END
//   def --name=title --type=web_title --required
//   END

#include <string>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/sink.h"

namespace vorn::appmodulec {

/// The decoded options of a line.
struct DefinitionOptions {
  std::string type;
  std::string name;
  terminal::KeyedValues values;  // the keyed definitions by key
};

/// The statement. Its options are "type", "name" (legacy form of "type") and every key of the line
/// that holds a colon (keyed); its help lists none of them. Errors of Run: "app:module:def requires
/// --type (or legacy --name)", "app:module:def --name and --type must match when both are
/// provided"; per key (in no fixed order) "application module %q property map %q: %w", "application
/// module %q relation map %q: %w", "unsupported application module definition %q", "unknown
/// application module property type %q", "property variable %q is defined more than once"; then
/// "application module %q property map references undefined entity role %q" and the same for
/// relation maps; then the sink's error.
class DefinitionCommand final
    : public terminal::CommandBase<DefinitionCommand, DefinitionOptions> {
 public:
  // Words after the options are left alone, not refused.
  static constexpr terminal::CommandInfo kInfo{
      .name = "app:module:def",
      .short_desc = "Define a reusable application module",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<DefinitionOptions> DescribeOptions();

  explicit DefinitionCommand(Sink& sink) : sink_(&sink) {}

  std::string Doc() const override { return DocWithoutOptions(); }
  [[nodiscard]] Status Run(const Context& ctx) override;

 private:
  [[nodiscard]] Status Handle(const std::string& type, const std::string& key,
                              const std::string& text, gentypes::AppModuleDef& def) const;

  Sink* sink_;  // not owned; outlives the terminal
};

}  // namespace vorn::appmodulec
