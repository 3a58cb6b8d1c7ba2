#include "scripts/gencommon/gencode/gentypes/entity_module.h"

namespace vorn::gentypes {

std::pair<EntityModuleValue, bool> FindModuleValue(const TextMap<EntityModuleValue>& values,
                                                   std::string_view name) {
  const auto it = values.find(name);
  if (it == values.end()) return {EntityModuleValue{}, false};
  return {it->second, true};
}

std::pair<EntityModuleValue, bool> EntityModule::Value(std::string_view name) const {
  return FindModuleValue(Property, name);
}

EntityModule EntityModule::Clone() const {
  // Every level is held by value, so the copy already has new maps and lists throughout: the
  // nested modules, each query's condition tree (nodes, Values, Conditions) and the children
  // with their lists, to any depth.
  return *this;
}

}  // namespace vorn::gentypes
