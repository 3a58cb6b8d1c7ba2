#pragma once
// The view data branch of the generator templates and the command that builds it:
// gen:views:load loads the project's view layer once, runs a selection script (view:use,
// view:use-all) on a terminal of its own, and runs a nested views-only recipe whose templates
// see the result as .Views. The records here are read-only once the selection ends and are
// read by several render workers at once; the loaded project is held once and shared.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/methodtransport/protocol/protocol.h"
#include "app/terminal/terminal.h"
#include "platform/base/error.h"
#include "platform/base/context.h"
#include "platform/gotemplate/binding.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/genc/commands/data.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/project.h"

namespace re2 {
class RE2;
}

namespace vorn::commands {

class Runtime;

/// The directory the view files of a project lie in, as the not-found message names it.
inline constexpr std::string_view kViewsDirectory = "herd/views";

/// One published view chosen for generation.
struct SelectedView {
  /// The compiled view; templates read its fields on the selected view itself.
  viewdocument::View View;
  /// The view's key in Project::Files: "herd/views/" and the file name.
  std::string File;
  /// The first route selected for the view.
  protocol::PublishedRoute Route;
  /// Every selected route of the view, the first included, in selection order.
  std::vector<protocol::PublishedRoute> Routes;
  /// The client area the view was assigned to; empty without areas.
  std::string Area;
};

/// One client area that received views.
struct ViewArea {
  /// Matches "^[a-z][a-z0-9-]*$".
  std::string Name;
  /// Every selected route of every view in the area is public or guest.
  bool Public = false;
  /// The area's views in selection order, each with Area set to Name.
  std::vector<SelectedView> Views;
  /// The compiled --match expression; templates do not see it.
  std::shared_ptr<const re2::RE2> match;
};

/// The view data one run of gen:views:load builds; see the file comment.
struct ViewTemplateData {
  /// The loaded view layer; never null once the command made the record.
  std::shared_ptr<const viewdocument::Project> Project;
  /// The selected views in selection order.
  std::vector<SelectedView> Selected;
  /// The client areas that received at least one view, in declaration order.
  std::vector<ViewArea> Areas;
  /// Set by view:use-all; templates do not see it.
  bool select_all = false;
  /// Lays out a generated Go file with the run's formatter and its cache (the formatter's
  /// error as the Go render modes give it); gen:views:load sets it. Templates do not see it.
  std::function<Expected<std::string>(std::string_view source)> format_go;
};

/// One TypeScript import of a component implementation or a type validator.
struct PortableComponentImport {
  /// The component id or contract type id it serves.
  std::string ID;
  /// The exported name in the module.
  std::string Name;
  /// The module specifier to import from.
  std::string Module;
  /// The local name of the import, unique within one list.
  std::string Alias;
};

/// Whether `name` matches "^[a-zA-Z_$][a-zA-Z0-9_$]*$": a name the generated TypeScript can
/// import or read as a member.
[[nodiscard]] bool UsableExportedName(std::string_view name);

/// The component definitions of the embedded legacy catalogue, each with "model_bindings" last
/// among its properties.
[[nodiscard]] const std::vector<viewdocument::Definition>& Catalogue();

/// The project's runtime catalogue without its portable part; empty without one.
[[nodiscard]] viewdocument::RuntimeCatalogue LegacyRuntime(const ViewTemplateData& data);
/// LegacyRuntime for a legacy view; the empty catalogue for a portable one.
[[nodiscard]] viewdocument::RuntimeCatalogue WebRuntime(const ViewTemplateData& data,
                                                        const SelectedView& view);
/// The component views of the project (kind "component", by view ID) that `view`'s document
/// uses, directly or through other components.
[[nodiscard]] viewdocument::NameMap<viewdocument::Document> Components(
    const ViewTemplateData& data, const SelectedView& view);

/// The component imports of one portable view: the custom components its nodes name or that
/// present the value types of its fields (a type searched through its base, fields and element
/// type while it presents with a core component, each type and mode once), by sorted id,
/// aliased "PortableComponent<k>". Empty for a legacy view. Fails with "missing Web
/// implementation for component %s" for a component the view's catalogue lacks or gives no
/// usable WebModule/WebName.
[[nodiscard]] Expected<std::vector<PortableComponentImport>> PortableImports(
    const viewdocument::View& view);
/// The type validator imports of one portable view: its catalogue's implemented types with an
/// implementation, by sorted id, aliased "PortableTypeSchema<k>". Empty for a legacy view.
/// Fails with "missing Web type validator %s" without a TSModule or a usable TSSchema.
[[nodiscard]] Expected<std::vector<PortableComponentImport>> PortableValidators(
    const viewdocument::View& view);

/// The view a web renderer receives for `view`: a legacy view unchanged; a portable one as
/// its renderer projection, the public form when one of the selected routes is "public" or
/// "guest" (the projection's error unchanged).
[[nodiscard]] Expected<viewdocument::View> WebDefinition(const ViewTemplateData& data,
                                                         const SelectedView& view);

/// `module` as the project's component registry imports it: a package specifier unchanged, a
/// relative one joined to the ID of the one portable view that owns it (with `component` not
/// empty, the views whose imports serve that component), or to "__view__" when none does and
/// the path leaves the view directory; "./" in front of a result that does not begin with ".".
/// Errors: "registry module %s depends on the view directory; use a shared path or package
/// import" (two owners resolving apart), "registry module needs a view owner: %s" (no owner
/// and a path inside the view directory), PortableImports' unchanged.
[[nodiscard]] Expected<std::string> RegistryModule(const ViewTemplateData& data,
                                                   std::string_view module,
                                                   std::string_view component);
/// The component imports ("PortableRegistryComponent<k>", core components left out) and the
/// type validator imports of the project's whole portable catalogue, by sorted id, modules
/// through RegistryModule; empty without a runtime or a portable catalogue.
[[nodiscard]] Expected<std::vector<PortableComponentImport>> PortableRegistryImports(
    const ViewTemplateData& data);
[[nodiscard]] Expected<std::vector<PortableComponentImport>> PortableRegistryValidators(
    const ViewTemplateData& data);

/// view:use: adds the route `path` of the published view `id` to the selection. Errors:
/// "view:use-all must be the only view selection" (after view:use-all), "view %q path %q is
/// already selected", "published view %q not found in %s" (with "herd/views"; a view without a
/// publication counts as missing), "%s: %q is not a published path" (the file key and the
/// path, compared byte for byte with the stored routes).
[[nodiscard]] Status UseView(ViewTemplateData& data, std::string_view id, std::string_view path);
/// view:use-all: every view of the project with at least one published route, in ascending
/// byte order of file keys, with all its routes in publication order. Fails with "view:use-all
/// must be the only view selection" after any selection.
[[nodiscard]] Status UseAllViews(ViewTemplateData& data);

/// Runs `script` (no source path) on a selection terminal of its own: a full terminal named
/// "vorn" with the prefix "VORN", the built-in script commands, view:use and view:use-all bound
/// to `data`; closed when the script ends. The first failing line's error is returned.
[[nodiscard]] Status RunViewSelection(const Context& ctx, const outside::Outside& outside,
                                      ViewTemplateData& data, std::string_view script);

/// The terminal the selection and the areas file run on: a full terminal named "vorn" with an
/// empty version and the prefix "VORN", its built-in script commands only.
[[nodiscard]] std::unique_ptr<terminal::Terminal> NewViewScriptTerminal(
    const outside::Outside& outside);

/// Closes a terminal or a runtime when the scope that holds it leaves, whichever way it leaves.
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

/// Registers gen:views:load, bound to `runtime` (unconfined recipe terminals only).
void AddViewsLoadCommand(Runtime& runtime, terminal::Terminal& terminal);

/// Templates see commands.SelectedView (View embedded, then File, Route, Routes, Area and its
/// methods), commands.ViewArea (Name, Public, Views) and commands.ViewTemplateData (Project,
/// Selected, Areas and its methods, bound by their sources: view_methods.h).
void BindRecord(gotemplate::Binding<SelectedView>& b);
void BindRecord(gotemplate::Binding<ViewArea>& b);
void BindRecord(gotemplate::Binding<PortableComponentImport>& b);

}  // namespace vorn::commands

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::SelectedView);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::ViewArea);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::PortableComponentImport);
