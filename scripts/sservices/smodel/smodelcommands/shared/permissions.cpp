/*
 * Turns role names from an option into copies of the model's roles. ResolvePermissions runs
 * ResolveNames over the read names and then the write names, and both calls share one slot for an
 * unknown name, which decides between the error and the result.
 */
#include "scripts/sservices/smodel/smodelcommands/shared/permissions.h"

#include <optional>

#include <fmt/format.h>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::smodelcommands::shared {

// Returns a pointer into `roles`, valid only as long as the caller's storage; null means no match.
static const gentypes::Role* FindRole(std::span<const gentypes::Role> roles,
                                      std::string_view name) {
  for (const gentypes::Role& role : roles) {
    if (role.Name.InnerName == name) return &role;
  }
  return nullptr;
}

// The roles the names resolve to; the first name that matches none when there is one.
static std::vector<gentypes::Role> ResolveNames(std::span<const gentypes::Role> roles,
                                                std::span<const std::string> names,
                                                std::optional<std::string>& unknown) {
  std::vector<gentypes::Role> resolved;
  for (const std::string& written : names) {
    const std::string_view name = gosem::TrimSpace(written);
    if (name.empty()) continue;
    if (const gentypes::Role* role = FindRole(roles, name)) {
      resolved.push_back(*role);
    } else if (!unknown) {
      // Only the first miss is kept. With the single role admin, read names " admin", "", "ghost"
      // and write name "nobody" give admin, a skip, and an error naming "ghost".
      unknown = std::string(name);
    }
  }
  return resolved;
}

Expected<gentypes::NodePermissions> ResolvePermissions(std::span<const gentypes::Role> roles,
                                                       std::span<const std::string> read,
                                                       std::span<const std::string> write) {
  std::optional<std::string> unknown;
  gentypes::NodePermissions perms;
  // Read names must go first, since the order of these two calls decides which unknown name is
  // reported.
  perms.R = ResolveNames(roles, read, unknown);
  perms.RW = ResolveNames(roles, write, unknown);
  if (unknown) return FailInvalid("unknown role {}", gosem::Quote(*unknown));
  return perms;
}

}  // namespace vorn::smodelcommands::shared
