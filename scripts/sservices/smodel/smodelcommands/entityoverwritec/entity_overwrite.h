#pragma once
// entity:overwrite: declares an ordinary entity holding its base's fields, repeated names replaced.

#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entityoverwritec {

using Command = shared::EntityCommand<shared::EntityOperation::kOverwrite>;

}  // namespace vorn::smodelcommands::entityoverwritec
