/*
 * Finds a project's modules by running its manifest as a script whose pull lines fill a Registry,
 * then fetching what was declared and running each module's own manifest to collect its scripts
 * and copies. Discover takes that whole path in a fixed order: declare, skip, apply the workspace,
 * fetch, load. ReadPulls stops after the declarations and runs them under a restricted context.
 * Both kinds of manifest go through RunManifest and differ only in the commands bound to the
 * registry or the module.
 */
#include "scripts/scommands/modulesc/registry.h"

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <utility>

#include <re2/re2.h>

#include "app/terminal/terminal.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "platform/base/no_destructor.h"
#include "platform/outside/outside.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommands/modulesc/copy_command.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/paths.h"
#include "scripts/scommands/modulesc/pull_command.h"
#include "scripts/scommands/modulesc/script_registration.h"

namespace vorn::modulesc {
namespace {

// The commands a manifest may run in the declaration context.
constexpr std::array<std::string_view, 12> kDeclarationCommands = {
    "pull",       "flow:if",      "flow:for",        "flow:try",
    "flow:retry", "data:load",    "run:scope",       "args:allow",
    "files:copy", "module:model", "module:generate", "module:translations"};

// Runs the manifest at `path` in a fresh full terminal of the tool's name (no version, the
// VORN prefix) holding the built-in script commands and `commands`; the terminal is closed
// on every way out.
Status RunManifest(const Context& ctx, const outside::Outside& world, const std::string& path,
                   const terminal::CommandMap& commands) {
  auto manifest = terminal::NewTerminal(terminal::TerminalParams{
      .AppDef = {.Name = "vorn", .Version = "", .Terminal = {.EnvPrefix = "VORN"}},
      .Outside = &world});
  // Set on top of the built-in commands, so the manifest can reach the registry or module these
  // were bound to.
  for (const auto& [name, command] : commands) manifest->SetCommand(name, command);
  // The result is kept, not returned at once, so that Close also runs after a failed manifest.
  Status result = manifest->RunCommandsFileWithArgs(ctx, path, {});
  manifest->Close();
  return result;
}

// The command keeps a pointer to the registry, so the registry must outlive the terminal that runs
// it; RunManifest closes that terminal before it returns.
terminal::CommandMap ProjectManifestCommands(Registry& registry) {
  return {{"pull", std::make_shared<PullCommand>(registry)}};
}

// A fresh set is made for each module, which is how a script registered by a manifest lands in the
// module that manifest belongs to.
terminal::CommandMap ModuleManifestCommands(Module& module) {
  return {
      {"module:model", std::make_shared<ScriptRegistration<ModelPhase>>(module)},
      {"module:generate", std::make_shared<ScriptRegistration<GeneratePhase>>(module)},
      {"module:translations", std::make_shared<ScriptRegistration<TranslationsPhase>>(module)},
      {"files:copy", std::make_shared<CopyCommand>(module)},
  };
}

// Whether the project's manifest at `path` exists; a status error other than "not there"
// is returned unchanged.
Expected<bool> ManifestExists(const fs::FileReader& disk, const std::string& path) {
  const Expected<fs::FileInfo> info = fs::StatAt(disk, path);
  if (info) return true;
  if (IsNotExist(info.error())) return false;
  return Fail(info.error());
}

// Runs the module's _module_main.vorn with the module's commands bound to it.
Status LoadManifest(const Context& ctx, const outside::Outside& world, const fs::FileReader& disk,
                    Module& module) {
  const std::string path = gosem::Join({std::string_view(module.Dir), kModuleManifest});
  // Looked up before the run so that an absent manifest is reported under the module's name rather
  // than as a failure to run a script.
  if (const auto info = fs::StatAt(disk, path); !info) {
    return Fail(ModuleManifestMissing(module.Name, info.error()));
  }
  if (Status run = RunManifest(ctx, world, path, ModuleManifestCommands(module)); !run) {
    return Fail(Error::Wrap("module " + gosem::Quote(module.Name) + " manifest", run.error()));
  }
  return Ok();
}

}  // namespace

// The alias becomes a directory name below the modules directory. Slashes are refused, and so is a
// leading dot, so "..", ".git" and "a/b" fail while "a.b-1" passes. An empty alias fails too,
// since one leading letter or digit is required.
bool ValidAlias(std::string_view alias) {
  static const NoDestructor<RE2> kAlias(R"(^[A-Za-z0-9][A-Za-z0-9._-]*$)");
  return RE2::FullMatch(alias, *kAlias);
}

// World and the warning stream are kept as pointers, so both must outlive the registry. Of the
// options, the directory and the frozen flag are copied.
Registry::Registry(std::string root, int64_t jobs, const Options& options,
                   const outside::Outside& world, std::ostream& warnings)
    : Root(std::move(root)),
      Jobs(jobs),
      world_(&world),
      dir_(options.Dir),
      frozen_(options.Frozen),
      warning_writer_(&warnings) {}

// An override replaces the whole path and is not joined to the root.
std::string Registry::ModulesDir() const {
  if (!dir_.empty()) return dir_;
  return gosem::Join({std::string_view(Root), kDefaultModulesDir});
}

// Names are compared exactly, so "a" and "A" are two modules. The first declaration stays when a
// second one fails, and the list keeps declaration order, which later decides the load order.
Status Registry::Declare(PullSpec spec) {
  const auto same = [&](const PullSpec& earlier) { return earlier.Name == spec.Name; };
  if (std::ranges::any_of(pulls_, same)) return Fail(DeclaredTwice(spec.Name));
  pulls_.push_back(std::move(spec));
  return Ok();
}

std::vector<std::string> Registry::ModelScripts() const {
  std::vector<std::string> scripts;
  for (const auto& module : Modules) {
    scripts.insert(scripts.end(), module->ModelScripts.begin(), module->ModelScripts.end());
  }
  return scripts;
}

// Yields the same scripts in the same order as ModelScripts, but pairs each one with its module's
// directory, so equal script paths from two modules stay distinguishable.
std::vector<modelinclude::Source> Registry::ModelSources() const {
  std::vector<modelinclude::Source> sources;
  for (const auto& module : Modules) {
    for (const std::string& script : module->ModelScripts) {
      sources.push_back(modelinclude::Source{.Root = module->Dir, .Path = script});
    }
  }
  return sources;
}

// The lock covers the write and the flush together, so texts from concurrent callers do not mix.
// Nothing is appended; a line break must be part of the text.
void Registry::Warn(std::string_view text) {
  const std::scoped_lock lock(warning_mu_);
  warning_writer_->write(text.data(), static_cast<std::streamsize>(text.size()));
  warning_writer_->flush();
}

// An alias that matches no declaration is ignored.
void Registry::Skip(std::span<const std::string> aliases) {
  std::erase_if(pulls_, [&](const PullSpec& spec) {
    return std::ranges::find(aliases, spec.Name) != aliases.end();
  });
}

Expected<std::unique_ptr<Registry>> Discover(const Context& ctx, const outside::Outside& world,
                                             std::string_view root, int64_t jobs,
                                             std::span<const std::string> skipped) {
  // Checked first, so a bad job count fails even in a project without a manifest. Zero is an error
  // here and does not reach the fetch, which would read it as its default.
  if (jobs < 1) return Fail(JobsNotPositive());
  auto registry =
      std::make_unique<Registry>(std::string(root), jobs, OptionsFrom(ctx), world, world.err);
  VORN_ASSIGN_OR_RETURN(const fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  VORN_ASSIGN_OR_RETURN(const std::string manifest, ConfinedPath(*disk, root, kModulesManifest),
                        "modules manifest");
  VORN_ASSIGN_OR_RETURN(const bool exists, ManifestExists(*disk, manifest), "");
  // A project without modules has nothing to fetch or load.
  if (!exists) return registry;
  if (Status run = RunManifest(ctx, world, manifest, ProjectManifestCommands(*registry)); !run) {
    return Fail(Error::Wrap("load " + std::string(kModulesManifest), run.error()));
  }
  // The aliases are checked only after the manifest has run, so a manifest error is reported ahead
  // of a malformed alias.
  if (!std::ranges::all_of(skipped, [](const std::string& alias) { return ValidAlias(alias); })) {
    return Fail(InvalidSkippedAlias());
  }
  // Skipping comes before the workspace and the fetch, so a skipped module is neither fetched nor
  // loaded.
  registry->Skip(skipped);
  VORN_TRY(registry->ApplyWorkspace(ctx), "");
  VORN_TRY(registry->PullAll(ctx), "");
  // The declarations stay readable through pulls() while Modules is empty.
  if (FetchOnlyFrom(ctx)) return registry;
  // Runs only after all fetches have succeeded, because each manifest is read from the module's
  // directory. Modules load one after another in declaration order, and the first failure ends the
  // discovery without a registry.
  for (const PullSpec& spec : registry->pulls()) {
    auto module = std::make_shared<Module>();
    module->Name = spec.Name;
    // A directory already resolved for the declaration wins. Otherwise the alias is joined to the
    // modules directory: with the override "/m", module "a" is loaded from "/m/a".
    module->Dir = spec.resolvedDir.empty() ? gosem::Join({registry->ModulesDir(), spec.Name})
                                           : spec.resolvedDir;
    VORN_TRY(LoadManifest(ctx, world, *disk, *module), "");
    registry->Modules.push_back(std::move(module));
  }
  return registry;
}

Expected<std::vector<PullSpec>> ReadPulls(const Context& ctx, const outside::Outside& world,
                                          std::string_view root) {
  // Only the manifest run below uses this context; the file system is still taken from the
  // caller's.
  const Context declaration = DeclarationContext(ctx, std::string(root));
  VORN_ASSIGN_OR_RETURN(const fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  VORN_ASSIGN_OR_RETURN(const std::string manifest, ConfinedPath(*disk, root, kModulesManifest),
                        "");
  VORN_ASSIGN_OR_RETURN(const bool exists, ManifestExists(*disk, manifest), "");
  if (!exists) return std::vector<PullSpec>();
  // The registry merely collects declarations and is dropped on return, so the job count of 1 and
  // the zero options start no fetch and pick no directory.
  Registry registry(std::string(root), 1, Options{}, world, world.err);
  VORN_TRY(RunManifest(declaration, world, manifest, ProjectManifestCommands(registry)), "");
  return registry.pulls();
}

// Sets the working directory to the root, then attaches a test that accepts a command only when
// its full name is in the list: "flow:if" is accepted, "flow" is not.
Context DeclarationContext(const Context& ctx, std::string root) {
  return terminal::WithUntrusted(
      terminal::WithWorkingDirectory(ctx, std::move(root)), [](std::string_view name) {
        return std::ranges::find(kDeclarationCommands, name) != kDeclarationCommands.end();
      });
}

}  // namespace vorn::modulesc
