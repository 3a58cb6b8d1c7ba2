/*
 * Loads a project's views, lets a small script select which published ones to generate, and runs a
 * generator recipe with the result as template data. gen:views:load reads the project into a
 * ViewTemplateData, fills its selection through view:use or view:use-all in a terminal of its own,
 * assigns areas if asked, and then runs the recipe in a child runtime. The other functions derive
 * from that record what Web templates need: definitions, runtime catalogues, component documents,
 * and component and validator imports. The bindings at the end make them callable from templates,
 * so an error returned by one belongs to the recipe that called it.
 */
#include "scripts/scommands/genc/commands/views.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/command_base.h"
#include "app/terminal/errors.h"
#include "app/terminal/option_fields.h"
#include "platform/base/no_destructor.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommands/genc/commands/go_format.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/genc/commands/scope.h"
#include "scripts/scommands/genc/commands/view_areas.h"
#include "scripts/scommands/genc/commands/view_methods.h"
#include "scripts/scommands/genc/commands/view_release.h"
#include "scripts/viewdocument/portable_node_walk.h"
#include "scripts/viewdocument/project_load.h"
#include "scripts/viewdocument/public_projection.h"

namespace vorn::commands {

namespace {

using gosem::Quote;

// Used for both orders of mixing: view:use after view:use-all, and view:use-all after any earlier
// selection, including itself.
Error OnlySelection() {
  return InvalidArgument("view:use-all must be the only view selection");
}

struct UseOptions {
  std::string id;
  std::string path;
};

class ViewUseCommand : public terminal::CommandBase<ViewUseCommand, UseOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "view:use",
      .short_desc = "Select a published view for generation",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<UseOptions> DescribeOptions() {
    return terminal::OptionFields<UseOptions>()
        .Option("ID", &UseOptions::id, "id", "view ID")
        .Option("Path", &UseOptions::path, "path", "published route to generate");
  }

  explicit ViewUseCommand(ViewTemplateData* data) : data_(data) {}

  // The command keeps no selection itself. The result goes into the record behind data_, where the
  // next command of the same script finds it.
  Status Run(const Context&) override { return UseView(*data_, options().id, options().path); }

 protected:
  Status Validate() override {
    // Both options are needed because a view can have several routes: the ID alone does not say
    // which one to generate. Selecting two routes takes two commands.
    if (!args().empty() || options().id.empty() || options().path.empty()) {
      return FailInvalid("view:use requires --id and --path");
    }
    return Ok();
  }

 private:
  // Not owned. RunViewSelection passes its caller's record, which outlives the terminal the
  // command is registered in.
  ViewTemplateData* data_;
};

class ViewUseAllCommand : public terminal::CommandBase<ViewUseAllCommand, terminal::NoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "view:use-all",
      .short_desc = "Select all published views and their aliases",
      .positional = terminal::PositionalArgs::kAll};

  explicit ViewUseAllCommand(ViewTemplateData* data) : data_(data) {}

  Status Run(const Context&) override { return UseAllViews(*data_); }

 protected:
  Status Validate() override {
    if (!args().empty()) return FailInvalid("view:use-all takes no arguments");
    return Ok();
  }

 private:
  ViewTemplateData* data_;
};

// Option values as written by the caller. out_root is required, exactly one of body and script
// must be set, and an empty areas means that no areas are assigned.
struct LoadOptions {
  std::string out_root;
  std::string select;
  std::string body;
  std::string script;
  std::string areas;
};

class ViewsLoadCommand : public terminal::CommandBase<ViewsLoadCommand, LoadOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "gen:views:load",
      .short_desc = "Load project views for generator templates",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<LoadOptions> DescribeOptions() {
    return terminal::OptionFields<LoadOptions>()
        .Option("OutRoot", &LoadOptions::out_root, "out-root",
                "project-relative directory for generated files")
        .Option("Select", &LoadOptions::select, "select",
                "view:use or view:use-all declarations selecting published views")
        .Option("Body", &LoadOptions::body, "body",
                "generator commands executed with the Views data branch")
        .Option("Script", &LoadOptions::script, "script",
                "project-relative Vorn script executed with the Views data branch")
        .Option("Areas", &LoadOptions::areas, "areas",
                "project-relative Vorn file assigning views to client areas");
  }

  explicit ViewsLoadCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context& ctx) override {
    const LoadOptions& o = options();
    // The path is cleaned before it is tested, so that steps upward hidden in the middle count:
    // "gen/../web" becomes "web" and is accepted, while "gen/../../web" becomes "../web" and is
    // refused. The project root itself is refused as well. The error quotes the path as it was
    // given.
    const std::string out_root = gosem::Clean(o.out_root);
    if (gosem::IsAbs(out_root) || out_root == "." || out_root == ".." ||
        out_root.starts_with("../")) {
      return FailInvalid(fmt::format("invalid generator output root {}", Quote(o.out_root)));
    }
    // Only a check: the output base stays the cleaned path, not the resolved one.
    VORN_TRY(runtime_->gen().ConfinedPath(out_root), "");

    gencommon::AppGen& gen = runtime_->gen();
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> project,
                          fs::OpenDirAt(gen.disk(), gen.ResolvePath(".")), "");
    const ModuleDocumentsProvider& provider = runtime_->view_modules();
    // The lambda holds ctx and provider by reference, which is enough because it is used only
    // during the load below. Without a provider a null reader is passed instead, so the lambda is
    // not called with an empty function.
    const viewdocument::ModuleReader reader = [&](std::string_view manifest) {
      return provider(ctx, manifest);
    };
    VORN_ASSIGN_OR_RETURN(
        viewdocument::Project loaded,
        viewdocument::LoadProjectWithModules(ctx, *project, provider ? &reader : nullptr, {}), "");

    auto data = std::make_shared<ViewTemplateData>();
    // The project is shared and const from here on: selections copy the views they need, and the
    // template functions only read it.
    data->Project = std::make_shared<const viewdocument::Project>(std::move(loaded));
    // The selection has to run after Project is set, since it searches the project's files, and
    // before the areas, which are assigned on the record holding the selected views.
    VORN_TRY(RunViewSelection(ctx, runtime_->outside(), *data, o.select), "");
    if (!o.areas.empty()) VORN_TRY(AssignAreas(ctx, *runtime_, *data, o.areas), "");

    // Stored in the record and called later by the recipe, so ctx is copied. The runtime is held
    // as a plain pointer to the parent, not to the child created below, and must outlive the
    // calls.
    data->format_go = [ctx, runtime = runtime_](std::string_view source) {
      // Owns the text during the call. The inner lambda refers to it, which works because the
      // function returned by FormatGoSourceCached is called at once with "".
      const std::string text(source);
      return FormatGoSourceCached(
          ctx, runtime->formatter(),
          {.disk = &runtime->gen().disk(),
           .dir = runtime->gen().ResolvePath(kGoFormatCacheDir)},
          [&text](const std::string&) { return Expected<std::string>(text); })("");
    };
    // A copy, so setting Views below changes what the child's templates see and leaves the
    // parent's own data as it was.
    TemplateData template_data = runtime_->data();
    template_data.Views = std::move(data);
    VORN_ASSIGN_OR_RETURN(const std::shared_ptr<Runtime> child,
                          runtime_->ViewsChild("", std::move(template_data)), "");
    // Declared after child, so it is destroyed first: the runtime is closed while it still exists,
    // also when the recipe returns an error.
    const ClosedOnExit<Runtime> closed(child.get());
    // Has to come before the recipe, so that the files it generates are placed below the output
    // root.
    child->MoveOutBase(out_root);
    return RunScopedRecipe(ctx, *child, o.script, o.body);
  }

 protected:
  Status Validate() override {
    const LoadOptions& o = options();
    // The comparison is true when body and script are both empty or both set, and both cases are
    // refused. With only a body it is false == true, which is false, so the command goes on.
    if (!args().empty() || o.out_root.empty() || o.body.empty() == o.script.empty()) {
      return FailInvalid(
          "gen:views:load requires --out-root and exactly one of --body and --script");
    }
    return Ok();
  }

 private:
  Runtime* runtime_;
};

// The record's project; the empty one for a record made without one.
const viewdocument::Project& ProjectOf(const ViewTemplateData& data) {
  // Created once and kept until the program ends, so the reference returned stays usable even when
  // the record has no project.
  static const NoDestructor<viewdocument::Project> empty;
  return data.Project ? *data.Project : *empty;
}

// The portable catalogue of the project's runtime catalogue; null without either.
const viewdocument::PortableCatalogue* ProjectCatalogue(const ViewTemplateData& data) {
  const viewdocument::Project& project = ProjectOf(data);
  // The pointer returned points into the record's project and is valid only as long as that
  // project is.
  if (!project.Runtime || !project.Runtime->Portable) return nullptr;
  return &*project.Runtime->Portable;
}

// The components of the default portable catalogue; they are never imported.
bool IsCoreComponent(std::string_view id) { return id.starts_with("core."); }

// What a registry module of no owning view is joined to.
constexpr std::string_view kNoViewOwner = "__view__";

Error MissingImplementation(std::string_view id) {
  return InvalidArgument(fmt::format("missing Web implementation for component {}", id));
}

// The validator imports of the implemented types of `types`, by sorted id, aliased `alias`
// and the position.
Expected<std::vector<PortableComponentImport>> TypeValidators(const typecontract::Registry& types,
                                                              std::string_view alias) {
  std::vector<PortableComponentImport> imports;
  // The registry's map is ordered by byte comparison of its keys.
  for (const auto& [id, type] : types.types()) {
    // Other kinds of type are passed over without an error. Only an implemented type that carries
    // an implementation must also name a module and a usable schema.
    if (type.Kind != typecontract::kKindImplemented || !type.Implementation) continue;
    const typecontract::Implementation& implementation = *type.Implementation;
    if (implementation.TSModule.empty() || !UsableExportedName(implementation.TSSchema)) {
      return FailInvalid(fmt::format("missing Web type validator {}", id));
    }
    // The number is the size of the list before this entry is added, so it counts kept types only:
    // if the second and third of three types are implemented, they get 0 and 1. Skipped types
    // leave no gaps.
    imports.push_back({.ID = id,
                       .Name = implementation.TSSchema,
                       .Module = implementation.TSModule,
                       .Alias = fmt::format("{}{}", alias, imports.size())});
  }
  return imports;
}

}  // namespace

Expected<viewdocument::View> WebDefinition(const ViewTemplateData&, const SelectedView& view) {
  // A view without a portable document has no projection and is returned as it was selected.
  if (view.View.Document.Portable == nullptr) return view.View;
  bool public_form = false;
  // Looks at the selected routes, not at everything the view publishes. A view with one
  // authenticated and one guest route gets the public form only if the guest route was selected;
  // one such route is enough, whatever the others are.
  for (const protocol::PublishedRoute& route : view.Routes) {
    if (route.Access == "public" || route.Access == "guest") public_form = true;
  }
  return viewdocument::RendererProjectionOf(public_form, view.View);
}

bool UsableExportedName(std::string_view name) {
  // Compiled once, on first use. The name is written into an import statement, so it must be a
  // plain identifier: "Orders2" and "$form" pass, while "2Orders", "a-b" and an empty name do not.
  // The last case is how a missing name is caught by the callers.
  static const NoDestructor<re2::RE2> kExported(R"(^[a-zA-Z_$][a-zA-Z0-9_$]*$)");
  return re2::RE2::FullMatch(name, *kExported);
}

const std::vector<viewdocument::Definition>& Catalogue() {
  return viewdocument::ComponentCatalogue();
}

viewdocument::RuntimeCatalogue LegacyRuntime(const ViewTemplateData& data) {
  const viewdocument::Project& project = ProjectOf(data);
  if (!project.Runtime) return {};
  // The portable part is removed from a copy, so the project keeps its own for the registry
  // functions and the release.
  viewdocument::RuntimeCatalogue legacy = *project.Runtime;
  legacy.Portable.reset();
  return legacy;
}

viewdocument::RuntimeCatalogue WebRuntime(const ViewTemplateData& data, const SelectedView& view) {
  // A portable view gets an empty runtime catalogue, since its document already carries the
  // catalogue it was compiled against.
  if (view.View.Document.Portable != nullptr) return {};
  return LegacyRuntime(data);
}

viewdocument::NameMap<viewdocument::Document> Components(const ViewTemplateData& data,
                                                         const SelectedView& view) {
  viewdocument::NameMap<viewdocument::Document> components;
  for (const auto& [key, file] : ProjectOf(data).Files) {
    // Components are taken from every file of the project, published or not. If two files use the
    // same ID, the one with the later path wins. The call below then narrows the map to what the
    // view depends on.
    if (file.Kind == "component") components.insert_or_assign(file.ID, file.Document);
  }
  return viewdocument::ComponentDependencies(components, view.View.Document);
}

Expected<std::vector<PortableComponentImport>> PortableImports(const viewdocument::View& view) {
  const viewdocument::PortableDocument* document = view.Document.Portable.get();
  if (document == nullptr) return std::vector<PortableComponentImport>();
  const viewdocument::PortableCatalogue& catalogue = *document->Catalogue;
  // The set removes duplicates and keeps the IDs sorted, so the aliases given out below do not
  // depend on the order of nodes in the document.
  std::set<std::string, std::less<>> used;
  std::set<std::string, std::less<>> typed;  // "<type id>:<mode>" already searched
  // Finds the components that present a value of type root in the given mode, looking into the
  // parts of a type when it has no component of its own outside the core ones.
  const auto search_type = [&](const std::string& root, const std::string& mode) {
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
      const std::string id = std::move(pending.back());
      pending.pop_back();
      // Shared by all field nodes of the view, so a type is examined once per mode. This also ends
      // the search for a type that contains itself: the second visit finds the pair already
      // entered.
      if (!typed.insert(id + ":" + mode).second) continue;
      const Expected<typecontract::Presentation> presented =
          catalogue.Types.Presentation(id, mode, "");
      // A component of the type's own presents the whole value, so its base, fields and elements
      // are not searched. With a core presentation, or none for this mode, the search goes on into
      // those parts.
      if (presented && !IsCoreComponent(presented->Component)) {
        used.insert(presented->Component);
        continue;
      }
      const typecontract::Type* type = catalogue.Types.Find(id);
      if (type == nullptr) continue;
      // Pushed in reverse so that the base, the fields in order and the element type are
      // searched in that order.
      if (!type->ElementType.empty()) pending.push_back(type->ElementType);
      for (auto field = type->Fields.rbegin(); field != type->Fields.rend(); ++field) {
        if (!field->Type.empty()) pending.push_back(field->Type);
      }
      if (!type->Base.empty()) pending.push_back(type->Base);
    }
  };
  viewdocument::WalkPortableNodes(
      *document, [&](const viewdocument::PortableScreen&, const viewdocument::PortableNode& node,
                     std::size_t) -> std::size_t {
        // For a field the component follows from the type of its value, so "field" is not looked
        // up as a component further down. A presentation named on the node counts in addition to
        // either.
        if (node.Type == "field") search_type(node.ValueType, node.Mode);
        if (node.Presentation != nullptr && !IsCoreComponent(node.Presentation->Component)) {
          used.insert(node.Presentation->Component);
        }
        if (node.Type != "field" && !IsCoreComponent(node.Type)) used.insert(node.Type);
        return 0;
      });
  std::vector<PortableComponentImport> imports;
  for (const std::string& id : used) {
    // Stops at the first component in ID order that is not in the catalogue or lacks a module or a
    // usable name, so a view never gets a partial list.
    const auto found = catalogue.Components.find(id);
    if (found == catalogue.Components.end() || found->second.WebModule.empty() ||
        !UsableExportedName(found->second.WebName)) {
      return Fail(MissingImplementation(id));
    }
    imports.push_back({.ID = id,
                       .Name = found->second.WebName,
                       .Module = found->second.WebModule,
                       .Alias = fmt::format("PortableComponent{}", imports.size())});
  }
  return imports;
}

Expected<std::vector<PortableComponentImport>> PortableValidators(const viewdocument::View& view) {
  if (view.Document.Portable == nullptr) return std::vector<PortableComponentImport>();
  // Covers every implemented type of the view's catalogue, whether or not a node of the view uses
  // it, unlike PortableImports.
  return TypeValidators(view.Document.Portable->Catalogue->Types, "PortableTypeSchema");
}

Expected<std::string> RegistryModule(const ViewTemplateData& data, std::string_view module,
                                     std::string_view component) {
  // Only a path beginning with "." depends on where it is read from. A package name means the same
  // everywhere and is returned unchanged.
  if (!module.starts_with(".")) return std::string(module);
  // Holds resolved paths, not views, so views that lead to the same place count once. For views
  // orders and shop, "../shared/card" gives "shared/card" twice and one entry, whereas "./card"
  // gives "orders/card" and "shop/card", two entries and an error.
  std::set<std::string, std::less<>> owners;
  for (const auto& [key, view] : ProjectOf(data).Files) {
    if (view.Document.Portable == nullptr) continue;
    // With a component, only views that import it count. With an empty component every portable
    // view counts. A view whose own imports cannot be resolved fails the whole call.
    if (!component.empty()) {
      VORN_ASSIGN_OR_RETURN(const std::vector<PortableComponentImport> imports,
                            PortableImports(view), "");
      const bool serves = std::any_of(
          imports.begin(), imports.end(),
          [&](const PortableComponentImport& import) { return import.ID == component; });
      if (!serves) continue;
    }
    owners.insert(gosem::Join({view.ID, module}));
  }
  if (owners.size() > 1) {
    return FailInvalid(fmt::format(
        "registry module {} depends on the view directory; use a shared path or package import",
        module));
  }
  std::string path;
  if (owners.size() == 1) {
    path = *owners.begin();
  } else {
    // With no view to resolve against, a made-up directory takes its place. "../shared/card"
    // climbs out of it and gives "shared/card", which holds for any view; "./card" stays inside
    // it, so the result would depend on a view that does not exist.
    path = gosem::Join({kNoViewOwner, module});
    if (path.starts_with(kNoViewOwner)) {
      return FailInvalid(fmt::format("registry module needs a view owner: {}", path));
    }
  }
  // Without the leading "./", a path such as "shared/card" would be read as a package name by the
  // importing module. A path that still begins with "." is left alone.
  if (path.empty() || !path.starts_with(".")) path.insert(0, "./");
  return path;
}

Expected<std::vector<PortableComponentImport>> PortableRegistryImports(
    const ViewTemplateData& data) {
  const viewdocument::PortableCatalogue* catalogue = ProjectCatalogue(data);
  std::vector<PortableComponentImport> imports;
  if (catalogue == nullptr) return imports;
  // Components is a map ordered by byte comparison of its keys.
  for (const auto& [id, component] : catalogue->Components) {
    if (IsCoreComponent(id)) continue;
    if (component.WebModule.empty() || !UsableExportedName(component.WebName)) {
      return Fail(MissingImplementation(id));
    }
    // Modules are written relative to a view's directory, but one registry file serves all views,
    // so each path is first brought to a form that does not depend on the view.
    VORN_ASSIGN_OR_RETURN(std::string module, RegistryModule(data, component.WebModule, id), "");
    imports.push_back({.ID = id,
                       .Name = component.WebName,
                       .Module = std::move(module),
                       .Alias = fmt::format("PortableRegistryComponent{}", imports.size())});
  }
  return imports;
}

Expected<std::vector<PortableComponentImport>> PortableRegistryValidators(
    const ViewTemplateData& data) {
  const viewdocument::PortableCatalogue* catalogue = ProjectCatalogue(data);
  if (catalogue == nullptr) return std::vector<PortableComponentImport>();
  VORN_ASSIGN_OR_RETURN(std::vector<PortableComponentImport> imports,
                        TypeValidators(catalogue->Types, "PortableTypeSchema"), "");
  // No component is passed, so every portable view counts as an owner. That matches
  // PortableValidators, where each view takes all implemented types of its catalogue.
  for (PortableComponentImport& import : imports) {
    VORN_ASSIGN_OR_RETURN(import.Module, RegistryModule(data, import.Module, ""), "");
  }
  return imports;
}

Status UseView(ViewTemplateData& data, std::string_view id, std::string_view path) {
  // data.Project must be set, as it is dereferenced without a check below. Nothing is changed
  // until all checks have passed, so a failed call leaves the selection as it was.
  if (data.select_all) return Fail(OnlySelection());
  SelectedView* selected = nullptr;
  for (SelectedView& view : data.Selected) {
    if (view.View.ID != id) continue;
    // The pointer refers to an element of data.Selected. It stays valid because nothing is
    // appended to that vector before the pointer is last used.
    selected = &view;
    for (const protocol::PublishedRoute& route : view.Routes) {
      if (route.Path == path) {
        return FailInvalid(
            fmt::format("view {} path {} is already selected", Quote(id), Quote(path)));
      }
    }
  }
  const std::string* file = nullptr;
  const viewdocument::View* found = nullptr;
  for (const auto& [key, view] : data.Project->Files) {
    // An unpublished file with the same ID is passed over, so the first published one in path
    // order is taken.
    if (view.ID == id && view.Publication) {
      file = &key;
      found = &view;
      break;
    }
  }
  if (found == nullptr) {
    return Fail(fmt::format("published view {} not found in {}", Quote(id), kViewsDirectory),
                ErrorCode::kNotFound);
  }
  const protocol::PublishedRoute* route = nullptr;
  for (const protocol::PublishedRoute& candidate : found->Publication->Routes) {
    if (candidate.Path == path) {
      route = &candidate;
      break;
    }
  }
  if (route == nullptr) {
    return FailInvalid(fmt::format("{}: {} is not a published path", *file, Quote(path)));
  }
  if (selected != nullptr) {
    // A view has one entry however many of its routes are selected. After /orders and then
    // /orders/:id, Route is still /orders, the first one selected, and Routes holds both in the
    // order of the commands.
    selected->Routes.push_back(*route);
    return Ok();
  }
  data.Selected.push_back(
      SelectedView{.View = *found, .File = *file, .Route = *route, .Routes = {*route}});
  return Ok();
}

Status UseAllViews(ViewTemplateData& data) {
  if (data.select_all || !data.Selected.empty()) return Fail(OnlySelection());
  // Set before the loop, so a later view:use is refused even if the project publishes nothing and
  // Selected stays empty.
  data.select_all = true;
  // Files is a map ordered by byte comparison of its keys.
  for (const auto& [key, view] : data.Project->Files) {
    // Skipping views without routes is also what makes routes.front() below valid.
    if (!view.Publication || view.Publication->Routes.empty()) continue;
    const std::vector<protocol::PublishedRoute>& routes = view.Publication->Routes;
    data.Selected.push_back(
        SelectedView{.View = view, .File = key, .Route = routes.front(), .Routes = routes});
  }
  return Ok();
}

std::unique_ptr<terminal::Terminal> NewViewScriptTerminal(const outside::Outside& outside) {
  terminal::TerminalParams params;
  params.AppDef.Name = "vorn";
  params.AppDef.Version = "";
  params.AppDef.Terminal.EnvPrefix = "VORN";
  // Passed by address, so the outside object must outlive the terminal returned.
  params.Outside = &outside;
  return terminal::NewTerminal(std::move(params));
}

Status RunViewSelection(const Context& ctx, const outside::Outside& outside,
                        ViewTemplateData& data, std::string_view script) {
  const std::unique_ptr<terminal::Terminal> selection = NewViewScriptTerminal(outside);
  // Declared after the terminal, so it closes it before the terminal is destroyed, on every way
  // out of this function.
  const ClosedOnExit<terminal::Terminal> closed(selection.get());
  // Both commands get the same record, which is how each can see what the other has already
  // selected. They hold its address, and the terminal ends with this call.
  selection->SetCommand(std::string(ViewUseCommand::kInfo.name),
                        std::make_shared<const ViewUseCommand>(&data));
  selection->SetCommand(std::string(ViewUseAllCommand::kInfo.name),
                        std::make_shared<const ViewUseAllCommand>(&data));
  return selection->RunCommandsString(ctx, script);
}

void AddViewsLoadCommand(Runtime& runtime, terminal::Terminal& terminal) {
  // The command keeps the address of the runtime, which must therefore outlive the terminal it is
  // registered in.
  terminal.SetCommand(std::string(ViewsLoadCommand::kInfo.name),
                      std::make_shared<const ViewsLoadCommand>(&runtime));
}

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<SelectedView>& b) {
  using S = SelectedView;
  // Go's embedded View: its fields read directly on the selected view.
  b.Name("commands.SelectedView")
      .Embedded(&S::View)
      .Field("File", &S::File)
      .Field("Route", &S::Route)
      .Field("Routes", &S::Routes)
      .Field("Area", &S::Area);
  BindAngularSources(b);
}

void BindRecord(gotemplate::Binding<ViewArea>& b) {
  b.Name("commands.ViewArea")
      .Field("Name", &ViewArea::Name)
      .Field("Public", &ViewArea::Public)
      .Field("Views", &ViewArea::Views);
}

void BindRecord(gotemplate::Binding<PortableComponentImport>& b) {
  using P = PortableComponentImport;
  b.Name("commands.PortableComponentImport")
      .Field("ID", &P::ID)
      .Field("Name", &P::Name)
      .Field("Module", &P::Module)
      .Field("Alias", &P::Alias);
}

void BindWebViewMethods(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  using S = SelectedView;
  // Methods that need only the view are handed its View part, so a template passes the same
  // selected view to all of them. Catalogue spells out its return type because a plain lambda
  // would return a copy of the vector.
  b.Method("AreaRegistryImports",
           [](const D& d, const ViewArea& a) { return AreaRegistryImports(d, a); })
      .Method("AreaRegistryValidators",
              [](const D& d, const ViewArea& a) { return AreaRegistryValidators(d, a); })
      .Method("Catalogue", [](const D&) -> const std::vector<viewdocument::Definition>& {
        return Catalogue();
      })
      .Method("Components", [](const D& d, const S& v) { return Components(d, v); })
      .Method("LegacyRuntime", [](const D& d) { return LegacyRuntime(d); })
      .Method("PortableImports", [](const D&, const S& v) { return PortableImports(v.View); })
      .Method("PortableRegistryImports",
              [](const D& d) { return PortableRegistryImports(d); })
      .Method("PortableRegistryValidators",
              [](const D& d) { return PortableRegistryValidators(d); })
      .Method("PortableValidators",
              [](const D&, const S& v) { return PortableValidators(v.View); })
      .Method("WebDefinition", [](const D& d, const S& v) { return WebDefinition(d, v); })
      .Method("WebRuntime", [](const D& d, const S& v) { return WebRuntime(d, v); });
}

void BindRecord(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  using gotemplate::Value;
  // Project is read through ProjectOf, so a template finds an empty project where none was set.
  // GoRelease compiles that whole project and does not look at the selection or the areas.
  b.Name("commands.ViewTemplateData")
      .Field("Project", [](const D& d) -> const viewdocument::Project& { return ProjectOf(d); })
      .Field("Selected", &D::Selected)
      .Field("Areas", &D::Areas)
      .Method("GoRelease", [](const D& d) { return GoRelease(ProjectOf(d)); });
  BindWebViewMethods(b);
  BindGoMethodSources(b);
  BindMethodClients(b);
  BindAngularSources(b);
  BindFoundationSources(b);
}

}  // namespace vorn::commands

VORN_GOTEMPLATE_RECORD(vorn::commands::SelectedView);
VORN_GOTEMPLATE_RECORD(vorn::commands::ViewArea);
VORN_GOTEMPLATE_RECORD(vorn::commands::PortableComponentImport);
VORN_GOTEMPLATE_RECORD(vorn::commands::ViewTemplateData);
