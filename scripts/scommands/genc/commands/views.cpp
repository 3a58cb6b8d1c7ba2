#include "scripts/scommands/genc/commands/views.h"

#include <memory>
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
#include "scripts/scommands/genc/commands/view_methods.h"
#include "scripts/scommands/genc/commands/view_release.h"
#include "scripts/viewdocument/project_load.h"
#include "scripts/viewdocument/public_projection.h"

namespace vorn::commands {

namespace {

using gosem::Quote;

Error OnlySelection() {
  return InvalidArgument("view:use-all must be the only view selection");
}

// Closes a terminal or a runtime when the command leaves, whichever way it leaves.
template <class T>
class ClosedOnExit {
 public:
  explicit ClosedOnExit(T* held) : held_(held) {}
  ClosedOnExit(const ClosedOnExit&) = delete;
  ClosedOnExit& operator=(const ClosedOnExit&) = delete;
  ~ClosedOnExit() { held_->Close(); }

 private:
  T* held_;
};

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

  Status Run(const Context&) override { return UseView(*data_, options().id, options().path); }

 protected:
  Status Validate() override {
    if (!args().empty() || options().id.empty() || options().path.empty()) {
      return FailInvalid("view:use requires --id and --path");
    }
    return Ok();
  }

 private:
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
    const viewdocument::ModuleReader reader = [&](std::string_view manifest) {
      return provider(ctx, manifest);
    };
    VORN_ASSIGN_OR_RETURN(
        viewdocument::Project loaded,
        viewdocument::LoadProjectWithModules(ctx, *project, provider ? &reader : nullptr, {}), "");

    auto data = std::make_shared<ViewTemplateData>();
    data->Project = std::make_shared<const viewdocument::Project>(std::move(loaded));
    VORN_TRY(RunViewSelection(ctx, runtime_->outside(), *data, o.select), "");
    if (!o.areas.empty()) return Fail(terminal::NotInThisBuild("gen:views:load --areas"));

    data->format_go = [ctx, runtime = runtime_](std::string_view source) {
      const std::string text(source);
      return FormatGoSourceCached(
          ctx, runtime->formatter(),
          {.disk = &runtime->gen().disk(),
           .dir = runtime->gen().ResolvePath(".vorn/cache/gofmt")},
          [&text](const std::string&) { return Expected<std::string>(text); })("");
    };
    TemplateData template_data = runtime_->data();
    template_data.Views = std::move(data);
    VORN_ASSIGN_OR_RETURN(const std::shared_ptr<Runtime> child,
                          runtime_->ViewsChild("", std::move(template_data)), "");
    const ClosedOnExit<Runtime> closed(child.get());
    child->MoveOutBase(out_root);
    return RunScopedRecipe(ctx, *child, o.script, o.body);
  }

 protected:
  Status Validate() override {
    const LoadOptions& o = options();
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
  static const NoDestructor<viewdocument::Project> empty;
  return data.Project ? *data.Project : *empty;
}

}  // namespace

Expected<viewdocument::View> WebDefinition(const ViewTemplateData&, const SelectedView& view) {
  if (view.View.Document.Portable == nullptr) return view.View;
  bool public_form = false;
  for (const protocol::PublishedRoute& route : view.Routes) {
    if (route.Access == "public" || route.Access == "guest") public_form = true;
  }
  return viewdocument::RendererProjectionOf(public_form, view.View);
}

Expected<std::string> RegistryModule(const ViewTemplateData&, std::string_view, std::string_view) {
  return Fail(terminal::NotInThisBuild("registryModule"));
}

Expected<std::vector<PortableComponentImport>> PortableRegistryImports(const ViewTemplateData&) {
  return Fail(terminal::NotInThisBuild("PortableRegistryImports"));
}

Expected<std::vector<PortableComponentImport>> PortableRegistryValidators(
    const ViewTemplateData&) {
  return Fail(terminal::NotInThisBuild("PortableRegistryValidators"));
}

Status UseView(ViewTemplateData& data, std::string_view id, std::string_view path) {
  if (data.select_all) return Fail(OnlySelection());
  SelectedView* selected = nullptr;
  for (SelectedView& view : data.Selected) {
    if (view.View.ID != id) continue;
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
    selected->Routes.push_back(*route);
    return Ok();
  }
  data.Selected.push_back(
      SelectedView{.View = *found, .File = *file, .Route = *route, .Routes = {*route}});
  return Ok();
}

Status UseAllViews(ViewTemplateData& data) {
  if (data.select_all || !data.Selected.empty()) return Fail(OnlySelection());
  data.select_all = true;
  // Files is a map ordered by byte comparison of its keys.
  for (const auto& [key, view] : data.Project->Files) {
    if (!view.Publication || view.Publication->Routes.empty()) continue;
    const std::vector<protocol::PublishedRoute>& routes = view.Publication->Routes;
    data.Selected.push_back(
        SelectedView{.View = view, .File = key, .Route = routes.front(), .Routes = routes});
  }
  return Ok();
}

Status RunViewSelection(const Context& ctx, const outside::Outside& outside,
                        ViewTemplateData& data, std::string_view script) {
  terminal::TerminalParams params;
  params.AppDef.Name = "vorn";
  params.AppDef.Version = "";
  params.AppDef.Terminal.EnvPrefix = "VORN";
  params.Outside = &outside;
  const std::unique_ptr<terminal::Terminal> selection = terminal::NewTerminal(std::move(params));
  const ClosedOnExit<terminal::Terminal> closed(selection.get());
  selection->SetCommand(std::string(ViewUseCommand::kInfo.name),
                        std::make_shared<const ViewUseCommand>(&data));
  selection->SetCommand(std::string(ViewUseAllCommand::kInfo.name),
                        std::make_shared<const ViewUseAllCommand>(&data));
  return selection->RunCommandsString(ctx, script);
}

void AddViewsLoadCommand(Runtime& runtime, terminal::Terminal& terminal) {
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
  using gotemplate::Value;
  b.Method("AreaRegistryImports", NotBuilt<D, Value, ViewArea>("AreaRegistryImports"))
      .Method("AreaRegistryValidators", NotBuilt<D, Value, ViewArea>("AreaRegistryValidators"))
      .Method("Catalogue", NotBuilt<D, std::vector<viewdocument::Definition>>("Catalogue"))
      .Method("Components",
              NotBuilt<D, viewdocument::NameMap<viewdocument::Document>, SelectedView>(
                  "Components"))
      .Method("LegacyRuntime", NotBuilt<D, viewdocument::RuntimeCatalogue>("LegacyRuntime"))
      .Method("PortableImports", NotBuilt<D, Value, SelectedView>("PortableImports"))
      .Method("PortableRegistryImports",
              [](const D& d) { return PortableRegistryImports(d); })
      .Method("PortableRegistryValidators",
              [](const D& d) { return PortableRegistryValidators(d); })
      .Method("PortableValidators", NotBuilt<D, Value, SelectedView>("PortableValidators"))
      .Method("WebDefinition",
              [](const D& d, const SelectedView& v) { return WebDefinition(d, v); })
      .Method("WebRuntime",
              NotBuilt<D, viewdocument::RuntimeCatalogue, SelectedView>("WebRuntime"));
}

void BindRecord(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  using gotemplate::Value;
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
