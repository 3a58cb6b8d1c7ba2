#pragma once
// The compiled release: everything a project publishes (its runtime catalogue, every published
// view with its routes, the input schemas of its MCP-published methods) as the records that
// generated Go code embeds, each view's document compressed with the shared portable catalogue
// cut out, and that release written as one Go literal.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/scommands/genc/commands/go_literal.h"
#include "scripts/viewdocument/project.h"
#include "scripts/viewdocument/publications.h"

namespace vorn::commands {

/// The release of `project` (viewdocument::Publications, its errors unchanged, such as
/// "publication requires a runtime catalogue") compiled for generated code:
/// - Runtime: the release's runtime catalogue;
/// - MCPMethodSchemas, only with a portable catalogue (then present even when empty): for each
///   service and each of its methods published to MCP with an input type, "service.method" to
///   the JSON Schema of that input (protocol::Schema at depth 0);
/// - Views, in release order, each with GeneratedFrom, ArtifactID, ID, Kind, Title and
///   Publication copied; Document the view's compact JSON as gzip and then base64 text, cut
///   for a portable view at the first "catalogue": followed by the shared catalogue text (the
///   portable catalogue's compact JSON, "null" without one): Prefix ends with "catalogue":,
///   Suffix holds the rest (empty, and nothing cut, otherwise); Components the JSON object of
///   the component documents the view uses (ComponentDependencies), empty without any; Public,
///   when one of its routes has access "public" or "guest", the public renderer projection's
///   document and a runtime catalogue holding only its portable catalogue, both as JSON;
/// - Routes: every route of every view with the view's ID as owner, stably sorted by
///   RoutePrecedes.
/// A failure of one view is "%s: %w" with the view's ID (a legacy view with a public route:
/// "<id>: renderer projection requires portable-ui"). Reads the project only; nothing is
/// cached, so concurrent calls are safe.
[[nodiscard]] Expected<viewdocument::CompiledRelease> CompileRelease(
    const viewdocument::Project& project);

/// The Go import path of a package that a binding of the tool's own records names by its
/// directory: one beginning with "scripts/" lies below the tool's module
/// (appdef::kToolModulePath), one beginning with "app/" below the core library's
/// (appdef::kCoreLibraryModulePath); any other package is an import path already.
std::string ReleaseImportPath(std::string_view package);

/// The compiled release of `project` (CompileRelease, its errors unchanged) written as one Go
/// literal (GoLiteral with ReleaseImportPath, its errors unchanged): the expression of a
/// viewdocument.CompiledRelease value and the imports it needs, for a template to place in a
/// generated Go source. Compiles afresh on every call.
[[nodiscard]] Expected<GoLiteralSource> GoRelease(const viewdocument::Project& project);

}  // namespace vorn::commands
