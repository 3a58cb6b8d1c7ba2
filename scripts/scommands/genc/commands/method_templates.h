#pragma once
// The TypeScript service clients of the front end: the full client file over the project's
// portable catalogue and one client file per client area, each importing the live and mock
// implementations of its services and delivery providers, embedding the service catalogue and
// ending with createServiceExecutor, which checks and runs every service call in the browser.

#include <string>

#include "platform/base/error.h"
#include "scripts/scommands/genc/commands/views.h"

namespace vorn::commands {

/// The full client file: "export {};\n" when the project has no portable catalogue or no
/// service publishes a method on the Web; otherwise the header, the implementation imports, the
/// exported catalogue with its static types (Value, MethodServices, MethodProvider), the
/// factory tables and the executor. Errors, no text returned with one: "%s.%s: missing transport
/// provider; refusing JSON fallback" (a Web method whose non-JSON transport has no provider of
/// its kind with both modules), "invalid service implementation %s" and "invalid transport
/// implementation %s" (a WebName or MockName that is not a script identifier), and the errors
/// of RegistryModule and of the catalogue's JSON unchanged.
[[nodiscard]] Expected<std::string> MethodClients(const ViewTemplateData& data);

/// The client file of `area`, made from its area projection (whose error is returned as it
/// comes): always complete, even without services; the static types and the full executor's
/// context type come from "./service-clients", the full client file beside it. The embedded
/// catalogue holds only the services' implementation records and the transport providers.
/// Errors as MethodClients.
[[nodiscard]] Expected<std::string> AreaMethodClients(const ViewTemplateData& data,
                                                      const ViewArea& area);

}  // namespace vorn::commands
