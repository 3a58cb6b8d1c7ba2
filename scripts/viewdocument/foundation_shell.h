#pragma once
// The frame of the generated management interface: the directory of managers at "/admin", the
// components page at "/components" and, for an application without a dashboard of its own, the
// home page at "/", with their catalogue declarations, messages and the directory's navigation.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/viewdocument/foundation.h"

namespace vorn::viewdocument {

/// Entity name to the qualified destination its directory entry opens.
using FoundationNavigationMap = std::map<std::string, std::string, std::less<>>;
/// Bare view file name to its source.
using FoundationViewMap = std::map<std::string, std::string, std::less<>>;

/// What the shell adds to a generated foundation.
struct FoundationShell {
  /// One "catalog:define" (id "foundation") and one "translations:define" of the 41 shell
  /// messages.
  std::string Catalogue;
  /// "foundation-shell-directory.view.vorn", "foundation-shell-components.view.vorn" and, when
  /// home is allowed, "foundation-shell-home.view.vorn".
  FoundationViewMap Views;
  /// The directory entries sorted by entity in byte order.
  std::vector<FoundationNavigation> Navigation;
};

/// The shell over `resolved` (every surface of the model, in resolved order) and `managed` (the
/// selected surfaces): one directory entry per entity of a "crud" surface of `resolved`, which
/// opens its destination in `navigation` or else the list of its last managed "crud" surface.
/// Only Kind, Entity and ContractName of a surface are read. Errors (kInvalidArgument, nothing
/// returned), checked in this order: "foundation directory %s requires its generated manager or
/// an explicit navigation:use destination" (the first such entity in resolved order);
/// "foundation navigation references unknown CRUD entity %s" (the first in byte order);
/// "foundation navigation requires a qualified destination: %s" (a destination without ".", the
/// first in entry order).
[[nodiscard]] Expected<FoundationShell> FoundationShellSources(
    std::span<const FoundationSurface> resolved, std::span<const FoundationSurface> managed,
    const FoundationNavigationMap& navigation, bool home_allowed);

/// `views` with the shell's views added; a name `views` already holds fails with "duplicate
/// foundation shell view %s" (kInvalidArgument, the first in byte order).
[[nodiscard]] Expected<FoundationViewMap> AddFoundationShellViews(FoundationViewMap views,
                                                                  const FoundationViewMap& shell);

}  // namespace vorn::viewdocument
