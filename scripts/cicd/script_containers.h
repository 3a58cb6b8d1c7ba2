#pragma once
// Script containers: the runner of every script a CI job starts through this program
// (scriptCommand), which puts a docker shim first on the script's PATH so that every container
// it runs in the foreground carries the run's label, and removes those containers afterwards
// (cleanupContainers); and the runner of project scripts (projectScriptCommand), which reads
// back whether remote work may have started.

#include <span>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/cicd/command.h"

namespace vorn::outside {
struct Outside;
}

namespace vorn::cicd {

/// Runs `program` with `args`, `secret` and `env` as `command` does, in `dir`. When "docker" is
/// found on the worker's own PATH, a private "vorn-ci-containers-*" directory in the system's
/// temporary directory holds a shim named docker that labels every foreground "docker run"
/// with `label` (detached ones and every other docker command pass through unchanged), the
/// child gets "PATH=SHIM_DIR:" + the worker's PATH after `env`, and once the child ended
/// cleanupContainers is called until a pass succeeds, at most 4 passes 1 s apart, whatever the
/// job's context says. The directory is gone when this returns. Without docker the child runs
/// directly. A failure to make the directory or write the shim is the status, and nothing
/// runs; otherwise the child's outcome is returned.
[[nodiscard]] Outcome scriptCommand(const Context& ctx, const outside::Outside& outside,
                                    std::string_view dir, std::string_view label,
                                    std::string_view program, std::span<const std::string> args,
                                    std::string_view secret, std::span<const std::string> env);

/// One cleanup pass, limited to 30 s of its own: lists the containers carrying `label`
/// ("ps -aq --filter label=LABEL") with the docker program at `docker` and force-removes them
/// all in one "rm -f". Ok when none was found. Fails with the listing's or the removal's
/// failure, with "invalid container ID %q" (kInvalidArgument) for a listed ID shorter than
/// 12 characters, and with "verify removal on next pass" (kUnavailable) after removing any.
[[nodiscard]] Status cleanupContainers(const outside::Outside& outside, std::string_view docker,
                                       std::string_view label);

/// What a project script run gives back.
struct ProjectScriptOutcome {
  std::string output;
  /// Whether work outside the worker may have started and not been cleaned up.
  bool remote_started = true;
  Status status;
};

/// Runs `program` with `args` and "--result-file=FILE" (FILE "result.json" in a private
/// "vorn-ci-script-result-*" directory, gone when this returns) through scriptCommand, then
/// reads FILE as a project script result. A result naming `run_id` with state "stopped":
/// remote_started false and the child's status. State "unknown": true, and the child's
/// failure joined with "project script cleanup unconfirmed". Anything else (no file, not
/// JSON, another run id or state): true, and the child's failure joined with "project script
/// cleanup result unavailable or invalid". A joined failure gives the child's message first,
/// one per line.
[[nodiscard]] ProjectScriptOutcome projectScriptCommand(
    const Context& ctx, const outside::Outside& outside, std::string_view dir,
    std::string_view label, std::string_view program, std::string_view run_id,
    std::span<const std::string> args, std::string_view secret, std::span<const std::string> env);

}  // namespace vorn::cicd
