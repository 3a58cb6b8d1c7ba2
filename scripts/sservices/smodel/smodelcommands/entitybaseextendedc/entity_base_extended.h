#pragma once
// entity:base:extended: declares a base entity holding its base's fields plus new ones.

#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entitybaseextendedc {

using Command = shared::EntityCommand<shared::EntityOperation::kExtendBase>;

}  // namespace vorn::smodelcommands::entitybaseextendedc
