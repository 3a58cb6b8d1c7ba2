#include "scripts/gencommon/gencode/gentypes/role.h"

#include <algorithm>

namespace vorn::gentypes {
namespace {

bool Holds(const std::vector<Role>& roles, const Role& role) {
  return std::ranges::any_of(
      roles, [&](const Role& r) { return r.Name.InnerName == role.Name.InnerName; });
}

}  // namespace

bool NodePermissions::CanRead(const Role& role) const {
  return role.Flags.Super || Holds(R, role) || Holds(RW, role);
}

bool NodePermissions::CanWrite(const Role& role) const {
  return role.Flags.Super || Holds(RW, role);
}

}  // namespace vorn::gentypes
