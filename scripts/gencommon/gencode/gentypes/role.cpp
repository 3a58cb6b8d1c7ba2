/*
 * Decides whether a role may read or write by matching its InnerName against the R and RW lists,
 * with super roles passing before either list is searched. The bindings hand the same two checks
 * to templates as methods, so C++ callers and templates get the same answers.
 */
#include "scripts/gencommon/gencode/gentypes/role.h"

#include <algorithm>

namespace vorn::gentypes {
namespace {

// Flags play no part in the match, so a listed copy of a role still counts after the flags differ.
// An empty list matches nothing.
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

namespace vorn::gentypes {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<RoleFlags>& b) {
  b.Name("gentypes.RoleFlags").Field("Super", &RoleFlags::Super);
}

void BindRecord(gotemplate::Binding<Role>& b) {
  b.Name("gentypes.Role").Field("Name", &Role::Name).Field("Flags", &Role::Flags);
}

void BindRecord(gotemplate::Binding<Roles>& b) {
  b.Name("gentypes.Roles").Field("All", &Roles::All);
}

void BindRecord(gotemplate::Binding<NodePermissions>& b) {
  b.Name("gentypes.NodePermissions")
      .Field("R", &NodePermissions::R)
      .Field("RW", &NodePermissions::RW)
      .Method("CanRead", &NodePermissions::CanRead)
      .Method("CanWrite", &NodePermissions::CanWrite);
}

}  // namespace vorn::gentypes

VORN_GOTEMPLATE_RECORD(vorn::gentypes::RoleFlags);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::Role);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::Roles);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::NodePermissions);
