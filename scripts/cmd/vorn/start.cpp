#include "scripts/cmd/vorn/start.h"

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/appcore/exit.h"
#include "app/appcore/signal_canceller.h"
#include "app/envfiles/envfiles.h"
#include "app/terminal/terminal.h"
#include "app/terminal/working_dir.h"
#include "platform/base/no_destructor.h"
#include "platform/base/process_env.h"
#include "platform/fs/confined_file_system.h"
#include "platform/outside/outside.h"
#include "scripts/appdef/app_def.h"
#include "scripts/scommands/modulesc/options.h"
#include "scripts/vornterm/vornterm.h"

namespace vorn::cmd {
namespace {

// What a start keeps for the rest of the process: the outside world and the top-level command
// table. Held here, they are not taken apart when the process ends, which would only cost
// time; nothing uses them once Start returns, and a later start in the same process replaces
// them (the table first: its commands refer to the world).
struct KeptForProcess {
  std::shared_ptr<terminal::CommandMap> commands;
  std::unique_ptr<outside::SystemOutside> world;
};

KeptForProcess& Kept() {
  static NoDestructor<KeptForProcess> kept;
  return *kept;
}

int RunStart(std::span<const std::string> process_args, const StartHooks& hooks) {
  // 1. The context that the first SIGINT or SIGTERM cancels.
  auto signals = appcore::SignalCanceller::Start(Context::Background());
  if (!signals) appcore::ExitOnError(Status(std::unexpected(signals.error())));
  // Files are reached through the whole disk as one file system, shared with the commands.
  auto disk = vornterm::ProcessDisk();
  if (!disk) appcore::ExitOnError(Status(std::unexpected(disk.error())));
  // The canceller rides along, for the one command that takes the signals over while it runs.
  Context ctx = terminal::WithFileSystem(
      appcore::WithSignals((*signals)->context(), **signals), **disk);
  // The outside world, made once here and handed to every terminal and command registration.
  Kept().commands.reset();
  Kept().world = std::make_unique<outside::SystemOutside>(**disk);
  const outside::Outside& world = Kept().world->outside();

  // 2. The untrusted switch, or the project's env files (every failure ignored).
  std::vector<std::string> args(process_args.begin(), process_args.end());
  const bool untrusted = !args.empty() && args.front() == "--untrusted";
  if (untrusted) {
    args.erase(args.begin());
  } else if (const Expected<std::string> cwd = ProcessWorkingDirectory(); cwd) {
    // The working directory is looked up once, not once for each file.
    IgnoreError(envfiles::Load(**disk, *cwd, {envfiles::Kind::Dev, envfiles::Kind::Private}),
                "a trusted start goes on without the project env files");
  }

  // 3. and 4. The workspace and module switches, stored in the context.
  auto workspace = modulesc::ParseWorkspaceOption(args);
  if (!workspace) appcore::ExitOnError(Status(std::unexpected(workspace.error())));
  if (!workspace->workspace.empty()) ctx = modulesc::WithWorkspace(ctx, workspace->workspace);
  auto modules = modulesc::ParseModuleOptions(workspace->rest);
  if (!modules) appcore::ExitOnError(Status(std::unexpected(modules.error())));
  ctx = modulesc::WithOptions(ctx, modules->options);

  // 5. The top-level terminal with its built-in commands, waiting on the world's clock.
  const core::AppDef app_def = appdef::ToolAppDef(**disk);
  Kept().commands = std::make_shared<terminal::CommandMap>();
  auto terminal = terminal::NewTerminal(terminal::TerminalParams{
      .AppDef = app_def, .Commands = Kept().commands, .Outside = &world});

  // 6. and 7. The command table and the start-up application services.
  if (hooks.before_table) hooks.before_table(*terminal);
  vornterm::RegisterCommands(app_def, std::make_shared<smodel::Provider>(), *terminal, world);
  if (hooks.register_extra) hooks.register_extra(*terminal);
  appcore::ExitOnError(vornterm::RegisterAppCommands(ctx, *terminal, world));

  // 8. The untrusted context.
  if (untrusted) {
    auto untrusted_ctx = vornterm::WithUntrusted(ctx, *terminal, ".");
    if (!untrusted_ctx) appcore::ExitOnError(Status(std::unexpected(untrusted_ctx.error())));
    ctx = *untrusted_ctx;
  }

  // 9. The command line.
  if (hooks.before_command) hooks.before_command(*terminal);
  appcore::ExitOnError(terminal->RunCommand(ctx, modules->rest));
  terminal->Close();
  return 0;
}

}  // namespace

int Start(std::span<const std::string> process_args, const StartHooks& hooks) {
  // The last line of defence: failures are values and commands' panics are caught where they
  // run, so whatever arrives here is a defect, reported as a failure rather than an abort.
  try {
    return RunStart(process_args, hooks);
  } catch (const std::bad_alloc&) {
    appcore::ExitOnError("out of memory");
  } catch (const Panic& panic) {
    appcore::ExitOnError("panic: " + panic.message());
  } catch (const std::exception& e) {
    appcore::ExitOnError(std::string("internal error: ") + e.what());
  } catch (...) {
    appcore::ExitOnError("internal error: unknown exception");
  }
}

}  // namespace vorn::cmd
