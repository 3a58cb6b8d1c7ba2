/*
 * Builds the runtimes that generator recipes run in and drives a run from its scripts to its
 * deferred commands. NewRuntime and NewModuleRuntime fill in the paths and go through Make, which
 * creates the shared state; MakeChild hands that state on and gives the child its own data,
 * template base, output base and terminal. Run executes the scripts in the terminal, flushes the
 * translations and then runs what Defer collected. Render outputs pass through RenderOutPath,
 * which in a confined runtime has ValidateModuleOutput judge them against the output base on disk.
 */
#include "scripts/scommands/genc/commands/runtime.h"

#include <utility>

#include <fmt/format.h>

#include "app/core/app_def.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/genc/commands/render.h"
#include "scripts/scommands/genc/commands/template_helpers.h"

namespace vorn::commands {

namespace {

// NUL cannot occur in a file path, so SplitNul recovers the same list. An empty list becomes the
// empty string, which SplitNul reads as no paths.
std::string JoinNul(std::span<const std::string> paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += '\0';
    out += paths[i];
  }
  return out;
}

std::vector<std::string> SplitNul(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  // The length is given because a string_view built from "\0" alone would stop at the NUL and be
  // empty.
  for (std::string_view part : gosem::SplitString(text, std::string_view("\0", 1))) {
    out.emplace_back(part);
  }
  return out;
}

Error Escaping(std::string_view path, std::string_view base) {
  return InvalidArgument(fmt::format("output path {} escapes application path {}",
                                     gosem::Quote(path), gosem::Quote(base)));
}

}  // namespace

const Error& ErrRenderDeferred() { return gencommon::ErrRenderDeferred(); }

void DeferredCommands::Add(std::unique_ptr<terminal::ParsedCommand> command) {
  const std::lock_guard lock(mu_);
  commands_.push_back(std::move(command));
}

std::vector<std::unique_ptr<terminal::ParsedCommand>> DeferredCommands::Take() {
  const std::lock_guard lock(mu_);
  // The list is moved out under the lock and run by the caller without it, so a command may defer
  // another one while it runs. That one lands in the fresh list and waits for the next Take.
  return std::exchange(commands_, {});
}

std::string ModuleDirOf(std::string_view dir, std::string_view below) {
  const std::string cleaned = gosem::Clean(dir);
  const std::string tail = "/" + std::string(below);
  // The leading slash in `tail` makes the match end on whole path elements: "/r/mod/gen/templates"
  // gives "/r/mod", while "/r/xgen/templates" stays as it is. A path equal to the tail is returned
  // whole instead of as an empty string.
  if (!cleaned.ends_with(tail) || cleaned.size() == tail.size()) return cleaned;
  return cleaned.substr(0, cleaned.size() - tail.size());
}

std::string JoinOutBase(std::string_view base, std::string_view path) {
  if (base.empty()) return gosem::Clean(path);
  if (path.empty()) return gosem::Clean(base);
  return gosem::Clean(std::string(base) + "/" + std::string(path));
}

Runtime::~Runtime() = default;

// Fills in what both kinds of top runtime need. The order matters: the template base is built from
// the data and the read root, and the terminal comes last because its commands act on the finished
// runtime. `confined_` must already be set, as it selects the read root.
Expected<std::shared_ptr<Runtime>> Runtime::Make(std::shared_ptr<Runtime> rt) {
  rt->deferred_commands_ = std::make_shared<DeferredCommands>();
  // The catalogs are kept in .vorn/cache/translations: the tool's own state.
  rt->translations_ = std::make_shared<translate::Registry>(rt->gen().disk(), fs::Links::kNone);
  rt->implement_registry_ = std::make_shared<ImplementRegistry>();
  const appdef::Model& model = rt->model_ ? *rt->model_ : TemplateDataModel(TemplateData{});
  rt->out_base_ = gosem::Clean(model.OutDir);
  rt->data_ = std::make_shared<const TemplateData>(
      NewTemplateData(rt->model_ ? gotemplate::Value::Ref(rt->model_) : gotemplate::Value(),
                      rt->model_, rt->env_.selections));
  if (rt->confined_) {
    // The read root is the module directory, not the template directory: "/r/mod/gen/templates"
    // gives "/r/mod", so the module's helpers are covered as well.
    VORN_ASSIGN_OR_RETURN(
        rt->read_root_,
        fs::ConfinedRoot::ResolveExisting(rt->gen().disk(),
                                          ModuleDirOf(rt->templates_dir_, "gen/templates")),
        "");
  } else {
    VORN_ASSIGN_OR_RETURN(rt->read_root_, rt->ProjectRoot(), "");
  }
  VORN_ASSIGN_OR_RETURN(rt->template_base_,
                        NewTemplateBase(rt->helpers_dir_, rt->gen(), *rt->data_, &*rt->read_root_),
                        "");
  rt->InitTerminal();
  return rt;
}

Expected<std::shared_ptr<Runtime>> Runtime::NewRuntime(Env env,
                                                       std::shared_ptr<const appdef::Model> model) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<Runtime> rt(new Runtime());
  rt->env_ = env;
  rt->model_ = std::move(model);
  rt->helpers_dir_ = env.gen->ResolvePath(kProjectHelpersDir);
  rt->templates_dir_ = env.gen->ResolvePath(kProjectTemplatesDir);
  rt->script_path_ = env.gen->ResolvePath(kProjectGenerateScript);
  rt->translations_path_ = env.gen->ResolvePath(kProjectTranslationScript);
  return Make(std::move(rt));
}

Expected<std::shared_ptr<Runtime>> Runtime::NewModuleRuntime(
    Env env, std::shared_ptr<const appdef::Model> model, std::string helpers_dir,
    std::string templates_dir, std::span<const std::string> generate_scripts,
    std::span<const std::string> translation_scripts) {
  std::shared_ptr<Runtime> rt(new Runtime());
  rt->env_ = env;
  rt->model_ = std::move(model);
  rt->helpers_dir_ = std::move(helpers_dir);
  rt->templates_dir_ = std::move(templates_dir);
  rt->script_path_ = JoinNul(generate_scripts);
  rt->translations_path_ = JoinNul(translation_scripts);
  rt->confined_ = true;
  return Make(std::move(rt));
}

Expected<std::shared_ptr<Runtime>> Runtime::MakeChild(std::string_view out_path, TemplateData data,
                                                      bool views_only) const {
  if (confined_) {
    // This must come before the join, which would hide the absolute path: "app" and "/abs" become
    // "app/abs" and would pass the check below.
    if (gosem::IsAbs(out_path)) {
      return FailInvalid(
          fmt::format("absolute generator output path {}", gosem::Quote(out_path)));
    }
    VORN_TRY(ValidateModuleOutput(JoinOutBase(out_base_, out_path)), "");
  }
  std::shared_ptr<Runtime> child(new Runtime());
  child->env_ = env_;
  child->model_ = model_;
  child->helpers_dir_ = helpers_dir_;
  child->templates_dir_ = templates_dir_;
  // The read root is inherited and not worked out again, so a views child of the project runtime
  // has confined outputs but still reads templates from the whole project.
  child->read_root_ = read_root_;
  child->script_path_ = script_path_;
  child->translations_path_ = translations_path_;
  child->data_ = std::make_shared<const TemplateData>(std::move(data));
  child->out_base_ = JoinOutBase(out_base_, out_path);
  child->translations_ = translations_;
  // One list serves parent and children, so a command deferred in a nested scope runs at the end
  // of the top runtime's run.
  child->deferred_commands_ = deferred_commands_;
  // Both flags can be gained but not lost on the way down: a child of a confined or views-only
  // runtime stays so whatever the argument says.
  child->confined_ = confined_ || views_only;
  child->views_only_ = views_only_ || views_only;
  child->implement_registry_ = implement_registry_;
  // These are copies taken now; a later UseModuleTemplates or UseViewModules on the parent does
  // not reach children that already exist.
  child->module_template_dirs_ = module_template_dirs_;
  child->view_modules_ = view_modules_;
  VORN_ASSIGN_OR_RETURN(child->template_base_,
                        NewTemplateBase(helpers_dir_, gen(), *child->data_, &*read_root_), "");
  child->InitTerminal();
  return child;
}

Expected<std::shared_ptr<Runtime>> Runtime::Child(std::string_view out_path,
                                                  TemplateData data) const {
  return MakeChild(out_path, std::move(data), false);
}

Expected<std::shared_ptr<Runtime>> Runtime::ViewsChild(std::string_view out_path,
                                                       TemplateData data) const {
  return MakeChild(out_path, std::move(data), true);
}

void Runtime::InitTerminal() {
  terminal::TerminalParams params;
  params.AppDef.Name = "vorn";
  params.AppDef.Version = "";
  params.AppDef.Terminal.EnvPrefix = "VORN";
  params.Stdout = env_.stdout_stream;
  params.Outside = env_.outside;
  terminal_ = terminal::NewTerminal(std::move(params));
  RegisterRecipeCommands(*this, *terminal_);
}

void Runtime::MoveOutBase(std::string base) {
  out_base_ = std::move(base);
  Close();
  InitTerminal();
}

void Runtime::Close() {
  if (terminal_) terminal_->Close();
}

Status Runtime::FlushTranslations() { return translations_->Flush(); }

Expected<fs::ConfinedRoot> Runtime::ProjectRoot() const {
  if (env_.root != nullptr) return *env_.root;
  return gen().Root();
}

Status Runtime::RunImplementations(const Context& ctx) {
  if (implement_registry_->Closed()) return Ok();
  return implement_registry_->Run(ctx);
}

Expected<ImplementEntry> Runtime::SnapshotImplementEntry(std::string body) const {
  // The empty path keeps the output base, and the data is copied. A later MoveOutBase on this
  // runtime therefore leaves the snapshot where it was.
  VORN_ASSIGN_OR_RETURN(std::shared_ptr<Runtime> snapshot, Child("", *data_), "");
  return ImplementEntry{.runtime = std::move(snapshot), .body = std::move(body)};
}

Status Runtime::Run(const Context& ctx) {
  Status script = Ok();
  for (const std::string& path : SplitNul(script_path_)) {
    script = RunScript(ctx, path);
    if (!script) break;
  }
  if (script) {
    for (const std::string& path : SplitNul(translations_path_)) {
      script = RunScript(ctx, path);
      if (!script) break;
    }
  }
  // The flush also follows a failed script, so that translations gathered before the failure are
  // kept. On failure the deferred commands stay in their list, since Run returns before taking
  // them.
  const Status flush = FlushTranslations();
  if (!script) return script;
  if (!flush) return flush;
  return RunDeferredCommands(ctx);
}

Status Runtime::RunScript(const Context& ctx, const std::string& path) {
  const Expected<fs::FileInfo> info = fs::StatAt(gen().disk(), path);
  if (!info) {
    // A missing file is accepted before the terminal is looked at, so it succeeds even on a closed
    // runtime.
    if (info.error().code() == ErrorCode::kNotFound) return Ok();
    return Fail(info.error());
  }
  // Close keeps the terminal object, so a null test is not enough; a terminal that no longer knows
  // gen:force counts as closed. The views-only table has that command too.
  if (!terminal_ || terminal_->FindCommand("gen:force") == nullptr) {
    return Fail("recipe runtime is closed", ErrorCode::kFailedPrecondition);
  }
  return terminal_->RunCommandsFileWithArgs(ctx, path, {});
}

void Runtime::Defer(std::unique_ptr<terminal::ParsedCommand> command) {
  deferred_commands_->Add(std::move(command));
}

Status Runtime::RunDeferredCommands(const Context& ctx) {
  // Taking the list first is what drops the commands when the wait reports write errors; a second
  // call then finds nothing to do. With an empty list the writer is not waited for.
  std::vector<std::unique_ptr<terminal::ParsedCommand>> commands = deferred_commands_->Take();
  if (commands.empty()) return Ok();
  const std::vector<Error> errors = gen().Wait();
  if (!errors.empty()) return Fail(Error::Join(errors));
  for (const auto& command : commands) VORN_TRY(command->Run(ctx), "");
  return Ok();
}

Expected<std::string> Runtime::RenderOutPath(const Context& ctx, std::string_view out,
                                             const TemplateData& data) const {
  VORN_ASSIGN_OR_RETURN(const std::string rendered, RenderInlineTemplate(ctx, out, data), "");
  std::string joined = JoinOutBase(out_base_, rendered);
  if (confined_) {
    // The test is on `rendered` because the join hides a leading slash: "/abs/x" under "app"
    // becomes "app/abs/x".
    if (gosem::IsAbs(rendered)) return Fail(Escaping(rendered, out_base_));
    VORN_TRY(ValidateModuleOutput(joined), "");
  }
  return joined;
}

Status Runtime::ValidateModuleOutput(std::string_view path) const {
  VORN_CHECK(env_.root != nullptr, "runtime: no project root to confine module outputs to");
  const fs::FileSystem& disk = gen().disk();
  const std::string& project = env_.root->given();
  // Paths are compared in absolute form: a relative one is put under the project root, an absolute
  // one is just cleaned.
  const auto absolute = [&project](std::string_view p) {
    const std::string cleaned = gosem::Clean(p);
    return gosem::IsAbs(cleaned) ? cleaned : gosem::Join({std::string_view(project), cleaned});
  };
  // The output base is judged afresh at each call: it may be made, or swapped, as the run goes.
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot base,
                        fs::ConfinedRoot::ResolveExisting(disk, absolute(out_base_)), "");
  const Expected<std::string> confined = fs::Confine(
      disk, base, absolute(path),
      fs::ConfineRules{.links = fs::ConfineRules::Links::kEachLink,
                       .root_not_link = true,
                       .missing = fs::Missing::kNotFound});
  if (confined) return Ok();
  const fs::ConfineDetail* refused = confined.error().As<fs::ConfineDetail>();
  // Errors that are no confinement verdict, and chains of too many links, are passed on unchanged;
  // the other causes are reworded below to name the output path.
  if (refused == nullptr || refused->cause == fs::ConfineCause::kTooManyLinks) {
    return Fail(confined.error());
  }
  switch (refused->cause) {
    case fs::ConfineCause::kRootIsLink:
      return FailInvalid(
          fmt::format("application path {} must not be a symlink", gosem::Quote(out_base_)));
    // `path` is already joined and cleaned here, so "../x" under "app" is reported as "x".
    case fs::ConfineCause::kClimbsOut: return Fail(Escaping(path, out_base_));
    default:
      return FailInvalid(fmt::format("output path {} follows a symlink outside application path",
                                     gosem::Quote(path)));
  }
}

std::string Runtime::TranslationCachePath(std::string_view catalog) const {
  // Just the last element counts, so "a/en.json" and "b/en.json" share one cache file.
  return gen().ResolvePath(gosem::Join({".vorn/cache/translations", gosem::Base(catalog)}));
}

std::string Runtime::TranslationOutputPath(std::string_view catalog) const {
  // OutDir comes from the data's model and not from the output base, so a child at "app/sub" with
  // model directory "app" still writes below "app/static".
  return gen().ResolvePath(gosem::Join(
      {TemplateDataModel(*data_).OutDir, "static/raw/data/i18n", gosem::Base(catalog)}));
}

}  // namespace vorn::commands
