#pragma once
// Client areas: area:add assigns view IDs to named areas, and the area projection gives each
// area's templates a view data whose runtime catalogue holds only what the area's views use.

#include <vector>

#include "platform/base/error.h"
#include "scripts/scommands/genc/commands/views.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::commands {

/// Merges `from` into `into`: components, contract types and transports replace the entries
/// of their keys; a new service is added as it is, and a service already there is replaced by
/// the later one with the union of both method maps, a method of the earlier one kept on an
/// equal key.
void MergeAreaCatalogue(viewdocument::PortableCatalogue& into,
                        const viewdocument::PortableCatalogue& from);

/// A copy of `data` whose project runtime catalogue holds only the portable catalogue of
/// `area`'s views (each view's WebDefinition catalogue, in order, merged over the default
/// one) and nothing else; Files, Selected and Areas are unchanged. WebDefinition's errors are
/// returned unchanged.
[[nodiscard]] Expected<ViewTemplateData> AreaProjection(const ViewTemplateData& data,
                                                        const ViewArea& area);

/// PortableRegistryImports and PortableRegistryValidators of the area projection.
[[nodiscard]] Expected<std::vector<PortableComponentImport>> AreaRegistryImports(
    const ViewTemplateData& data, const ViewArea& area);
[[nodiscard]] Expected<std::vector<PortableComponentImport>> AreaRegistryValidators(
    const ViewTemplateData& data, const ViewArea& area);

}  // namespace vorn::commands
