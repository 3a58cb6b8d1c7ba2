/*
 * Finds an entity by a linear scan in span order, so an earlier entity wins over a later one.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/find_entity.h"

#include "scripts/gencommon/gencode/gencomm/name.h"

namespace vorn::appmodulec {

const gentypes::Structure* FindEntity(std::span<const gentypes::Structure> entities,
                                      std::string_view name) {
  // Converted ahead of the loop, so a malformed name raises even with no entities.
  const std::string inner = gencomm::NameFromUnderscore(name).InnerName;
  for (const gentypes::Structure& entity : entities) {
    if (entity.Name.InnerName == inner || entity.Name.SnakeCase == name) return &entity;
  }
  return nullptr;
}

}  // namespace vorn::appmodulec
