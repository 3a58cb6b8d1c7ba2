#include "scripts/scommands/deployc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/deployc/backup_commands.h"
#include "scripts/scommands/deployc/command_runner.h"
#include "scripts/scommands/deployc/deploy_command.h"
#include "scripts/scommands/deployc/docker_prune_command.h"
#include "scripts/scommands/deployc/migration_generate.h"
#include "scripts/scommands/deployc/project_script_command.h"
#include "scripts/scommands/deployc/upload_command.h"

namespace vorn::deployc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  // One runner serves every deployment command: it keeps nothing between runs.
  const auto runner = std::make_shared<OSCommandRunner>(world.launcher, world.clock);
  // Each step line is flushed before its program runs: the program writes to the same
  // standard output, and its output must follow the line.
  const auto out = std::make_shared<OstreamWriter>(world.out, /*flush_each_write=*/true);
  // Runtime value questions are answered on standard input, the terminal's input.
  terminal.SetCommand(
      std::string(DeployCommand::kInfo.name),
      std::make_shared<DeployCommand>(
          world.disk, "unless-stopped",
          DeployCollaborators{.runner = runner,
                              .in = std::make_shared<DescriptorReader>(0, "standard input"),
                              .out = out,
                              .interactive = StdinIsInteractive,
                              .world = &world}));
  terminal.SetCommand(std::string(DockerPruneCommand::kInfo.name),
                      std::make_shared<DockerPruneCommand>(24, out, runner, world));
  terminal.SetCommand(std::string(UploadCommand::kInfo.name),
                      std::make_shared<UploadCommand>(runner, world));
  // No password reader: the backup operations read the password through ReadPassword over
  // the world's console and environment when they need it.
  const BackupCollaborators backup{.runner = runner, .out = out, .world = &world};
  terminal.SetCommand(std::string(BackupCommand::kInfo.name),
                      std::make_shared<BackupCommand>(backup));
  terminal.SetCommand(std::string(BackupVerifyCommand::kInfo.name),
                      std::make_shared<BackupVerifyCommand>(backup));
  terminal.SetCommand(std::string(RestoreCommand::kInfo.name),
                      std::make_shared<RestoreCommand>(backup));
  // It runs its programs itself: no runner to share.
  terminal.SetCommand(std::string(ProjectScriptCommand::kInfo.name),
                      std::make_shared<ProjectScriptCommand>(world));
  terminal.SetCommand(
      std::string(MigrationGenerateCommand::kInfo.name),
      std::make_shared<MigrationGenerateCommand>(
          world.disk,
          [&terminal](const Context& ctx, std::span<const std::string> words) {
            return terminal.RunCommand(ctx, words);
          },
          &terminal.Stdout()));
}

}  // namespace vorn::deployc
