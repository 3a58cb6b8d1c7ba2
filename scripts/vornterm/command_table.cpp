#include "scripts/vornterm/command_table.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command/blockcontentmarkdown/register.h"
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
    // The AI worker, the CI worker, the orchestrator and the sandbox sidecars.
    {"worker:ai:run", "Run your local AI worker connected to your VornCMS account"},
    {"worker:ci:run", "Run CI/CD for all projects owned by the signed-in account"},
    {"worker:orchestrator:run", "Run the provisioned project orchestrator"},
    {"worker:orchestrator:reconcile",
     "Confirm reconciled target state after the previous executor has stopped"},
    // The internal entrypoint's help is its one line.
    {"worker:orchestrator:recipe",
     "Execute the gateway-provisioned immutable recipe (internal entrypoint)",
     "Execute the gateway-provisioned immutable recipe (internal entrypoint)"},
    {"worker:orchestrator:pair",
     "Pair an administrator-provisioned project using a private one-time token file"},
    {"worker:orchestrator:join",
     "Join this server to a server group with the group's enrollment secret"},
    {"worker:orchestrator:prepare",
     "Run pinned CI preparation and capture its staged scheduler declaration"},
    {"worker:infrastructure:gateway",
     "Serve the administrator's restricted infrastructure gateway"},
    {"worker:ai:dockerfilter",
     "Serve the AI worker sandbox's filtered Docker API (started by worker:ai:run)"},
    {"worker:ai:egress", "Serve the AI worker sandbox's internet proxy (started by worker:ai:run)"},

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

// kUnbuiltCommands sorted by name, as the build sorts it.
constexpr auto kUnbuiltByName = [] {
  std::array<UnbuiltCommand, std::size(kUnbuiltCommands)> sorted{};
  std::copy(std::begin(kUnbuiltCommands), std::end(kUnbuiltCommands), sorted.begin());
  std::sort(sorted.begin(), sorted.end(),
            [](const UnbuiltCommand& a, const UnbuiltCommand& b) { return a.name < b.name; });
  return sorted;
}();
static_assert(std::adjacent_find(kUnbuiltByName.begin(), kUnbuiltByName.end(),
                                 [](const UnbuiltCommand& a, const UnbuiltCommand& b) {
                                   return a.name == b.name;
                                 }) == kUnbuiltByName.end(),
              "a command is listed twice");

// The stand-ins of kUnbuiltCommands, sorted by name as the command table keeps them. They
// hold nothing but views of the table, so one set made on first use serves every terminal for
// the rest of the process, each registered with a pointer that owns nothing.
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
  // What the table hands the registrations, made once per process: gen and clean share
  // the services (and so the one model provider); translate:json, translate:sync and
  // translate:prune share the registry; translate:sync resolves its languages through the
  // workspace modules.
  const sservices::VornCLIServices services{.AppDef = identity, .AppModel = std::move(model)};
  const std::shared_ptr<translate::Registry> translations = NewProcessTranslations();
  const auto languages = [&world](const Context& ctx) {
    return ModuleSupportedLanguages(ctx, world);
  };

  // Each command package registers its own commands here, in the table's order, through the
  // registration function it exports; its rows leave kUnbuiltCommands in the same change.
  cleanc::RegisterCommands(terminal, services, world.err);
  genc::RegisterCommands(terminal, world, services);
  blockcontentmarkdown::RegisterCommands(terminal, world);
  modulesc::RegisterCommands(terminal, world);
  translatec::RegisterCommands(terminal, world, translations, languages);
  cryptc::RegisterCommands(terminal, world);
  deployc::RegisterCommands(terminal, world);
  // fs:build keeps its formatter, which runs gofmt through this world's launcher.
  fsc::RegisterCommands(terminal, std::make_shared<const gofmt::Formatter>(world.launcher),
                        world.out);
  runc::RegisterCommands(terminal, world);
  filec::RegisterCommands(terminal, world);
  schedulerc::RegisterCommands(terminal, world);
  boardc::RegisterCommands(terminal, world);
  initc::RegisterCommands(terminal, world);
  templatec::RegisterCommands(terminal, world);
  mcpc::RegisterCommands(terminal, world);
  accountc::RegisterCommands(terminal, world);
  // re runs gen on this same terminal.
  rec::RegisterCommands(terminal);
  versionc::RegisterCommands(terminal, world);
  viewc::RegisterCommands(terminal);
  terminal.SetCommands(UnbuiltStandIns());
}

}  // namespace vorn::vornterm
