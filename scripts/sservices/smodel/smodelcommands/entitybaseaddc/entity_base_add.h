#pragma once
// entity:base:add: declares a base entity, from its base when one is given.

#include "app/terminal/command_base.h"
#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entitybaseaddc {

class Command : public shared::EntityCommand<Command> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "entity:base:add",
      .short_desc = "Add a reusable base entity"};
  static constexpr shared::EntityOperation kOperation = shared::EntityOperation::kAddBase;

  using EntityCommand::EntityCommand;
};

}  // namespace vorn::smodelcommands::entitybaseaddc
