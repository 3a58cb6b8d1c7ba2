#pragma once
// The records of a project's view runtime catalogue (the compiled runtime.vorn, which also holds
// the project's portable catalogue): its operations and outlets, and their JSON form.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/value.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/modeldocument/document.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/foundation.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::fs {
class FileReader;
}

namespace vorn::viewdocument {

/// An operation published tree views may invoke.
struct RuntimeOperation {
  /// "read", "write" or "navigation".
  std::string Kind;
  std::vector<gentypes::ValueField> Input;
  /// A type name.
  std::string Result;
};

/// A registered component published tree views may place as an outlet.
struct RuntimeOutlet {
  /// The name of an object type.
  std::string Input;
  /// Event name ("change" or "drop") to the name of an object type.
  NameMap<std::string> Events;
  bool Status = false;
  /// The name of a context; empty for none.
  std::string Context;
};

/// The types, operations, outlets and route contexts published tree views may use, and the
/// project's portable catalogue when it has one.
struct RuntimeCatalogue {
  /// Set by the views-directory loader.
  std::optional<PortableCatalogue> Portable;
  /// In declaration order.
  std::vector<modeldocument::TypeDescription> Types;
  NameMap<RuntimeOperation> Operations;
  NameMap<RuntimeOutlet> Outlets;
  /// Context name to type name.
  NameMap<std::string> Contexts;

  /// Checks a published tree view against the catalogue; a view without a publication passes.
  /// `data_types` maps a node id to the type bound to its "data" property (ValidateBehavior
  /// fills it). Errors, the first ending the check: per route in order, "path %s: incompatible
  /// route context %q" and "path %s: parameter %s is not in the context" (a parameter that is
  /// no short_text field of the route context type); per action with an operation, by name,
  /// "action %s: unknown operation %q" and "action %s: incompatible operation contract %q";
  /// per load event with an operation, in order, "node %s: load requires a read operation, got
  /// %q"; per outlet node, screens in order and each tree depth first with slots by name in
  /// byte order, "node %s: unknown outlet %q", "node %s: outlet %s requires context %q", "node
  /// %s: incompatible outlet input %q" and "node %s: incompatible outlet event %q".
  [[nodiscard]] Status Validate(const NameMap<std::string>& data_types, const View& view) const;
};

/// The catalogue `text` (the runtime.vorn language) declares: exactly one runtime:add with the
/// blocks types (type:object:add, type:list:add), operations (operation:add), outlets
/// (outlet:add, its events block of event:add) and contexts (context:add). Errors, the first
/// ending the read: the declaration reader's unchanged; "expected one runtime:add"; the type
/// errors of ParseData unchanged; Fields' errors unchanged; "invalid operation %q", "operation
/// %s: unknown type %q"; "invalid outlet %q", "invalid outlet status %q", "invalid event %s on
/// outlet %s"; "invalid context %q"; "outlet %s: unknown context %q" (outlets by name in byte
/// order).
[[nodiscard]] Expected<RuntimeCatalogue> ParseRuntimeCatalogue(std::string_view text);

/// {"kind", "input", "result"}; the input list is always written ([] when empty).
json::Value ToJson(const RuntimeOperation& operation);
/// {"input", "events", "status", "context"}: events only when not empty, status only when
/// true, context only when not empty.
json::Value ToJson(const RuntimeOutlet& outlet);
/// {"portable", "types", "operations", "outlets", "contexts"}: portable only when present; the
/// list and maps always, maps keyed in byte order. Fails as a type description or the portable
/// catalogue does.
[[nodiscard]] Expected<json::Value> ToJson(const RuntimeCatalogue& catalogue);

/// Templates see viewdocument.RuntimeOperation, viewdocument.RuntimeOutlet and
/// viewdocument.RuntimeCatalogue, members under the names above in record order; Portable is a
/// pointer, nil when absent.
void BindRecord(gotemplate::Binding<RuntimeOperation>& b);
void BindRecord(gotemplate::Binding<RuntimeOutlet>& b);
void BindRecord(gotemplate::Binding<RuntimeCatalogue>& b);

/// The three switches of a views-directory load, handed to every view file it compiles.
struct ViewLoadFlags {
  /// Keeps only published views and components: an unpublished tree view of another kind is
  /// skipped.
  bool published_only = false;
  /// Leaves out the check of the portable catalogue inside each portable view.
  bool skip_catalogue_check = false;
  /// Leaves portable views without an artifact id.
  bool skip_artifact_id = false;
};

/// The longest view file: 2 MiB.
inline constexpr std::size_t kMaxViewFileBytes = 2 * 1024 * 1024;

/// The view one view file (exactly one view:add) compiles to. A non-empty --format makes it a
/// portable view, compiled by ParsePortable against a copy of the runtime catalogue's portable
/// catalogue with `reader` for its definition imports. Otherwise it is a tree view: its
/// metadata, --publish (ParsePublication), --data (ParseData over `reader`), --layout
/// (ParseLayout) and --actions (ParseActions) are read, the document checked
/// (ValidateWithReader without a reader, ValidateBehavior) and a published view checked against
/// `runtime` when there is one. A published view takes its types from the runtime catalogue
/// alone; an unpublished one the model's, the catalogue's added for names still unknown. With
/// `flags.published_only` an unpublished tree view that is no component is the empty View.
///
/// Errors: "view exceeds 2 MiB"; the declaration reader's unchanged; "expected one view:add";
/// "portable view requires portable.catalog.vorn"; ParsePortable's unchanged; "invalid view
/// metadata" (an id that is no identifier of at most 100 characters, a blank title or one of
/// more than 240 bytes, a kind other than "mockup", "component" or "template", a version other
/// than 1); ParsePublication's unchanged; "only views can be published"; "--data: %w",
/// "--layout: %w", "--actions: %w"; "define state and actions in the containing view" (a
/// component with a behaviour); ValidateWithReader's, ValidateBehavior's and Validate's
/// unchanged.
///
/// `shared`, when given, is the runtime's portable catalogue as the views of one directory
/// share it (a SharedPortableCatalogue made from runtime->Portable): a portable view is then
/// compiled against it and views it instead of holding a copy of its own.
[[nodiscard]] Expected<View> ParseView(std::string_view text,
                                       std::span<const modeldocument::TypeDescription> model_types,
                                       const fs::FileReader* reader,
                                       const RuntimeCatalogue* runtime, ViewLoadFlags flags,
                                       const SharedPortableCatalogue* shared = nullptr);

/// The most view files one views directory holds.
inline constexpr std::size_t kMaxViewFiles = 1000;

/// What a views directory holds once loaded.
struct ViewDirectory {
  /// Absent when the directory has neither runtime.vorn nor portable.catalog.vorn.
  std::optional<RuntimeCatalogue> Runtime;
  /// The compiled views kept, by "herd/views/" and the file name.
  std::map<std::string, View, std::less<>> Views;
};

/// Loads the views directory `views` (names relative to herd/views): the translation
/// catalogues ("*.translations.vorn", in listing order, appended to `extra_catalogues`),
/// runtime.vorn (ParseRuntimeCatalogue), portable.catalog.vorn (ParsePortableCatalogue of the
/// file, a line feed and the extra texts joined by line feeds, with `model_types` and
/// `project_reader`, includes and definitions expanded; it lands in the runtime catalogue, an
/// empty one made when there is none, and switches flags.skip_catalogue_check on), then every
/// "*.view.vorn" in listing order through ParseView. Each catalogue file must be a regular file
/// of at most 2 MiB. A portable view takes GeneratedFrom from a GeneratedSourceLister and its
/// publication from the destinations of its catalogue that lead to it (its context first, the
/// others in byte order, only those with a path). A view is kept unless flags.published_only
/// leaves out an unpublished view that is no component.
///
/// What a view file reads goes through the view reader: "herd/shared/..." through
/// `project_reader` ("definition imports require an authorized project reader" without one);
/// any other path from `views` when it is a valid tree path with no symbolic link on the way
/// and names a regular file, else "sample must be a regular file"; a read beyond the caller's
/// bound fails as too large.
///
/// Errors, the first ending the load with nothing returned: listing, status and read failures
/// unchanged; "invalid translation catalogue file %s"; "invalid view runtime catalogue";
/// "runtime.vorn: %w"; "invalid portable catalogue file"; "portable.catalog.vorn: %w"; "%s:
/// invalid view file or project limit exceeded" (no regular file, or the 1001st); "%s: %w"
/// over ParseView's errors (a file over 2 MiB as "view exceeds 2 MiB"); the route policy's
/// unchanged for a derived route; "%s: publication requires runtime.vorn"; "%s: ID %s also
/// declared in %s".
[[nodiscard]] Expected<ViewDirectory> LoadViewDirectory(
    const fs::FileReader& views, const std::vector<modeldocument::TypeDescription>& model_types,
    ViewLoadFlags flags, const SourceReader* project_reader,
    std::vector<std::string> extra_catalogues);

/// A project's loaded view layer: what the project loader builds once and the view-driven
/// generator's templates read. Never changed once built; its operations only read it.
struct Project {
  /// The compiled herd/views/foundation.vorn; the empty value without that file.
  GeneratedFoundation Foundation;
  /// The module documents followed by the project's own model documents, as read.
  std::vector<modeldocument::Document> ResolvedModels;
  /// The distinct non-empty paths of the project's own model documents, in order of first
  /// appearance.
  std::vector<std::string> LocalModelPaths;
  /// The go-prefix of the project's last "app" declaration; empty when none gives one.
  std::string GoPrefix;
  /// The catalogue source of every service and repository definition, one per definition.
  std::vector<std::string> MethodDeclarations;
  /// 64 lowercase hexadecimal digits.
  std::string LocalModelFingerprint;
  /// The name of every entity declaration over all model documents, duplicates kept.
  std::vector<std::string> ModelNames;
  /// The compiled view files by project-relative path; present and empty without views.
  std::map<std::string, View, std::less<>> Files;
  /// The model type catalogue of all model documents, module documents first.
  std::vector<modeldocument::TypeDescription> Types;
  /// The views directory's runtime catalogue, or the holder of the portable catalogue of a
  /// project without views directory; absent otherwise.
  std::optional<RuntimeCatalogue> Runtime;

  /// The foundation surfaces of ResolvedModels (ResolveFoundation), nothing else of the record
  /// read; its errors unchanged.
  [[nodiscard]] Expected<std::vector<FoundationSurface>> FoundationSurfaces() const;

  /// The types a template types `view` with: the model's without a runtime catalogue; the
  /// runtime catalogue's for a published view; otherwise the model's followed by the
  /// catalogue's whose names the model does not use, in catalogue order.
  [[nodiscard]] std::vector<modeldocument::TypeDescription> TypesFor(const View& view) const;
};

/// The JSON of a project: every field under its own name except ResolvedModels and
/// LocalModelPaths, which are never written; Files keyed in byte order, Runtime null when
/// absent. Fails where a view, a type description or the runtime catalogue does not encode.
[[nodiscard]] Expected<json::Value> ToJson(const Project& project);

/// Templates see viewdocument.Project: its ten fields in record order (Runtime a pointer, nil
/// when absent) and the methods FoundationSurfaces, TypesFor (a View), Publications
/// (publications.h) and CompileFoundation (the foundation text; foundation_compile.h), which
/// fail the template with their errors.
void BindRecord(gotemplate::Binding<Project>& b);

/// The components `document` uses, directly or through other components: the ids its instance
/// nodes name (References) that `components` holds, each with its document, every component
/// taken once so that cycles end. Empty when there are none.
[[nodiscard]] NameMap<Document> ComponentDependencies(const NameMap<Document>& components,
                                                      const Document& document);

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::RuntimeOperation);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::RuntimeOutlet);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::RuntimeCatalogue);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Project);
