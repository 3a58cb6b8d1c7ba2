#pragma once
// Client areas: area:add assigns view IDs to named areas, and the area projection gives each
// area's templates a view data whose runtime catalogue holds only what the area's views use.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/genc/commands/views.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::commands {

class Runtime;

/// `expression` compiled as RE2, failing with Go's regexp error text ("error parsing regexp:
/// missing closing ): `(`", the error code's words and the offending part of the expression).
[[nodiscard]] Expected<std::shared_ptr<const re2::RE2>> CompileGoRegexp(
    std::string_view expression);

/// Runs `text`, the areas file read from `path` (the caller confines and reads it), as a script
/// file without arguments on a NewViewScriptTerminal with area:add, closed when it ends, and
/// returns the
/// declared areas in line order, each public and without views. area:add (no positional
/// argument, --name matching "^[a-z][a-z0-9-]*$", a non-empty --match, else "area:add
/// requires a valid --name and --match") fails with "duplicate client area %q" and "area %q:
/// %w" over CompileGoRegexp's error; errors carry the file's path and line.
[[nodiscard]] Expected<std::vector<ViewArea>> RunAreaDeclarations(const Context& ctx,
                                                                  const outside::Outside& outside,
                                                                  const std::string& path,
                                                                  std::string_view text);

/// Assigns every selected view, in selection order, to the one declared area whose pattern
/// matches anywhere in its ID: its Area set in Selected and in the copy appended to the area,
/// the area public only while every selected route is "public" or "guest"; areas without views
/// are dropped and the rest become data.Areas. Errors: "view %q matches multiple client areas",
/// "view %q has no client area".
[[nodiscard]] Status AssignViewsToAreas(ViewTemplateData& data, std::vector<ViewArea> declared);

/// Step 7 of gen:views:load for the --areas file `areas`: "expected a project-relative client
/// area .vorn file" unless relative with the extension ".vorn"; the file read once by the
/// writer's ReadConfinedFile (its errors unchanged); then RunAreaDeclarations and
/// AssignViewsToAreas.
[[nodiscard]] Status AssignAreas(const Context& ctx, Runtime& runtime, ViewTemplateData& data,
                                 std::string_view areas);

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
