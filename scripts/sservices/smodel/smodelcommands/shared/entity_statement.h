#pragma once
// The six entity statements are one shape, EntityCommand, over their operation: the same
// options (EntityArgs) and the same run, which hands the texts to the provider operation, with
// the system text's location when the provider takes one.

#include <string>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/sservices/smodel/smodelcommands/shared/provider.h"

namespace vorn::smodelcommands::shared {

/// Which provider operation an entity statement calls.
enum class EntityOperation {
  kAdd,
  kAddBase,
  kExtend,
  kExtendBase,
  kOverwrite,
  kOverwriteBase,
};

/// The eight options of the entity statements with their help texts.
terminal::OptionFields<EntityArgs> EntityArgFields();

/// Calls `operation` on `provider`: the located form when the provider is also a
/// SourceAwareProvider, else the plain one, under `ctx`. The operation's error is returned as
/// it is.
[[nodiscard]] Status RunEntityOperation(const Context& ctx, Provider& provider,
                                        EntityOperation operation, const EntityArgs& args);

/// The name and help line of the statement of `operation`.
constexpr terminal::CommandInfo EntityStatementInfo(EntityOperation operation) {
  switch (operation) {
    case EntityOperation::kAdd:
      return {.name = "entity:add", .short_desc = "Add a new entity"};
    case EntityOperation::kAddBase:
      return {.name = "entity:base:add", .short_desc = "Add a reusable base entity"};
    case EntityOperation::kExtend:
      return {.name = "entity:extended",
              .short_desc = "Create an entity by extending another entity"};
    case EntityOperation::kExtendBase:
      return {.name = "entity:base:extended",
              .short_desc = "Create a base entity by extending another base entity"};
    case EntityOperation::kOverwrite:
      return {.name = "entity:overwrite",
              .short_desc = "Create an entity by overwriting fields from another entity"};
    case EntityOperation::kOverwriteBase:
      return {.name = "entity:base:overwrite",
              .short_desc = "Create a base entity by overwriting fields from another base entity"};
  }
  return {};
}

/// The entity statement of `operation` (each statement's package names its instance): it runs
/// the operation with the decoded options; its help lists none of them, and a parsed line keeps
/// where its system text was written.
template <EntityOperation operation>
class EntityCommand final : public terminal::CommandBase<EntityCommand<operation>, EntityArgs> {
 public:
  static constexpr terminal::CommandInfo kInfo = EntityStatementInfo(operation);

  explicit EntityCommand(Provider& provider) : provider_(&provider) {}

  static terminal::OptionFields<EntityArgs> DescribeOptions() { return EntityArgFields(); }
  std::string Doc() const override { return this->DocWithoutOptions(); }
  Status Run(const Context& ctx) override {
    return RunEntityOperation(ctx, *provider_, operation, this->options());
  }

 protected:
  Status Validate() override {
    this->options().SystemSource = this->OptionSource("system");
    return Ok();
  }

 private:
  Provider* provider_;  // not owned; outlives the terminal
};

}  // namespace vorn::smodelcommands::shared
