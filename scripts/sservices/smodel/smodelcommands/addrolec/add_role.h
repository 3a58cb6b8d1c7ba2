#pragma once
// role:add: the statement that declares one role of the application.

#include <memory>
#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/sservices/smodel/smodelcommands/shared/provider.h"

namespace vorn::smodelcommands::addrolec {

struct AddRoleOptions {
  std::string name;
  bool super = false;
};

/// Hands its options to Provider::AddRole, whose error is the statement's.
class Command : public terminal::CommandBase<Command, AddRoleOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "role:add",
                                               .short_desc = "Add a role definition"};
  static terminal::OptionFields<AddRoleOptions> DescribeOptions() {
    return terminal::OptionFields<AddRoleOptions>()
        .Option("Name", &AddRoleOptions::name, "name", "role name")
        .Option("Super", &AddRoleOptions::super, "super", "mark role as super");
  }

  explicit Command(shared::Provider& provider) : provider_(&provider) {}

  Status Run(const Context&) override {
    return provider_->AddRole(options().name, options().super);
  }

 private:
  shared::Provider* provider_;  // not owned; outlives the terminal
};

}  // namespace vorn::smodelcommands::addrolec
