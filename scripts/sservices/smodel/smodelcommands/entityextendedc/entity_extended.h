#pragma once
// entity:extended: declares an ordinary entity holding its base's fields plus new ones.

#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entityextendedc {

using Command = shared::EntityCommand<shared::EntityOperation::kExtend>;

}  // namespace vorn::smodelcommands::entityextendedc
