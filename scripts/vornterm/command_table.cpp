#include "scripts/vornterm/command_table.h"

#include <algorithm>
#include <cstddef>
#include <array>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/command/blockcontentmarkdown/register.h"
#include "app/terminal/deferred_commands.h"
#include "app/terminal/unavailable_command.h"
#include "app/types/video_embed.h"
#include "platform/base/no_destructor.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gofmt/formatter.h"
#include "scripts/scommands/accountc/register.h"
#include "scripts/scommands/boardc/register.h"
#include "scripts/scommands/cleanc/register.h"
#include "scripts/scommands/cryptc/register.h"
#include "scripts/scommands/deployc/register.h"
#include "scripts/scommands/filec/register.h"
#include "scripts/scommands/fsc/register.h"
#include "scripts/scommands/genc/register.h"
#include "scripts/scommands/initc/register.h"
#include "scripts/scommands/mcpc/register.h"
#include "scripts/scommands/modulesc/register.h"
#include "scripts/scommands/rec/rec.h"
#include "scripts/scommands/runc/register.h"
#include "scripts/scommands/schedulerc/register.h"
#include "scripts/scommands/templatec/register.h"
#include "scripts/scommands/translatec/register.h"
#include "scripts/scommands/versionc/register.h"
#include "scripts/scommands/viewc/register.h"
#include "scripts/scommands/workerc/register.h"
#include "scripts/scommon/translate/registry.h"
#include "scripts/sservices/vorn_cli_services.h"
#include "scripts/vornterm/module_languages.h"

namespace vorn::vornterm {
namespace {

using terminal::UnavailableCommand;
using terminal::UnbuiltCommand;

// The commands of packages not built yet, in the table's order. A package that joins the build
// takes its rows out of here and registers its commands itself (see RegisterCommands).
constexpr UnbuiltCommand kUnbuiltCommands[] = {
    // Deployment, worker hosting and the remote site commands.
    {"deploy:worker", "Build, install and operate an AI worker on an SSH host"},
    {"deploy:ci-worker", "Build, install and operate a CI worker on an SSH host"},
};

// The translation registry of the process over the process's disk (the whole disk, as every
// command's).
std::shared_ptr<translate::Registry> NewProcessTranslations() {
  auto disk = ProcessDisk();
  if (!disk) {
    throw Panic(Error::Wrap("open the file system of the translation catalogs", disk.error()));
  }
  return std::make_shared<translate::Registry>(**disk);
}

// The stand-ins of kUnbuiltCommands, sorted by name as the command table keeps them. They
// hold nothing but views of the table, so one set made on first use serves every terminal for
// the rest of the process, each registered with a pointer that owns nothing.
std::span<const terminal::Terminal::NamedCommand> UnbuiltStandIns();

// The command packages of the table, in the order of their registrations when every one is
// needed; the stand-ins of kUnbuiltCommands come last.
enum Package : std::size_t {
  kClean,
  kGen,
  kBlockContentMarkdown,
  kModules,
  kTranslate,
  kCrypt,
  kDeploy,
  kFs,
  kRun,
  kFile,
  kScheduler,
  kBoard,
  kInit,
  kTemplate,
  kMcp,
  kAccount,
  kRe,
  kVersion,
  kView,
  kWorker,
  kUnbuilt,
  kPackages,  // the number of packages
};

// Every command a package registers, with its line of the command list (the command's
// ShortDesc) and its package: a start lists and finds the commands from here and makes only
// the package whose command it runs. A package that adds a command adds its row here (the
// table test fails on a name a package registers that this table lacks, on a row its package
// does not register, and on a line that differs).
constexpr terminal::DeferredCommand kPackageCommands[] = {
    {"clean", "Remove generated code (if unchanged)", kClean},
    {"gen", "Generate application code", kGen},
    {"block-content:from-markdown", "Convert Markdown into block_content JSON",
     kBlockContentMarkdown},
    {"modules:sync", "Fetch or update the project's modules", kModules},
    {"translate:json", "Add translation definitions to an in-memory JSON catalog", kTranslate},
    {"translate:prune", "Preview or remove obsolete generated translation keys", kTranslate},
    {"translate:sync", "Translate stale catalog entries, or all non-fixed values with --force",
     kTranslate},
    {"translate:markdown",
     "Translate, review, and optionally correct a Markdown file with OpenAI or Ollama",
     kTranslate},
    {"encrypt", "Compress and encrypt files with a password", kCrypt},
    {"decrypt", "Decrypt and extract a password-protected archive", kCrypt},
    {"deploy", "Build and deploy through a restricted declarative plan", kDeploy},
    {"remote:docker:prune", "Report or prune disposable Docker data on the deployment SSH host",
     kDeploy},
    {"remote:upload", "Upload files to ~/deploy/<scope>/data/<to>", kDeploy},
    {"remote:backup", "Create and encrypt a complete remote site backup", kDeploy},
    {"remote:backup:verify", "Verify a backup by restoring it into an isolated database", kDeploy},
    {"remote:restore", "Restore a complete site backup to the remote deployment", kDeploy},
    {"remote:project:script", "Run a declared script in an existing application stage", kDeploy},
    {"db:migration:generate", "Generate a migration by comparing two PostgreSQL schemas", kDeploy},
    {"fs:build", "Compile a directory into a Go filesystem package", kFs},
    {"run:docker", "Run a shell script inside docker", kRun},
    {"run:script",
     "Run a vorn script file (arguments after -- are available as {{args}}, {{args.name}} and "
     "{{arg.name}})",
     kRun},
    {"run:parallel", "Run vorn scripts in parallel", kRun},
    {"docker:logs", "Read bounded logs from one existing container (trusted recipes only)", kRun},
    {"docker:inspect",
     "Read container runtime diagnostics without environment secrets (trusted recipes only)",
     kRun},
    {"docker:exec", "Execute tools inside an existing isolated container (trusted recipes only)",
     kRun},
    {"docker:drop-fs-cache",
     "Drop Docker Desktop's filesystem lookup caches so containers see regenerated files", kRun},
    {"env:load", "Load environment variables from a file", kRun},
    {"docker:compose:generate", "Generate a restricted production Docker Compose file", kRun},
    {"docker:compose", "Run an allowed action from the generated deployment Compose file", kRun},
    {"docker:build",
     "Build a Docker image without publishing (remote endpoints require a trusted recipe)", kRun},
    {"docker:tag", "Tag an existing Docker image (trusted recipes only)", kRun},
    {"watch:changes", "Watch file changes and restart named scripts", kRun},
    {"file:render", "Render a text template with JSON data into a project file", kFile},
    {"file:upload", "Atomically upload regular project files using SFTP (trusted recipes only)",
     kFile},
    {"scheduler", "Declare project-local jobs using every, at, after or daily-at", kScheduler},
    {"board:list", "Manage online task boards: board:list", kBoard},
    {"board:show", "Manage online task boards: board:show", kBoard},
    {"task:list", "Manage online task boards: task:list", kBoard},
    {"task:show", "Manage online task boards: task:show", kBoard},
    {"task:add", "Manage online task boards: task:add", kBoard},
    {"task:update", "Manage online task boards: task:update", kBoard},
    {"task:move", "Manage online task boards: task:move", kBoard},
    {"task:attach", "Manage online task boards: task:attach", kBoard},
    {"task:attachments", "Manage online task boards: task:attachments", kBoard},
    {"task:detach", "Manage online task boards: task:detach", kBoard},
    {"task:download", "Manage online task boards: task:download", kBoard},
    {"init", "Create a project from a registry template", kInit},
    {"template:init", "Manage versioned project templates: init", kTemplate},
    {"template:validate", "Manage versioned project templates: validate", kTemplate},
    {"template:version", "Manage versioned project templates: version", kTemplate},
    {"template:publish", "Manage versioned project templates: publish", kTemplate},
    {"template:list", "Manage versioned project templates: list", kTemplate},
    {"template:show", "Manage versioned project templates: show", kTemplate},
    {"template:pull", "Manage versioned project templates: pull", kTemplate},
    {"mcp", "Serve scoped VornCMS MCP over stdio", kMcp},
    {"login", "Sign in to VornCMS (use --ci with VORN_CI_TOKEN for CI)", kAccount},
    {"logout", "Revoke CLI access and remove local credentials", kAccount},
    {"re", "Regenerate code in place and remove orphaned generated files", kRe},
    {"version", "Print the vorn version", kVersion},
    {"build:info", "Print the compiled version and the build mode as JSON", kVersion},
    {"version:set", "Set the source version", kVersion},
    {"version:bump", "Increment the source version", kVersion},
    {"view:validate", "Validate the project's Vorn view definitions", kView},
    {"view:format", "Format Vorn declarations, models and recipes without executing them", kView},
    {"format", "Format Vorn declarations, models and recipes without executing them", kView},
    {"worker:orchestrator:pair",
     "Pair an administrator-provisioned project using a private one-time token file", kWorker},
    {"worker:orchestrator:join",
     "Join this server to a server group with the group's enrollment secret", kWorker},
    {"worker:orchestrator:run", "Run the provisioned project orchestrator", kWorker},
    {"worker:infrastructure:gateway",
     "Serve the administrator's restricted infrastructure gateway", kWorker},
    {"worker:orchestrator:reconcile",
     "Confirm reconciled target state after the previous executor has stopped", kWorker},
    {"worker:orchestrator:prepare",
     "Run pinned CI preparation and capture its staged scheduler declaration", kWorker},
    {"worker:ai:run", "Run your local AI worker connected to your VornCMS account", kWorker},
    {"worker:orchestrator:recipe",
     "Execute the gateway-provisioned immutable recipe (internal entrypoint)", kWorker},
    {"worker:ai:dockerfilter",
     "Serve the AI worker sandbox's filtered Docker API (started by worker:ai:run)", kWorker},
    {"worker:ai:egress", "Serve the AI worker sandbox's internet proxy (started by worker:ai:run)",
     kWorker},
    {"worker:ci:run", "Run CI/CD for all projects owned by the signed-in account", kWorker},
};

// Registers the commands of one package on `terminal`. What the packages share is made by
// RegisterCommands, once per table: gen and clean share the services (and so the one model
// provider); translate:json, translate:sync and translate:prune share the registry, and
// translate:sync resolves its languages through the workspace modules.
void RegisterPackage(Package package, const sservices::VornCLIServices& services,
                     terminal::Terminal& terminal, const outside::Outside& world) {
  switch (package) {
    case kClean: return cleanc::RegisterCommands(terminal, services, world.err);
    case kGen: return genc::RegisterCommands(terminal, world, services);
    case kBlockContentMarkdown: return blockcontentmarkdown::RegisterCommands(terminal, world);
    case kModules: return modulesc::RegisterCommands(terminal, world);
    case kTranslate:
      return translatec::RegisterCommands(
          terminal, world, NewProcessTranslations(),
          [&world](const Context& ctx) { return ModuleSupportedLanguages(ctx, world); });
    case kCrypt: return cryptc::RegisterCommands(terminal, world);
    case kDeploy: return deployc::RegisterCommands(terminal, world);
    // fs:build keeps its formatter, which runs gofmt through this world's launcher.
    case kFs:
      return fsc::RegisterCommands(
          terminal, std::make_shared<const gofmt::Formatter>(world.launcher), world.out);
    case kRun: return runc::RegisterCommands(terminal, world);
    case kFile: return filec::RegisterCommands(terminal, world);
    case kScheduler: return schedulerc::RegisterCommands(terminal, world);
    case kBoard: return boardc::RegisterCommands(terminal, world);
    case kInit: return initc::RegisterCommands(terminal, world);
    case kTemplate: return templatec::RegisterCommands(terminal, world);
    case kMcp: return mcpc::RegisterCommands(terminal, world);
    case kAccount: return accountc::RegisterCommands(terminal, world);
    // re runs gen on this same terminal.
    case kRe: return rec::RegisterCommands(terminal);
    case kVersion: return versionc::RegisterCommands(terminal, world);
    case kView: return viewc::RegisterCommands(terminal);
    case kWorker: return workerc::RegisterCommands(terminal, world);
    case kUnbuilt: return terminal.SetCommands(UnbuiltStandIns());
    case kPackages: break;
  }
  throw Panic(fmt::format("no command package {}", static_cast<std::size_t>(package)));
}

// The whole table sorted by name: the packages' commands and the stand-ins.
constexpr auto kCommandTable = [] {
  std::array<terminal::DeferredCommand, std::size(kPackageCommands) + std::size(kUnbuiltCommands)>
      table{};
  auto at = std::copy(std::begin(kPackageCommands), std::end(kPackageCommands), table.begin());
  for (const UnbuiltCommand& row : kUnbuiltCommands) {
    *at++ = {.name = row.name, .short_desc = row.short_desc, .group = kUnbuilt};
  }
  std::sort(table.begin(), table.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return table;
}();
static_assert(std::adjacent_find(kCommandTable.begin(), kCommandTable.end(),
                                 [](const auto& a, const auto& b) { return a.name == b.name; }) ==
                  kCommandTable.end(),
              "a command is listed twice");

// kUnbuiltCommands sorted by name, as the build sorts it.
constexpr auto kUnbuiltByName = [] {
  std::array<UnbuiltCommand, std::size(kUnbuiltCommands)> sorted{};
  std::copy(std::begin(kUnbuiltCommands), std::end(kUnbuiltCommands), sorted.begin());
  std::sort(sorted.begin(), sorted.end(),
            [](const UnbuiltCommand& a, const UnbuiltCommand& b) { return a.name < b.name; });
  return sorted;
}();

std::span<const terminal::Terminal::NamedCommand> UnbuiltStandIns() {
  struct StandIns {
    std::vector<UnavailableCommand> commands;
    std::vector<terminal::Terminal::NamedCommand> named;
  };
  static const NoDestructor<StandIns> stand_ins([] {
    StandIns made;
    made.commands.reserve(kUnbuiltByName.size());
    for (const UnbuiltCommand& row : kUnbuiltByName) made.commands.emplace_back(row);
    made.named.reserve(made.commands.size());
    for (const UnavailableCommand& command : made.commands) {
      made.named.push_back({command.row().name, std::shared_ptr<const terminal::Command>(
                                                    std::shared_ptr<const void>(), &command)});
    }
    return made;
  }());
  return stand_ins->named;
}

}  // namespace

Expected<fs::ConfinedFileSystem*> ProcessDisk() {
  static std::mutex mu;
  // Never destroyed: commands may use it until the process exits.
  static fs::ConfinedFileSystem* disk = nullptr;
  const std::scoped_lock lock(mu);
  if (disk == nullptr) {
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::ConfinedFileSystem> opened,
                          fs::ConfinedFileSystem::Open("/"), "");
    disk = opened.release();
  }
  return disk;
}

void RegisterCommands(const core::AppDef& identity, std::shared_ptr<smodel::Provider> model,
                      terminal::Terminal& terminal, const outside::Outside& world) {
  // Listed now, made on first use: a start makes only the package whose command it runs.
  auto services = std::make_shared<const sservices::VornCLIServices>(
      sservices::VornCLIServices{.AppDef = identity, .AppModel = std::move(model)});
  terminal.DeferCommands(kCommandTable, [services = std::move(services), &world](
                                            std::size_t package, terminal::Terminal& on) {
    RegisterPackage(static_cast<Package>(package), *services, on, world);
  });
}

std::span<const terminal::DeferredCommand> CommandTable() { return kCommandTable; }

std::size_t CommandPackages() { return kPackages; }

void RegisterCommandPackage(std::size_t package, const core::AppDef& identity,
                            std::shared_ptr<smodel::Provider> model, terminal::Terminal& terminal,
                            const outside::Outside& world) {
  const sservices::VornCLIServices services{.AppDef = identity, .AppModel = std::move(model)};
  RegisterPackage(static_cast<Package>(package), services, terminal, world);
}

}  // namespace vorn::vornterm
