#pragma once
// The two path rules of module manifests: a path a module names stays inside the module
// (ModuleSourcePath), and a project path (the module manifest, a copy's destination) stays
// inside its root (ConfinedPath). Both are fs::Confine through `disk`, a file system standing
// for the whole disk, with the refusals worded for modules, and give the target in absolute,
// cleaned form.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::modulesc {

/// The module directory made absolute and joined with the relative `path`. Fails with
/// "absolute module path is not allowed", "module path %q escapes module" (a parent step
/// leaving the directory) and "module path %q follows a symlink outside module" (an existing
/// target whose links lead outside the link-resolved module); link resolution errors are
/// returned unchanged. A missing target is returned as it is: its user reports it. The result
/// keeps the links unresolved.
[[nodiscard]] Expected<std::string> ModuleSourcePath(const fs::FileReader& disk,
                                                     std::string_view module_dir,
                                                     std::string_view path);

/// The root made absolute and joined with the relative `path`. Fails with "absolute output
/// path %q is not allowed", "application path %q must not be a symlink" (the root itself is a
/// link), "output path %q escapes application path" and, for an existing element of the path
/// that is a link resolving outside the root, "output path %q follows a symlink outside
/// application path"; other lookup errors are returned unchanged. Elements that do not exist
/// yet are fine, and so are links that stay inside.
[[nodiscard]] Expected<std::string> ConfinedPath(const fs::FileReader& disk, std::string_view root,
                                                 std::string_view path);

}  // namespace vorn::modulesc
