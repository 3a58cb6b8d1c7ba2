#pragma once
// Role names of property and relation permissions resolved against the model's roles, and the
// presence test the `add` statements of the property and relation lists share.

#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/role.h"

namespace vorn::smodelcommands::shared {

/// The read roles (R) and read-write roles (RW) named by `read` and `write`. Each name is
/// trimmed of white space and skipped when empty; it names the first of `roles` whose inner
/// name equals it exactly (so a role declared as content_editor is named contenteditor). The
/// lists keep the order of the names and their repeats. Fails with "unknown role %q" (the
/// trimmed name) for the first name, read names before write names, that names no role.
[[nodiscard]] Expected<gentypes::NodePermissions> ResolvePermissions(
    std::span<const gentypes::Role> roles, std::span<const std::string> read,
    std::span<const std::string> write);

}  // namespace vorn::smodelcommands::shared
