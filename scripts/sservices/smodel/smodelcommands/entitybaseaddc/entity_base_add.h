#pragma once
// entity:base:add: declares a base entity, from its base when one is given.

#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entitybaseaddc {

using Command = shared::EntityCommand<shared::EntityOperation::kAddBase>;

}  // namespace vorn::smodelcommands::entitybaseaddc
