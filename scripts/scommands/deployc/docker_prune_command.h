#pragma once
// remote:docker:prune: reports the deployment host's disk and Docker usage and, with --apply,
// prunes old dangling images and unused build cache there (keeping 2 GB of cache) between
// two reports. Containers and volumes are never touched.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/deployc/command_runner.h"
#include "scripts/scommands/deployc/credentials.h"

namespace vorn::deployc {

struct DockerPruneOptions {
  bool Apply = false;
  int64_t KeepHours = 24;
};

/// The two report steps: "Show deployment host disk usage" (df -h /) and "Show Docker disk
/// usage" (docker system df), each over ssh to the credentials' host.
std::vector<PlanStep> DockerUsageSteps(const DeployCredentials& credentials);

/// remote:docker:prune [--apply] [--keep-hours=N]
class DockerPruneCommand : public terminal::CommandBase<DockerPruneCommand, DockerPruneOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "remote:docker:prune",
      .short_desc = "Report or prune disposable Docker data on the deployment SSH host",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<DockerPruneOptions> DescribeOptions();

  /// Every collaborator is shared by the parsed copies. `out` receives the notices and step
  /// lines (null: none are written). `world` (its disk, for the credentials file and the
  /// control directory, and its environment, for $TMPDIR) must outlive the command.
  DockerPruneCommand(int64_t keep_hours, std::shared_ptr<ByteWriter> out,
                     std::shared_ptr<CommandRunner> runner, const outside::Outside& world);

  /// Loads the reduced credentials of the working directory, opens the shared connection
  /// (closed on every way out) and runs the report steps, with --apply the two prunes and the
  /// reports again, stopping at the first failing step. Errors: "--keep-hours must be between
  /// 1 and 8760"; those of the path resolution, the credentials loader, the SSH session and
  /// RunPlanStep unchanged.
  Status Run(const Context& ctx) override;

 protected:
  /// "remote:docker:prune accepts no positional arguments"; "--keep-hours must be between 1
  /// and 8760" (both kInvalidArgument).
  Status Validate() override;

 private:
  std::shared_ptr<ByteWriter> out_;
  std::shared_ptr<CommandRunner> runner_;
  const outside::Outside* world_;
};

}  // namespace vorn::deployc
