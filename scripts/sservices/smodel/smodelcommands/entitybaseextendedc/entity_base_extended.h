#pragma once
// entity:base:extended: declares a base entity holding its base's fields plus new ones.

#include "app/terminal/command_base.h"
#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entitybaseextendedc {

class Command : public shared::EntityCommand<Command> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "entity:base:extended",
      .short_desc = "Create a base entity by extending another base entity"};
  static constexpr shared::EntityOperation kOperation = shared::EntityOperation::kExtendBase;

  using EntityCommand::EntityCommand;
};

}  // namespace vorn::smodelcommands::entitybaseextendedc
