#pragma once
// entity:base:overwrite: declares a base entity holding its base's fields, repeated names replaced.

#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::entitybaseoverwritec {

using Command = shared::EntityCommand<shared::EntityOperation::kOverwriteBase>;

}  // namespace vorn::smodelcommands::entitybaseoverwritec
