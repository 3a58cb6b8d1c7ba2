#pragma once
// The global workspace and module switches taken off the front of the command line, and
// their place in the command context, beside the other values a module discovery reads from
// it.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::gitauth {
// The HTTPS credentials of an AI worker task; defined with the credentialed fetch.
class Auth;
}  // namespace vorn::gitauth

namespace vorn::modulesc {

/// The module directory override and the frozen flag of the run.
struct Options {
  std::string Dir;
  bool Frozen = false;

  friend bool operator==(const Options&, const Options&) = default;
};

struct WorkspaceOption {
  std::vector<std::string> rest;
  std::string workspace;  // empty when not given
};

struct ModuleOptions {
  std::vector<std::string> rest;
  Options options;
};

/// Looks only at the first argument: "--workspace=PATH" with a non-empty absolute PATH is
/// taken off; an empty or relative PATH fails with "--workspace must name an absolute
/// workspace file".
[[nodiscard]] Expected<WorkspaceOption> ParseWorkspaceOption(std::span<const std::string> args);

/// Takes leading "--module-dir=DIR" (absolute, cleaned, the last one wins; otherwise
/// "--module-dir must name an absolute directory") and "--frozen-modules" arguments off, up
/// to the first other argument.
[[nodiscard]] Expected<ModuleOptions> ParseModuleOptions(std::span<const std::string> args);

Context WithOptions(const Context& ctx, Options options);
/// The module options of the context, or the zero value.
Options OptionsFrom(const Context& ctx);
Context WithWorkspace(const Context& ctx, std::string path);
/// The workspace file of the context, or "".
std::string WorkspaceFrom(const Context& ctx);

// The values of one running discovery, set by Sync and read by the fetch.

/// A context whose discovery stops after the fetch, leaving the registry without modules.
Context WithFetchOnly(const Context& ctx, bool fetch_only);
bool FetchOnlyFrom(const Context& ctx);
/// The repository URL of the module being fetched ("" when none).
Context WithSyncTarget(const Context& ctx, std::string url);
std::string SyncTargetFrom(const Context& ctx);
/// The private home directory of the Git processes of a credentialed fetch ("" when none).
Context WithSyncHome(const Context& ctx, std::string dir);
std::string SyncHomeFrom(const Context& ctx);
/// The task credentials of a credentialed fetch (null when none: a plain fetch).
Context WithSyncAuth(const Context& ctx, std::shared_ptr<const gitauth::Auth> auth);
const gitauth::Auth* SyncAuthFrom(const Context& ctx);

}  // namespace vorn::modulesc
