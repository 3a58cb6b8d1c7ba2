#pragma once
// The six entity statements share their options (EntityArgs) and their run: the statement
// hands its texts to the provider operation of its kind, with the system text's location when
// the provider takes one.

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

/// The base of one entity statement type `Derived` (kInfo and kOperation): its help lists no
/// options, and a parsed line keeps where its system text was written.
template <class Derived>
class EntityCommand : public terminal::CommandBase<Derived, EntityArgs> {
 public:
  explicit EntityCommand(Provider& provider) : provider_(&provider) {}

  static terminal::OptionFields<EntityArgs> DescribeOptions() { return EntityArgFields(); }
  std::string Doc() const override {
    return terminal::GenerateDoc(terminal::DocRecord{}, Derived::kInfo.name,
                                 Derived::kInfo.short_desc);
  }
  Status Run(const Context& ctx) override {
    return RunEntityOperation(ctx, *provider_, Derived::kOperation, this->options());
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
