// Finding and rendering the template files of --tmpl renders: module template references,
// project overrides, the project's helpers in module runtimes, and the deferral of templates
// that ask which generated files are unmodified.

#include <re2/re2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/confine.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommands/genc/commands/render.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/genc/commands/template_helpers.h"
#include "scripts/scommands/genc/commands/value_types.h"

namespace vorn::commands {

namespace {

// Parses every ".tmpl" file below `dir` into `root`, so that their define blocks join the set;
// each file is read inside the project.
Status ParseProjectHelpers(const fs::FileReader& disk, const fs::ConfinedRoot& project,
                           const std::string& dir, gotemplate::Template& root) {
  // A missing directory is no error, since helpers are optional; any other listing failure ends
  // the whole render.
  Expected<std::vector<fs::DirEntry>> entries = fs::ReadDirAt(disk, dir);
  if (!entries) {
    if (entries.error().code() == ErrorCode::kNotFound) return Ok();
    return Fail(entries.error());
  }
  for (const fs::DirEntry& entry : *entries) {
    const std::string child = gosem::Join({dir, entry.name});
    // The type is tested before the suffix, so a directory named "parts.tmpl" is walked, not read
    // as a template.
    if (entry.type == fs::FileType::kDirectory) {
      VORN_TRY(ParseProjectHelpers(disk, project, child, root), "");
      continue;
    }
    if (!entry.name.ends_with(".tmpl")) continue;
    Expected<std::string> text = ReadTemplateFile(disk, project, child, child);
    if (!text) {
      // A file that was listed but is not found when read is skipped; other read errors stop the
      // walk.
      if (text.error().code() == ErrorCode::kNotFound) continue;
      return Fail(text.error());
    }
    VORN_TRY(root.Parse(*text), "");
  }
  return Ok();
}

}  // namespace

Expected<ModuleTemplatePath> Runtime::ResolveModuleTemplatePath(std::string_view template_path) const {
  // A path without a leading "@" is not an error: it gives an empty result, and
  // RenderTemplateListing then looks in the template directories.
  if (!template_path.starts_with("@")) return ModuleTemplatePath{};
  // The module name cannot hold a slash, so the first slash ends it: "@shop/mail/welcome.tmpl"
  // gives module "shop" and rest "mail/welcome.tmpl". "@shop" and "@shop/" do not match. The
  // pattern is compiled once, on first use.
  static const re2::RE2 kReference(R"(^@([A-Za-z0-9][A-Za-z0-9._-]*)/(.+)$)");
  std::string module, rest;
  if (!re2::RE2::FullMatch(template_path, kReference, &module, &rest)) {
    return FailInvalid(fmt::format("invalid module template reference {}", gosem::Quote(template_path)));
  }
  const auto dir = module_template_dirs_.find(module);
  if (dir == module_template_dirs_.end()) {
    return FailInvalid(fmt::format("module template reference {}: unknown module {}",
                                   gosem::Quote(template_path), gosem::Quote(module)));
  }
  // Cleaning must come before the test, because it folds inner dots: "a/../../x" becomes "../x",
  // which shows that the path climbs out.
  const std::string cleaned = gosem::Clean(rest);
  if (fs::ClimbsOut(cleaned)) {
    return FailInvalid(fmt::format(
        "module template reference {}: escapes module's public templates directory",
        gosem::Quote(template_path)));
  }
  // The module's directory travels with the path because RenderTemplateListing resolves it into
  // the root that the read is confined to.
  return ModuleTemplatePath{.path = gosem::Join({dir->second, cleaned}),
                            .module_dir = ModuleDirOf(dir->second, "gen/templates/public"),
                            .is_reference = true};
}

// Works in a fixed order: pick the file together with its root, clone the base set, add the
// project's helpers, then parse the file and execute it. An error at any step ends the render
// without output.
Expected<RenderedTemplate> Runtime::RenderTemplateListing(std::string_view template_path,
                                                          const TemplateData& data) const {
  VORN_ASSIGN_OR_RETURN(const ModuleTemplatePath reference, ResolveModuleTemplatePath(template_path),
                        "");
  const fs::FileSystem& disk = gen().disk();
  std::string file = reference.path;
  // The chosen file is read inside the directory it belongs to: a referenced module's, a
  // project override's project, else this runtime's own.
  std::optional<fs::ConfinedRoot> root = read_root_;
  if (reference.is_reference) {
    VORN_ASSIGN_OR_RETURN(root, fs::ConfinedRoot::ResolveExisting(disk, reference.module_dir), "");
  } else {
    const std::string cleaned = gosem::Clean(template_path);
    // Only a confined runtime refuses absolute and climbing paths here, and it does so before the
    // path is joined to any directory.
    if (confined_ && (gosem::IsAbs(cleaned) || fs::ClimbsOut(cleaned))) {
      return FailInvalid(fmt::format("template path {} escapes the templates directory",
                                     gosem::Quote(template_path)));
    }
    // The runtime's own file is the default; a project file at the same relative path replaces it
    // below.
    file = gosem::Join({templates_dir_, cleaned});
    const std::string project =
        gen().ResolvePath(gosem::Join({std::string(kProjectTemplatesDir), cleaned}));
    const Expected<fs::FileInfo> info = fs::StatAt(disk, project);
    // A failed stat of any kind, or a directory at that path, leaves the runtime's own file in
    // place.
    if (info && info->type != fs::FileType::kDirectory) {
      file = project;
      // The root has to change together with the file, since the override lies in the project and
      // read_root_ belongs to the runtime's own templates.
      VORN_ASSIGN_OR_RETURN(root, ProjectRoot(), "");
    }
  }

  // The base set is shared by all renders of this runtime, so the functions and templates added
  // below go into a private clone.
  gotemplate::Template set = template_base_.Clone();
  // The flag belongs to this one render and is set only when execution really reaches a call of
  // "unmodified"; naming it in a branch not taken does not count. Shared ownership keeps the flag
  // valid for as long as the function holds it.
  auto called = std::make_shared<std::atomic<bool>>(false);
  set.Funcs({{"unmodified", UnmodifiedFunction(&gen(), [called] { called->store(true); })}});

  const std::string project_helpers = gosem::Clean(gen().ResolvePath(kProjectHelpersDir));
  // Nothing is added when the runtime's helpers directory is the project's own. Both sides are
  // cleaned so that different spellings of one path compare equal.
  if (project_helpers != gosem::Clean(helpers_dir_)) {
    VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot project, ProjectRoot(), "");
    VORN_TRY(ParseProjectHelpers(disk, project, project_helpers, set), "");
  }

  VORN_ASSIGN_OR_RETURN(const std::string text,
                        ReadTemplateFile(disk, *root, file, template_path), "");
  // The template is parsed and executed under its base name, so "mail/welcome.tmpl" runs as
  // "welcome.tmpl".
  const std::string name = gosem::Base(file);
  VORN_TRY(set.NewAssociated(name).Parse(text), "");
  std::string out;
  VORN_TRY(set.ExecuteTemplate(out, name, gotemplate::Value::Borrow(data)), "");
  // The flag is read after execution, when every call the template makes has happened.
  return RenderedTemplate{
      .text = RenderValueImports(std::move(out), template_path, TemplateDataModel(data)),
      .called_unmodified = called->load()};
}

// Executes on the base set itself, so helpers that RenderTemplateListing parses into its clone are
// not visible here.
Expected<std::string> Runtime::RenderHelperTemplate(std::string_view name,
                                                    const gotemplate::Value& value) const {
  std::string out;
  VORN_TRY(template_base_.ExecuteTemplate(out, NormalizeTemplateName(name), value), "");
  return out;
}

void Runtime::ApplyTemplate(const Context& ctx, std::string_view mode, std::string template_path,
                            std::string out_path) const {
  // Q queues the render R; R files Q to run last when the template asks for the unmodified
  // files, so that the second rendering sees the whole run. Both hold the runtime alive.
  auto queue = std::make_shared<std::function<void()>>();
  // Q's own closure holds Q only weakly; a strong pointer there would make Q own itself and never
  // be freed.
  std::weak_ptr<std::function<void()>> weak_queue = queue;
  // This needs a runtime already owned by a shared_ptr; otherwise shared_from_this throws.
  std::shared_ptr<const Runtime> self = shared_from_this();
  *queue = [self, ctx, mode = std::string(mode), template_path = std::move(template_path),
            out_path = std::move(out_path), weak_queue]() {
    std::shared_ptr<std::function<void()>> again = weak_queue.lock();
    // R copies the paths instead of moving them, because Q may run a second time and needs them
    // again. It also holds Q strongly, so that it can still file Q when it is called later.
    gencommon::GenFN render = [self, template_path, out_path,
                               again](const std::string&) -> Expected<std::string> {
      VORN_ASSIGN_OR_RETURN(RenderedTemplate rendered,
                            self->RenderTemplateListing(template_path, self->data()), "");
      if (!rendered.called_unmodified) return std::move(rendered.text);
      // When RenderLast accepts Q, this text is dropped and the deferral error tells the caller
      // that no output came yet. When it declines, the text just rendered stands.
      if (again && self->gen().RenderLast(out_path, [again] { (*again)(); })) {
        return Fail(ErrRenderDeferred());
      }
      return std::move(rendered.text);
    };
    ApplyRenderMode(ctx, *self, mode, out_path, std::move(render));
  };
  // The filed copy keeps Q alive until the writer drops it.
  std::function<void()> first = [queue] { (*queue)(); };
  first();
}

}  // namespace vorn::commands
