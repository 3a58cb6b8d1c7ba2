#pragma once
// entity:overwrite: declares an ordinary entity holding its base's fields, repeated names replaced.

#include "app/terminal/command_base.h"
#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entityoverwritec {

class Command : public shared::EntityCommand<Command> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "entity:overwrite",
      .short_desc = "Create an entity by overwriting fields from another entity"};
  static constexpr shared::EntityOperation kOperation = shared::EntityOperation::kOverwrite;

  using EntityCommand::EntityCommand;
};

}  // namespace vorn::smodelcommands::entityoverwritec
