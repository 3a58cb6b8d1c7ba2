#pragma once
// Roles of the generated application and the per-field permissions that refer to them.

#include <vector>

#include "platform/gotemplate/binding.h"
#include "scripts/gencommon/gencode/gencomm/name.h"

namespace vorn::gentypes {

struct RoleFlags {
  /// A super role passes every permission check.
  bool Super = false;
};

/// One role of the application. Roles are compared by the InnerName of their names.
struct Role {
  gencomm::Name Name;
  RoleFlags Flags;
};

/// The model's roles in the order they were declared.
struct Roles {
  std::vector<Role> All;
};

/// The roles that may read (R) and those that may read and write (RW) one property or
/// relation. With both lists empty only super roles have access.
struct NodePermissions {
  std::vector<Role> R;
  std::vector<Role> RW;

  /// True for a super role and for a role named in R or in RW.
  bool CanRead(const Role& role) const;
  /// True for a super role and for a role named in RW.
  bool CanWrite(const Role& role) const;
};

void BindRecord(gotemplate::Binding<RoleFlags>& b);
void BindRecord(gotemplate::Binding<Role>& b);
void BindRecord(gotemplate::Binding<Roles>& b);
void BindRecord(gotemplate::Binding<NodePermissions>& b);

}  // namespace vorn::gentypes

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::RoleFlags);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::Role);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::Roles);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::NodePermissions);
