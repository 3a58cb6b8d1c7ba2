#pragma once
// entity:base:overwrite: declares a base entity holding its base's fields, repeated names replaced.

#include "app/terminal/command_base.h"
#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entitybaseoverwritec {

class Command : public shared::EntityCommand<Command> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "entity:base:overwrite",
      .short_desc = "Create a base entity by overwriting fields from another base entity"};
  static constexpr shared::EntityOperation kOperation = shared::EntityOperation::kOverwriteBase;

  using EntityCommand::EntityCommand;
};

}  // namespace vorn::smodelcommands::entitybaseoverwritec
