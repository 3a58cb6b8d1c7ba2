#pragma once
// worker:ci:run: the shared CI worker of a machine, serving every project of the signed-in
// account. Parse checks its three options; Run settles the worker's identity (an explicit UUID
// or the one persisted beside the work directory, ciWorkerID), fills cicd::Worker with the
// account client as its requester and runs its check or its claim loop until a signal.

#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::workerc {

/// The texts Parse and Run fail with (kInvalidArgument unless noted).
inline constexpr std::string_view kCINoPositional = "worker:ci:run accepts no positional arguments";
inline constexpr std::string_view kCINoRoot = "--root or VORN_CI_ROOT is required";
inline constexpr std::string_view kCIBadWorkerID = "--worker-id must be a UUID";
inline constexpr std::string_view kCILegacyVariables =
    "remove VORN_CI_PROJECT and VORN_CI_TOKEN: shared CI uses vorn login for all owned projects";
inline constexpr std::string_view kCIServerMismatch =
    "VORN_CI_SERVER must match the server compiled into Vorn";
/// "invalid persisted CI worker UUID in %s" (the file's path).
/// The identity file, in the parent directory of the work directory.
inline constexpr std::string_view kCIWorkerIDFile = "ci-worker-id";

/// The options, fields in order.
struct CIWorkerOptions {
  std::string Root;
  std::string WorkerID;
  bool Check = false;
};

/// Whether `id` is a UUID in its canonical text: 36 characters, lower-case 8-4-4-4-12 hex.
bool validCIWorkerID(std::string_view id);

/// The persisted worker id of the absolute work directory `root`: "ci-worker-id" in its parent
/// directory (made with its parents, 0700, when missing). A missing file is created with a new
/// random UUID and LF (0600), written to a temporary file first and linked into place without
/// replacing anything; an existing one is read, trimmed, and must be canonical ("invalid
/// persisted CI worker UUID in %s", kFailedPrecondition). Other errors are the disk's.
[[nodiscard]] Expected<std::string> ciWorkerID(const outside::Outside& world,
                                               std::string_view root);

class CICommand final : public terminal::CommandBase<CICommand, CIWorkerOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:ci:run",
      .short_desc = "Run CI/CD for all projects owned by the signed-in account",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<CIWorkerOptions> DescribeOptions();

  /// `world` must outlive the command and its parsed copies.
  explicit CICommand(const outside::Outside& world) : world_(&world) {}

  const CIWorkerOptions& parsed_options() const { return options(); }

  /// The legacy variables refused, the account client, VORN_CI_SERVER against its origin, the
  /// absolute root, the worker id, the running program's path, the worker; with --check its
  /// Check, else its Run under a context SIGINT and SIGTERM cancel, whose cancellation is a
  /// clean end.
  Status Run(const Context& ctx) override;

 protected:
  /// Defaults of --root and --worker-id from VORN_CI_ROOT and VORN_CI_WORKER.
  void PrepareDefaults() override;
  /// The positional words, the root, the worker id, in that order.
  [[nodiscard]] Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::workerc
