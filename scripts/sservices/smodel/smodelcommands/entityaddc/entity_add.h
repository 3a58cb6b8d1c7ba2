#pragma once
// entity:add: declares an ordinary entity, from its base when one is given.

#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entityaddc {

using Command = shared::EntityCommand<shared::EntityOperation::kAdd>;

}  // namespace vorn::smodelcommands::entityaddc
