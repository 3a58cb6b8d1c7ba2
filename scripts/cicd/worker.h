#pragma once
// The CI worker's record (Worker) with its claim loop (Run), the operations that talk to the
// CI API, run one claimed job (execute), run a job's pipeline scripts, deliver its
// infrastructure and clear its work root between jobs.

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/cicd/command.h"

namespace vorn::outside {
struct Outside;
}
namespace vorn::projectscript {
struct Script;
}
namespace vorn::net {
class HttpClient;
}
namespace vorn::account {
class AccountRequester;
}
namespace vorn::json {
class Value;
}
namespace vorn::fs {
class FileLock;
}
namespace vorn::cicd {
struct Job;
class JobRun;
}

namespace vorn::cicd {

/// The worker's settings, and what it does with them. The outside world (not owned) must
/// outlive the record. Not for concurrent use.
class Worker {
 public:
  explicit Worker(const outside::Outside& outside) : outside_(&outside) {}

  /// The origin of the CI server (scheme, host, optional port); trailing "/" are ignored.
  std::string Server;
  /// The project of the project-token form of the API path (only without Auth).
  std::string Project;
  /// The worker's ID: a path segment of every call.
  std::string ID;
  /// The bearer token, sent only without Auth.
  std::string Token;
  /// The private work root; every job runs in a "run-*" directory inside it.
  std::string Root;
  /// The program started for project scripts and preparations; "vorn" when empty.
  std::string Vorn;
  /// The transport of direct calls (not owned); the outside world's client when null. Only
  /// used without Auth.
  net::HttpClient* Client = nullptr;
  /// Sends account-signed requests (not owned); when set every call goes through it.
  const account::AccountRequester* Auth = nullptr;
  /// The image that deletes run directories through Docker; empty: no such fallback.
  std::string CleanupImage;
  /// Where diagnostics go (not owned); the outside world's standard error when null.
  ByteWriter* Log = nullptr;

  /// Whether this machine can run the worker: Linux or macOS ("the CI worker requires Linux
  /// or macOS" elsewhere), git on the worker's PATH, and with Auth a stored login that passes
  /// the account client's checks (nothing is sent).
  [[nodiscard]] Status Check(const Context& ctx) const;

  /// The claim loop, until `ctx` ends (its error is returned) or a step fails: Check, Root
  /// ("private CI work directory is required" when empty) made with its parents and set to
  /// 0700, the root's lock (lockRoot) held until the return, one sweep; then claims, each
  /// with a context that `ctx` does not cancel and that ends after 60 s, and a failure of
  /// which is returned. A job is run by execute (also not cancelled by `ctx`) and followed
  /// by a sweep; no job is followed by a 5 s wait on the outside world's clock.
  [[nodiscard]] Status Run(const Context& ctx) const;

  /// Exclusive use of Root by this process: a lock on Root/".vorn-ci.lock" (0600), which
  /// sweep never touches, held until the returned handle goes. A root another worker holds
  /// fails with "CI work directory %s is in use by another worker" (kFailedPrecondition).
  [[nodiscard]] Expected<std::unique_ptr<fs::FileLock>> lockRoot() const;

  /// Runs one claimed job to its end in a fresh "run-*" directory of Root: checks it
  /// ("invalid project script job", "invalid CI job", "invalid repository URL", all
  /// kInvalidArgument, before anything starts), keeps its lease with heartbeats every 2 s that
  /// carry its live output, checks out the pinned commit, tests, reports, and when the server
  /// answers "deploying" fetches the credential, deploys and reports again. The run directory
  /// and the run's containers are gone before it returns. Fails only when the worker should
  /// stop: a refused job, a run directory that cannot be made or resolved, a report that
  /// could not be delivered. `ctx` should carry no cancellation (Run's does not).
  [[nodiscard]] Status execute(const Context& ctx, const Job& job) const;

  /// One CI API call: POST of `request` as JSON to "/api/ci/v1/workers/ID/ACTION" through
  /// Auth ("CI account request failed; check vorn login: %w"), or without it to Server (its
  /// trailing "/" removed) + "/api/ci/v1/projects/PROJECT/workers/ID/ACTION" with the bearer
  /// Token, 15 s in all and no redirect followed ("CI server unavailable: %w"). A URL that
  /// does not parse fails before anything is sent. Status 200: with `reply`, the text of the
  /// first JSON value of the body read through a limit of 2 MiB (a body that ends before the
  /// value does: ErrUnexpectedEof(); one with no value: ErrReplyEnded(); otherwise the
  /// reader's syntax error); without, the body is read and dropped. Any other status fails
  /// with CIAPIError(action, status).
  [[nodiscard]] Status api(const Context& ctx, std::string_view action, const json::Value& request,
                           std::string* reply) const;
  /// `api` again, 1 s later on the outside world's clock, for as long as it fails with a
  /// transientCIError; when `ctx` ends during a pause its error is returned instead.
  [[nodiscard]] Status retryAPI(const Context& ctx, std::string_view action,
                                const json::Value& request, std::string* reply) const;

  /// Runs the pipeline script at `path` (relative to the run directory `dir`) as
  /// "Vorn run:script --path=PATH" through scriptCommand. Without running anything: output
  /// "Invalid script path" and "invalid script path" (kInvalidArgument) unless the path is
  /// relative, clean, not "..", not beginning with "../" or "-", free of backslash, NUL, CR
  /// and LF, and ends in ".vorn"; "Script missing" and the failure to resolve it; "Script
  /// outside checkout" and "script outside checkout" (kInvalidArgument) when its links lead
  /// out of `dir`.
  [[nodiscard]] Outcome script(const Context& ctx, std::string_view dir, std::string_view label,
                               std::string_view path, std::string_view secret,
                               std::span<const std::string> env) const;

  /// `script` of `path` without a declared script; with one, runs "Vorn run:script
  /// --path=PATH [-- ARGV...]" through scriptCommand once projectscript::Verify accepts it
  /// below `dir` (else output "Invalid declared pipeline script" and Verify's failure) and
  /// projectscript::Argv gives its words (else "Invalid pipeline arguments" and Argv's
  /// failure). The output is redacted of the script's argument values as well.
  [[nodiscard]] Outcome pipelineScript(const Context& ctx, std::string_view dir,
                                       std::string_view label, std::string_view path,
                                       const projectscript::Script* declared,
                                       std::string_view secret,
                                       std::span<const std::string> env) const;

  /// The deploy step of an infrastructure job in the checkout `dir` (absolute), with the
  /// deployment credential `credential` as every child's encryption password:
  ///  1. no contract: "missing infrastructure contract"; `inputs` not one JSON value (empty
  ///     included): "invalid infrastructure inputs" (both kInvalidArgument);
  ///  2. `inputs` byte for byte into ".vorn-infra/inputs.json" (0600);
  ///  3. the "prepare" recipe: with an orchestrator "Vorn worker:orchestrator:prepare
  ///     --path=PREPARE --stage=STAGE" through scriptCommand, else through `script`; a failure
  ///     is an infrastructureFailure, its phase from the output ("prepare" by default), remote
  ///     work not started;
  ///  4. ".vorn-infra/bundle.vornenc" read (its read error returned): 8 to 1,048,576 bytes
  ///     beginning "VORNENC1", else "invalid prepared archive" (kInvalidArgument);
  ///  5. the bundle action (BundleBody) with `ctx`;
  ///  6. package-only: done;
  ///  7. with an orchestrator: the tracked files under "herd/" or ending in ".vorn" and the
  ///     three prepared files packed by orchestrator::ArchiveSnapshot, then the prepared
  ///     action with the archive and ".vorn-infra/schedule.json" (errors unchanged);
  ///  8. without one: the "rollback" recipe for operation "rollback", else "deploy", through
  ///     `script`; a failure is an infrastructureFailure ("deploy" by default) with remote
  ///     work started.
  [[nodiscard]] Status deployInfrastructure(const Context& ctx, std::string_view dir,
                                            std::string_view label, std::string_view credential,
                                            const Job& job, std::string_view inputs) const;

  /// Removes the run directory `dir` (absolute, links resolved) with everything in it: at
  /// once; else after giving every directory below it mode 0700 (no link followed); else,
  /// with CleanupImage and a docker program on the worker's PATH, after cleanupWithDocker
  /// emptied it. Fails with "remove CI run directory: %w (files created by run containers; set
  /// VORN_CI_CLEANUP_IMAGE to remove them through Docker)", "remove CI run directory: %w;
  /// Docker cleanup: %v" or "remove CI run directory after Docker cleanup: %w".
  [[nodiscard]] Status removeRunDir(std::string_view dir) const;

  /// Removes every "run-*" directory of Root, in name order, once no container of its run
  /// remains (removeRunContainers, when docker is on the worker's PATH). Links and other
  /// entries are left alone. Never fails: what it cannot do goes to the log ("CI cleanup:
  /// read %s: %v", "CI cleanup: %s: %v", "CI cleanup: keeping %s while its containers
  /// remain: %v") and is tried again by the next sweep.
  void sweep() const;

  /// Writes the formatted line and "\n" to Log, or to the outside world's standard error.
  template <class... Args>
  void logf(fmt::format_string<Args...> format, Args&&... args) const {
    WriteLogLine(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  friend class JobRun;
  void WriteLogLine(std::string line) const;
  std::string Program() const { return Vorn.empty() ? "vorn" : Vorn; }

  const outside::Outside* outside_;
};

}  // namespace vorn::cicd
