#pragma once
// The browser and server glue of the generated management interface: the TypeScript module of
// the foundation surfaces (their descriptions, provider factories and permission tables), and
// the host that serves the project's published portable views, as a Go constructor over an
// embedded release and as the Angular routes and providers of those views.
//
// Every function here only reads the view data; several render workers may call them at once.

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/scommands/genc/commands/views.h"
#include "scripts/viewdocument/project.h"
#include "scripts/viewdocument/publications.h"

namespace vorn::commands {

/// Lays out a generated Go source; its error is the generating function's.
using HostGoFormat = std::function<Expected<std::string>(std::string_view source)>;

/// The foundation clients module ("./foundation-clients"): one description constant
/// ("surface<j>") and the two provider factories per surface, then the permission, media and
/// page-context tables. A project without surfaces, navigation or shell directory gets the three
/// empty tables alone. Only JSON encoding errors, unchanged.
[[nodiscard]] Expected<std::string> FoundationClients(const ViewTemplateData& data);

/// The release the foundation host serves (Publications, its error unchanged): with
/// `authenticated_only`, every view keeps only its routes of access "authenticated" and a view
/// left without one is dropped; the runtime catalogue and components stay as they are.
[[nodiscard]] Expected<viewdocument::Release> FoundationHostPublications(
    const viewdocument::Project& project, bool authenticated_only);

/// The Go file declaring FoundationHostOptions and NewFoundationHost over the embedded release,
/// type registry and method containers, laid out by `format`. Errors: "foundation host
/// requires compiled model and portable declarations", "foundation host requires portable
/// publications: %s", "%s requires an explicit application public host" (view ids); those of
/// Publications, the renderer projection, NewRouteRegistry, JSON and `format` unchanged. With
/// `authenticated_only` the method containers keep only their methods that are not published
/// to the Web or are published as "authenticated", and emptied containers go.
[[nodiscard]] Expected<std::string> FoundationHostGo(const ViewTemplateData& data,
                                                     bool authenticated_only,
                                                     const HostGoFormat& format);

/// The TypeScript module exporting foundationRoutes and foundationProviders. Errors:
/// "foundation Web host requires compiled portable declarations", "foundation Web host
/// requires a portable publication: %s", "%s requires an explicit application public host";
/// those of Publications, NewRouteRegistry and the registry imports unchanged.
[[nodiscard]] Expected<std::string> FoundationHostWeb(const ViewTemplateData& data,
                                                      bool authenticated_only);

}  // namespace vorn::commands
