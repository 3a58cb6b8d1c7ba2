/*
 * Fills the terminal's command table with the local run tooling. Each command is stored under the
 * name in its own kInfo, so the registered name and the command's description of itself cannot
 * drift apart. The dependencies are passed in at construction: most commands take the whole
 * outside world, while those that run scripts also take the terminal they are being registered on.
 */
#include "scripts/scommands/runc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/runc/compose_commands.h"
#include "scripts/scommands/runc/docker.h"
#include "scripts/scommands/runc/docker_build.h"
#include "scripts/scommands/runc/docker_exec.h"
#include "scripts/scommands/runc/docker_inspect.h"
#include "scripts/scommands/runc/docker_logs.h"
#include "scripts/scommands/runc/drop_fs_cache.h"
#include "scripts/scommands/runc/env_load.h"
#include "scripts/scommands/runc/parallel.h"
#include "scripts/scommands/runc/script.h"
#include "scripts/scommands/runc/watch.h"

namespace vorn::runc {

// Both references are kept by commands after this function returns, so neither may be a temporary
// of the caller.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  terminal.SetCommand(std::string(DockerCommand::kInfo.name),
                      std::make_shared<DockerCommand>(world));
  // The refresh function made by DiscoverModules holds a reference to world, so world has to stay
  // alive for as long as run:script can be called.
  terminal.SetCommand(std::string(ScriptCommand::kInfo.name),
                      std::make_shared<ScriptCommand>(terminal, DiscoverModules(world)));
  // The command points back at the terminal that holds it, because its task bodies are themselves
  // lines for that terminal.
  terminal.SetCommand(std::string(ParallelCommand::kInfo.name),
                      std::make_shared<ParallelCommand>(terminal));
  terminal.SetCommand(std::string(DockerLogsCommand::kInfo.name),
                      std::make_shared<DockerLogsCommand>(world));
  terminal.SetCommand(std::string(ContainerInspectCommand::kInfo.name),
                      std::make_shared<ContainerInspectCommand>(world));
  terminal.SetCommand(std::string(ContainerExecCommand::kInfo.name),
                      std::make_shared<ContainerExecCommand>(world));
  // Takes separate pieces derived from world instead of world itself: the operating system lookup,
  // the docker runner and the output.
  terminal.SetCommand(std::string(DropFSCacheCommand::kInfo.name),
                      std::make_shared<DropFSCacheCommand>(DockerOperatingSystem(world),
                                                           RunDocker(world), world.out));
  // Constructed without dependencies, so what it needs has to come with the call.
  terminal.SetCommand(std::string(LoadEnvCommand::kInfo.name), std::make_shared<LoadEnvCommand>());
  terminal.SetCommand(std::string(ComposeGenerateCommand::kInfo.name),
                      std::make_shared<ComposeGenerateCommand>(world));
  terminal.SetCommand(std::string(ComposeCommand::kInfo.name),
                      std::make_shared<ComposeCommand>(world));
  terminal.SetCommand(std::string(DockerBuildCommand::kInfo.name),
                      std::make_shared<DockerBuildCommand>(world));
  terminal.SetCommand(std::string(DockerTagCommand::kInfo.name),
                      std::make_shared<DockerTagCommand>(world));
  // Needs the terminal for the scripts it runs and, from world, just the clock.
  terminal.SetCommand(std::string(WatchChangesCommand::kInfo.name),
                      std::make_shared<WatchChangesCommand>(terminal, world.clock));
}

}  // namespace vorn::runc
