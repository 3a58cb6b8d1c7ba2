#pragma once
// Registry: the workspace modules of one project. Discover runs the project's module manifest
// herd/_modules.vorn (its `pull` lines), applies the workspace file, fetches or checks every
// declared module and runs each module's own manifest _module_main.vorn; ReadPulls reads the
// declarations alone. Both manifests are scripts of the tool's full language, each run in a
// fresh terminal of its own that knows only the built-in script commands and the commands of
// its manifest, so commands bound to one registry or module never reach another.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/outside/outside.h"
#include "platform/process/process_launcher.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/app_gen.h"
#include "scripts/modelinclude/model_include.h"
#include "scripts/scommands/modulesc/module.h"
#include "scripts/scommands/modulesc/options.h"

namespace vorn::modulesc {

/// The project's module manifest below the project root.
inline constexpr std::string_view kModulesManifest = "herd/_modules.vorn";
/// Every module's own manifest, at the top of its directory.
inline constexpr std::string_view kModuleManifest = "_module_main.vorn";
/// The default module directory root below the project root.
inline constexpr std::string_view kDefaultModulesDir = ".vorn/modules";

/// True when `alias` may name a module: ASCII letters, digits, ".", "_" and "-", beginning
/// with a letter or digit.
bool ValidAlias(std::string_view alias);

class Registry {
 public:
  /// An empty registry of the project at `root` (as given) that fetches `jobs` modules at a
  /// time with the module directory override and the frozen flag of `options`; warnings go
  /// to `warnings`, which must outlive it.
  /// Git runs through the launcher of `world`, which also runs the manifests' terminals and
  /// must outlive the registry; warnings go to `warnings`.
  Registry(std::string root, int64_t jobs, const Options& options, const outside::Outside& world,
           std::ostream& warnings);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  std::string Root;
  int64_t Jobs = 0;
  /// The loaded modules in declaration order (empty after a fetch-only discovery).
  std::vector<std::shared_ptr<Module>> Modules;

  /// The module directory root: the override, else Root/.vorn/modules.
  std::string ModulesDir() const;
  /// The declarations in manifest order (without the skipped ones once discovery removed
  /// them).
  const std::vector<PullSpec>& pulls() const { return pulls_; }

  /// The run of one parsed `pull`: appends the declaration, or fails with "module %q is
  /// declared more than once" when its alias was declared before.
  [[nodiscard]] Status Declare(PullSpec spec);

  /// Every module's model scripts: modules in order, each module's in registration order.
  std::vector<std::string> ModelScripts() const;
  /// The same scripts with the directory of the module that registered each.
  std::vector<modelinclude::Source> ModelSources() const;

  /// Queues every declared copy on `gen` (modules in order, each module's copies in manifest
  /// order), then waits for the writer. The first copy that fails ends the call with "module
  /// %q files:copy: %w", the writes queued before it left to the writer; otherwise the
  /// writer's collected errors are returned joined, one per line.
  [[nodiscard]] Status CopyFiles(gencommon::AppGen& gen, const appdef::Model& model) const;

  /// Writes `text` to the warning stream as one piece, serialised with other warnings.
  void Warn(std::string_view text);

 private:
  friend Expected<std::unique_ptr<Registry>> Discover(const Context&, const outside::Outside&,
                                                      std::string_view, int64_t,
                                                      std::span<const std::string>);

  // The launcher Git runs through.
  process::ProcessLauncher& launcher() const { return world_->launcher; }
  // Drops the declarations of the given aliases, the others keeping their order.
  void Skip(std::span<const std::string> aliases);
  // Sets the resolvedDir of the declarations the context's workspace file names.
  [[nodiscard]] Status ApplyWorkspace(const Context& ctx);
  // Brings every declared module to its declared state, Jobs at a time.
  [[nodiscard]] Status PullAll(const Context& ctx);
  // Brings one module to its declared state.
  [[nodiscard]] Status Pull(const Context& ctx, const PullSpec& spec);
  // Checks out the declared revision of a fetched checkout.
  [[nodiscard]] Status CheckOutRevision(const Context& ctx, const std::string& dir,
                                        const PullSpec& spec);
  // The directory a Git module is cloned into: below the override (which must not be a
  // link), else the confined project path .vorn/modules/ALIAS.
  [[nodiscard]] Expected<std::string> ModuleDir(const fs::FileReader& disk,
                                                std::string_view alias) const;
  // Checks out `branch` following the origin's branch; a local branch with commits the
  // origin lacks is checked out as it is, with a warning.
  [[nodiscard]] Status CheckoutBranch(const Context& ctx, const std::string& dir,
                                      std::string_view alias, std::string_view branch);

  const outside::Outside* world_;
  std::string dir_;  // the override, absolute and cleaned, or empty
  bool frozen_ = false;
  std::vector<PullSpec> pulls_;
  std::ostream* warning_writer_;
  std::mutex warning_mu_;  // serialises the warnings of concurrent fetches
};

/// Discovers the modules of the project at `root`, fetching `jobs` at a time: runs the
/// manifest (none: an empty registry, `skipped` not even checked), drops the declarations of
/// the `skipped` aliases, applies the workspace file of the context, fetches every module,
/// and, unless the context asks only for the fetch, runs each module's manifest in
/// declaration order. The project root is the caller's. Errors: "module jobs must be greater
/// than zero"; "modules manifest: %w" (its path refused); the manifest's status error
/// unchanged; "load herd/_modules.vorn: %w" (the manifest's run, with the failing line's
/// location); "invalid skipped module alias"; the workspace file's and the fetch's errors
/// unchanged; a module's "module %q: required script _module_main.vorn: %w" or "module %q
/// manifest: %w", which stops the discovery before any later module.
/// Git and the manifests' terminals run in `world`, which must outlive the registry.
[[nodiscard]] Expected<std::unique_ptr<Registry>> Discover(
    const Context& ctx, const outside::Outside& world, std::string_view root, int64_t jobs,
    std::span<const std::string> skipped = {});

/// The declarations of the project at `root` without fetching or looking at any module, the
/// manifest run in the declaration context; a missing manifest gives none. Errors are
/// returned unwrapped: the path rule's, the status error, the run's.
[[nodiscard]] Expected<std::vector<PullSpec>> ReadPulls(const Context& ctx,
                                                        const outside::Outside& world,
                                                        std::string_view root);

/// `ctx` with `root` as the working directory and untrusted mode allowing only the commands
/// of the manifests: pull, flow:if, flow:for, flow:try, flow:retry, data:load, run:scope,
/// args:allow, files:copy, module:model, module:generate and module:translations.
Context DeclarationContext(const Context& ctx, std::string root);

}  // namespace vorn::modulesc
