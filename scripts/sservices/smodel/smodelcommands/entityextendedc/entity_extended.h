#pragma once
// entity:extended: declares an ordinary entity holding its base's fields plus new ones.

#include "app/terminal/command_base.h"
#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entityextendedc {

class Command : public shared::EntityCommand<Command> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "entity:extended",
      .short_desc = "Create an entity by extending another entity"};
  static constexpr shared::EntityOperation kOperation = shared::EntityOperation::kExtend;

  using EntityCommand::EntityCommand;
};

}  // namespace vorn::smodelcommands::entityextendedc
