/*
 * Looks up contract types by identifier and stores them in one map under their own ID.
 */
#include "app/typecontract/registry.h"

#include <string>
#include <utility>

namespace vorn::typecontract {

const Type* Registry::Find(std::string_view id) const {
  const auto it = types_.find(id);
  return it == types_.end() ? nullptr : &it->second;
}

Type* Registry::Find(std::string_view id) {
  const auto it = types_.find(id);
  return it == types_.end() ? nullptr : &it->second;
}

void Registry::Put(Type type) {
  // Copied first, because type, with its ID, is moved from below.
  std::string id = type.ID;
  types_.insert_or_assign(std::move(id), std::move(type));
}

}  // namespace vorn::typecontract
