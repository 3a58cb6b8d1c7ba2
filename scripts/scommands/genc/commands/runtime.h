#pragma once
// Runtime: the place generator recipes run in. A runtime owns a private recipe terminal whose
// commands act on it, a template set with the base and model template functions, the template
// data its templates see, and an output base under which everything it renders lands. The
// project runtime runs the project's recipes unconfined; a module runtime runs a workspace
// module's recipes and refuses outputs that leave its output base; child runtimes serve the
// nested scopes of recipe commands with their own data and a deeper output base. Whatever a
// runtime reads stays inside its root after every link: the project's files inside the
// project, a module runtime's templates and helpers inside its module directory, a module
// template reference inside the referenced module's directory.
//
// Runtimes are made, run and closed on the command's thread. Renders they queue run on the
// file writer's threads and keep the runtime alive while they are pending.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command.h"
#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/confine.h"
#include "platform/gofmt/formatter.h"
#include "platform/gotemplate/template.h"
#include "platform/outside/outside.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/app_gen.h"
#include "scripts/modeldocument/document.h"
#include "scripts/scommands/genc/commands/data.h"
#include "scripts/scommands/genc/commands/implement.h"
#include "scripts/scommon/translate/registry.h"

namespace vorn::commands {

/// Given the bytes of the project's module manifest (which it may ignore), the model documents
/// of the run's modules, read under the caller's context.
using ModuleDocumentsProvider = std::function<Expected<std::vector<modeldocument::Document>>(
    const Context& ctx, std::string_view manifest)>;

/// The parsed commands a top runtime runs at the end of its run, shared with its children.
class DeferredCommands {
 public:
  void Add(std::unique_ptr<terminal::ParsedCommand> command);
  /// The list, left empty.
  std::vector<std::unique_ptr<terminal::ParsedCommand>> Take();

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<terminal::ParsedCommand>> commands_;  // guarded by mu_
};

/// The result of rendering one template file.
struct RenderedTemplate {
  std::string text;
  /// Whether the template called `unmodified` while it executed.
  bool called_unmodified = false;
};

/// A template path that may be a module template reference.
struct ModuleTemplatePath {
  /// The file a reference names; empty when the path is not a reference.
  std::string path;
  /// The directory of the module a reference names: the file is read inside it.
  std::string module_dir;
  bool is_reference = false;
};

/// The directory of the project's own recipes, relative to the project root.
inline constexpr std::string_view kProjectHelpersDir = "herd/gen/helpers";
inline constexpr std::string_view kProjectTemplatesDir = "herd/gen/templates";
inline constexpr std::string_view kProjectGenerateScript = "herd/gen.vorn";
inline constexpr std::string_view kProjectTranslationScript = "herd/gen/translations.vorn";

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  /// What every runtime of a run is given besides the model.
  struct Env {
    /// The writer of the run; must outlive every runtime and their queued renders.
    gencommon::AppGen* gen = nullptr;
    /// The project root as the run resolved it once (the writer's root), against which module
    /// outputs are confined; must outlive the runtimes.
    const fs::ConfinedRoot* root = nullptr;
    /// Formats the Go render modes' output; must outlive the runtimes.
    const gofmt::Formatter* formatter = nullptr;
    /// The recipe terminal's output; the process's standard output when null.
    std::ostream* stdout_stream = nullptr;
    /// The outside world of the run, which the recipe terminals and the commands they run
    /// reach; required, and must outlive the runtimes.
    const outside::Outside* outside = nullptr;
    /// The selections of the run's model (NewTemplateSelections of the model the runtimes are
    /// given), shared by the data of every runtime and item; null: each top runtime builds
    /// its own.
    std::shared_ptr<const TemplateSelections> selections;
  };

  /// The project runtime: herd/gen/helpers, herd/gen/templates, herd/gen.vorn and
  /// herd/gen/translations.vorn, unconfined; fails with the template set's error.
  [[nodiscard]] static Expected<std::shared_ptr<Runtime>> NewRuntime(
      Env env, std::shared_ptr<const appdef::Model> model);
  /// A module runtime, confined to the output base.
  [[nodiscard]] static Expected<std::shared_ptr<Runtime>> NewModuleRuntime(
      Env env, std::shared_ptr<const appdef::Model> model, std::string helpers_dir,
      std::string templates_dir, std::span<const std::string> generate_scripts,
      std::span<const std::string> translation_scripts);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  /// A child for a nested scope: output base deepened by `out_path`, its own data, template
  /// set and terminal. A confined runtime refuses an absolute path ("absolute generator output
  /// path %q") and one ValidateModuleOutput refuses.
  [[nodiscard]] Expected<std::shared_ptr<Runtime>> Child(std::string_view out_path,
                                                         TemplateData data) const;
  /// The child of gen:views:load: confined and views-only.
  [[nodiscard]] Expected<std::shared_ptr<Runtime>> ViewsChild(std::string_view out_path,
                                                              TemplateData data) const;

  /// Puts the output base at `base` (relative to the project root, cleaned by the caller) in
  /// place of the one the runtime was made with, closes the recipe terminal and gives the
  /// runtime a fresh one; for a child nothing has run on yet.
  void MoveOutBase(std::string base);

  /// Closes the recipe terminal; the runtime runs no more commands.
  void Close();

  /// The generate scripts, then (when none failed) the translation scripts, the translation
  /// flush in every case, then the deferred commands. A script's error wins over the flush's,
  /// which wins over the deferred commands' result.
  [[nodiscard]] Status Run(const Context& ctx);
  /// One script in the recipe terminal; a missing file is skipped.
  [[nodiscard]] Status RunScript(const Context& ctx, const std::string& path);
  /// Runs and clears the shared deferred list: nothing to do succeeds; collected write errors
  /// (joined) drop the list; otherwise the first failing command ends it.
  [[nodiscard]] Status RunDeferredCommands(const Context& ctx);
  /// Queues a parsed command for the end of the top runtime's run.
  void Defer(std::unique_ptr<terminal::ParsedCommand> command);

  /// The checked output path of a render: `out` rendered inline, joined under the output
  /// base, and in a confined runtime refused when absolute or leaving the output base.
  [[nodiscard]] Expected<std::string> RenderOutPath(const Context& ctx, std::string_view out,
                                                    const TemplateData& data) const;
  /// Whether `path` (relative to the project root) stays inside the output base, also
  /// through symbolic links (fs::Confine: the base may not be a link, every link on the way
  /// judged against the base's resolved form). Errors: "application path %q must not be a
  /// symlink", "output path %q escapes application path %q", "output path %q follows a
  /// symlink outside application path", a lookup's error.
  [[nodiscard]] Status ValidateModuleOutput(std::string_view path) const;

  /// .vorn/cache/translations/<last element>, resolved against the project root.
  std::string TranslationCachePath(std::string_view catalog) const;
  /// <OutDir>/static/raw/data/i18n/<last element>, resolved against the project root.
  std::string TranslationOutputPath(std::string_view catalog) const;

  void UseViewModules(ModuleDocumentsProvider provider) { view_modules_ = std::move(provider); }
  /// The reader of the workspace modules' model documents; empty when none was given.
  const ModuleDocumentsProvider& view_modules() const { return view_modules_; }
  void UseModuleTemplates(std::map<std::string, std::string> dirs) {
    module_template_dirs_ = std::move(dirs);
  }
  void UseImplementRegistry(std::shared_ptr<ImplementRegistry> registry) {
    implement_registry_ = std::move(registry);
  }
  /// Runs the registry's implementations unless it is already closed (then nothing happens):
  /// ImplementRegistry::Run's result.
  [[nodiscard]] Status RunImplementations(const Context& ctx);
  /// The snapshot an implementation registered here runs in: a child with no deeper output
  /// path and this runtime's data; the child's error unchanged.
  [[nodiscard]] Expected<ImplementEntry> SnapshotImplementEntry(std::string body) const;
  ImplementRegistry& implement_registry() const { return *implement_registry_; }

  /// Renders the template file of a --tmpl render (module references, project overrides,
  /// the project's helpers in module runtimes), each file read inside its root
  /// (ReadTemplateFile: "template path %q escapes the templates directory").
  [[nodiscard]] Expected<RenderedTemplate> RenderTemplateListing(std::string_view template_path,
                                                                 const TemplateData& data) const;
  /// "@module/path": the file below that module's public template directory.
  [[nodiscard]] Expected<ModuleTemplatePath> ResolveModuleTemplatePath(
      std::string_view template_path) const;
  /// Executes the helper template `name` of this runtime's set with `value`.
  [[nodiscard]] Expected<std::string> RenderHelperTemplate(std::string_view name,
                                                           const gotemplate::Value& value) const;

  /// Queues the rendering of a template file in the mode's writer operation; a template that
  /// calls `unmodified` is filed to render last.
  void ApplyTemplate(const Context& ctx, std::string_view mode, std::string template_path,
                     std::string out_path) const;

  terminal::Terminal* terminal() const { return terminal_.get(); }
  gencommon::AppGen& gen() const { return *env_.gen; }
  const gofmt::Formatter& formatter() const { return *env_.formatter; }
  const gotemplate::Template& template_base() const { return template_base_; }
  const TemplateData& data() const { return *data_; }
  const std::string& out_base() const { return out_base_; }
  const outside::Outside& outside() const { return *env_.outside; }
  bool confined() const { return confined_; }
  bool views_only() const { return views_only_; }
  const std::shared_ptr<translate::Registry>& translations() const { return translations_; }

 private:
  Runtime() = default;
  [[nodiscard]] static Expected<std::shared_ptr<Runtime>> Make(std::shared_ptr<Runtime> rt);
  [[nodiscard]] Expected<std::shared_ptr<Runtime>> MakeChild(std::string_view out_path,
                                                             TemplateData data,
                                                             bool views_only) const;
  void InitTerminal();
  Status FlushTranslations();
  // The run's project root (Env::root), else the writer's.
  [[nodiscard]] Expected<fs::ConfinedRoot> ProjectRoot() const;

  Env env_;
  std::shared_ptr<const appdef::Model> model_;
  std::unique_ptr<terminal::Terminal> terminal_;
  gotemplate::Template template_base_ = gotemplate::Template::New("base");
  std::string helpers_dir_;
  std::string templates_dir_;
  // What this runtime's templates and helpers are read inside: the project root, or a module
  // runtime's module directory.
  std::optional<fs::ConfinedRoot> read_root_;
  // Several paths joined with NUL; empty for none.
  std::string script_path_;
  std::string translations_path_;
  std::shared_ptr<const TemplateData> data_;
  std::string out_base_;
  std::shared_ptr<translate::Registry> translations_;
  std::shared_ptr<DeferredCommands> deferred_commands_;
  bool confined_ = false;
  bool views_only_ = false;
  std::shared_ptr<ImplementRegistry> implement_registry_;
  std::map<std::string, std::string> module_template_dirs_;
  ModuleDocumentsProvider view_modules_;
};

/// The base and the path joined and cleaned; an empty one gives the other cleaned, so an
/// absolute path lands under a non-empty base.
std::string JoinOutBase(std::string_view base, std::string_view path);

/// The module directory `dir` lies in: `dir` without its trailing elements `below`
/// ("gen/templates", "gen/templates/public"), or `dir` itself when it does not end so.
std::string ModuleDirOf(std::string_view dir, std::string_view below);

/// "render deferred to the end of generation", the writer's deferral sentinel.
const Error& ErrRenderDeferred();

}  // namespace vorn::commands
