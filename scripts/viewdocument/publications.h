#pragma once
// What a project publishes: the check of all its publications together (component hierarchy,
// outlets only in published views, one route registry over every route), the release handed to
// the view-driven generator, the records that generator fills when it writes the release into
// generated code, and the loader of a views directory's publications without a whole project.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/typecontract/dynamic_value.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/value.h"
#include "scripts/modeldocument/document.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/portable_view.h"
#include "scripts/viewdocument/project.h"
#include "scripts/viewdocument/publication.h"
#include "scripts/viewdocument/routes.h"

namespace vorn::viewdocument {

/// What a project publishes.
struct Release {
  /// The project's runtime catalogue, its portable catalogue included.
  RuntimeCatalogue Runtime;
  /// Every published view in byte order of its file path; the node trees of published portable
  /// views are copies of the project's.
  std::vector<View> Views;
  /// The document of every view of kind "component", used or not, by view id.
  NameMap<Document> Components;
};

/// A view's document as generated code embeds it: the JSON cut around the shared portable
/// catalogue, each part gzip-compressed and base64-encoded. Filled by the view-driven generator.
struct CompiledDocument {
  /// Up to and including the key "catalogue": (quotes and colon); the whole JSON without a cut.
  std::string Prefix;
  /// What follows the catalogue's JSON; empty without a cut.
  std::string Suffix;
};

/// The public projection of one published view as generated code embeds it.
struct CompiledPublicProjection {
  /// JSON of the projected view's Document.
  std::string Document;
  /// JSON of a runtime catalogue holding only the projection's minimal portable catalogue.
  std::string Runtime;
};

/// One published view as generated code embeds it.
struct CompiledPublication {
  std::vector<std::string> GeneratedFrom;
  std::string ArtifactID;
  std::string ID;
  std::string Kind;
  std::string Title;
  viewdocument::Publication Publication;
  CompiledDocument Document;
  /// Present when a route of the publication has access "public" or "guest".
  std::optional<CompiledPublicProjection> Public;
  /// JSON of the id-to-Document map of the components the view uses; empty when none.
  std::string Components;
};

/// A release as generated code embeds it.
struct CompiledRelease {
  RuntimeCatalogue Runtime;
  /// Every route of every published view, owned by the view's id, in matching order.
  std::vector<RouteRegistration> Routes;
  /// One per published view, in the release's order.
  std::vector<CompiledPublication> Views;
  /// "service.method" to the schema of that MCP-published method's input type, as
  /// protocol::Schema builds it (integers and floats kept apart); absent when the runtime
  /// catalogue has no portable catalogue.
  std::optional<NameMap<typecontract::Dynamic::Map>> MCPMethodSchemas;
};

/// Called on every copied node by MapPortableNodes.
/// Templates see viewdocument.Release and the four compiled records, members under the names
/// above in record order: Public is a pointer, nil when absent; MCPMethodSchemas is a
/// map[string]map[string]interface{} of the schemas with the Go kinds protocol::SchemaGoMap
/// gives their values.
void BindRecord(gotemplate::Binding<Release>& b);
void BindRecord(gotemplate::Binding<CompiledDocument>& b);
void BindRecord(gotemplate::Binding<CompiledPublicProjection>& b);
void BindRecord(gotemplate::Binding<CompiledPublication>& b);
void BindRecord(gotemplate::Binding<CompiledRelease>& b);

using PortableNodeHook = std::function<void(PortableNode&)>;

/// A deep copy of `nodes` (fresh nodes, fresh slot lists) with `hook`, when given, run on every
/// copied node before its slots are copied. Trees of any depth are copied without recursion.
[[nodiscard]] PortableNodes MapPortableNodes(const PortableNodes& nodes,
                                             const PortableNodeHook& hook = nullptr);

/// The document of every view of kind "component" in `views` (file path to view), by the
/// view's id; of two with one id the later path's.
[[nodiscard]] NameMap<Document> ComponentsOf(
    const std::map<std::string, View, std::less<>>& views);

/// Whether any node of any screen of the tree document `document` has the type "outlet".
[[nodiscard]] bool HasOutlet(const Document& document);

/// The published views of `views` (file path to view) in path order, checked together: each
/// one's hierarchy with components expanded (ValidateHierarchy, its error as "%s: %w" with the
/// path; portable views skipped when `excuse_portable`), no outlet in a component it uses ("%s:
/// place registered outlets in the published view, not in component %q"; of several, the first
/// id in byte order), then every route, owned by its view's path, through NewRouteRegistry
/// (its errors unchanged). Views without a publication are skipped.
[[nodiscard]] Expected<std::vector<View>> ValidatePublications(
    const std::map<std::string, View, std::less<>>& views, const NameMap<Document>& components,
    bool excuse_portable);

/// The project's release; the project is left unchanged (published portable views get copies
/// of their documents, screens and node trees). Errors: "publication requires a runtime
/// catalogue"; ValidatePublications' with portable views not excused.
[[nodiscard]] Expected<Release> Publications(const Project& project);

/// The release of the views directory `views` (names relative to herd/views) without a project:
/// LoadViewDirectory with only published views kept, then ValidatePublications with portable
/// views excused. Errors: LoadViewDirectory's unchanged; "publication requires
/// herd/views/runtime.vorn" without a runtime catalogue; ValidatePublications'.
[[nodiscard]] Expected<Release> LoadPublicationsWithContracts(
    const fs::FileReader& views, const std::vector<modeldocument::TypeDescription>& model_types,
    const SourceReader* project_reader, std::vector<std::string> extra_catalogues);

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Release);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::CompiledDocument);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::CompiledPublicProjection);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::CompiledPublication);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::CompiledRelease);
