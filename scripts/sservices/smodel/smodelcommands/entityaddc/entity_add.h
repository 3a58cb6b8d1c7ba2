#pragma once
// entity:add: declares an ordinary entity, from its base when one is given.

#include "app/terminal/command_base.h"
#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entityaddc {

class Command : public shared::EntityCommand<Command> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "entity:add",
      .short_desc = "Add a new entity"};
  static constexpr shared::EntityOperation kOperation = shared::EntityOperation::kAdd;

  using EntityCommand::EntityCommand;
};

}  // namespace vorn::smodelcommands::entityaddc
