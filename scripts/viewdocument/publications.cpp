/*
 * Turns views keyed by file path into a Release, either from a loaded project or straight from a
 * views directory. Both ways in first require a runtime catalogue, then gather the component
 * documents with ComponentsOf and hand them, with the views, to ValidatePublications, which gives
 * the published views or the first error. MapPortableNodes supplies the private node trees that
 * this check works on for portable documents. The BindRecord overloads at the end show the release
 * records to templates by field name.
 */
#include "scripts/viewdocument/publications.h"

#include <memory>
#include <utility>

#include "app/methodtransport/protocol/schema.h"
#include "platform/gosem/strconv.h"
#include "platform/json/template_value.h"

namespace vorn::viewdocument {
namespace {

// Serves the error text only; the loader's file names are already relative to this directory.
constexpr std::string_view kViewsDir = "herd/views";

// A copy of the portable document with its own screens and node trees.
std::shared_ptr<PortableDocument> CopyNodeTrees(const PortableDocument& document) {
  auto copy = std::make_shared<PortableDocument>(document);
  for (PortableScreen& screen : copy->Screens) {
    // Copying the document copies only the pointers to its nodes, so without this step a change to
    // a node of the copy would show in the given document too.
    if (screen.Content) screen.Content = MapPortableNodes(*screen.Content);
  }
  return copy;
}

}  // namespace

PortableNodes MapPortableNodes(const PortableNodes& nodes, const PortableNodeHook& hook) {
  // Each pending entry is a copied node whose slots still hold the given node's lists.
  std::vector<PortableNode*> pending;
  // Copies one level of a list. Each copied node still points at the given children until the loop
  // below replaces its slots.
  const auto copy_list = [&](const PortableNodes& list) {
    PortableNodes out;
    out.reserve(list.size());
    for (const std::shared_ptr<PortableNode>& node : list) {
      // A null entry stays null in its place, so the copy keeps the list's length and positions;
      // the hook does not see it.
      if (node == nullptr) {
        out.push_back(nullptr);
        continue;
      }
      auto copy = std::make_shared<PortableNode>(*node);
      // The hook runs before the slots are walked, so children it adds or removes here decide what
      // is copied next.
      if (hook) hook(*copy);
      // The raw pointer stays good after the move into the list, because moving a shared_ptr
      // leaves the node where it is.
      pending.push_back(copy.get());
      out.push_back(std::move(copy));
    }
    return out;
  };
  PortableNodes result = copy_list(nodes);
  while (!pending.empty()) {
    // Taking the last entry first settles the hook's order: for roots a and b it sees a, b, then
    // the children of b, then those of a.
    PortableNode* node = pending.back();
    pending.pop_back();
    NameMap<PortableNodes> slots;
    // The new lists are built beside the old ones, which are still being read, and replace them
    // once all are copied.
    for (const auto& [name, list] : node->Slots) slots.emplace(name, copy_list(list));
    node->Slots = std::move(slots);
  }
  return result;
}

NameMap<Document> ComponentsOf(const std::map<std::string, View, std::less<>>& views) {
  NameMap<Document> components;
  for (const auto& [path, view] : views) {
    if (view.Kind == "component") components.insert_or_assign(view.ID, view.Document);
  }
  return components;
}

bool HasOutlet(const Document& document) {
  std::vector<const Node*> pending;
  // Only the trees under Screens are walked, and an instance node is not followed into its
  // component. That is why ValidatePublications asks this of each dependency separately.
  for (const Screen& screen : document.Screens) pending.push_back(&screen.Root);
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (node->Type == "outlet") return true;
    for (const auto& [name, children] : node->Slots) {
      for (const Node& child : children) pending.push_back(&child);
    }
  }
  return false;
}

// The first failure ends the check. The routes are collected along the way and checked last, since
// names and paths must be compared across all views.
Expected<std::vector<View>> ValidatePublications(
    const std::map<std::string, View, std::less<>>& views, const NameMap<Document>& components,
    bool excuse_portable) {
  std::vector<View> published;
  std::vector<RouteRegistration> registrations;
  for (const auto& [path, view] : views) {
    if (!view.Publication) continue;
    View kept = view;
    // An excused portable view skips the copy as well as the hierarchy check, so its entry in the
    // result still shares the given view's portable document. Its component outlets and its routes
    // are checked all the same.
    if (!(excuse_portable && view.Document.Portable)) {
      // A portable document is resolved in place: it is checked as a copy with its own node
      // trees, which the result keeps, so that the given view stays as it is.
      if (kept.Document.Portable) kept.Document.Portable = CopyNodeTrees(*kept.Document.Portable);
      VORN_TRY(ValidateHierarchy(&components, ComponentExpansion::kOn, kept.Document), path);
    }
    // The map is keyed in byte order, so of several components with outlets the first id in
    // that order is named.
    for (const auto& [id, component] : ComponentDependencies(components, view.Document)) {
      if (HasOutlet(component)) {
        return FailInvalid(
            "{}: place registered outlets in the published view, not in component {}", path,
            gosem::Quote(id));
      }
    }
    for (const PublishedRoute& route : view.Publication->Routes) {
      // The owner is the file path, not the view's id, so an overlap error can name both files. An
      // alias and its primary route must therefore come from the same file.
      registrations.push_back(RouteRegistration{.Route = route, .Owner = path});
    }
    published.push_back(std::move(kept));
  }
  // The call is made for its checks and the sorted registry is not kept. Normalizing works on the
  // copies made above, so an Access filled in there stays empty in the published views.
  VORN_TRY(NewRouteRegistry(std::move(registrations)), "");
  return published;
}

Expected<Release> Publications(const Project& project) {
  if (!project.Runtime) return FailInvalid("publication requires a runtime catalogue");
  // With portable views not excused, every published portable view of the result is checked
  // as, and kept as, a copy with its own screens and node trees.
  NameMap<Document> components = ComponentsOf(project.Files);
  // The check only borrows the components; they are moved into the release afterwards, so that
  // move must stay below this call.
  VORN_ASSIGN_OR_RETURN(std::vector<View> published,
                        ValidatePublications(project.Files, components, false), "");
  return Release{.Runtime = *project.Runtime,
                 .Views = std::move(published),
                 .Components = std::move(components)};
}

Expected<Release> LoadPublicationsWithContracts(
    const fs::FileReader& views, const std::vector<modeldocument::TypeDescription>& model_types,
    const SourceReader* project_reader, std::vector<std::string> extra_catalogues) {
  VORN_ASSIGN_OR_RETURN(ViewDirectory directory,
                        LoadViewDirectory(views, model_types, ViewLoadFlags{.published_only = true},
                                          project_reader, std::move(extra_catalogues)),
                        "");
  if (!directory.Runtime) return FailInvalid("publication requires {}/runtime.vorn", kViewsDir);
  NameMap<Document> components = ComponentsOf(directory.Views);
  VORN_ASSIGN_OR_RETURN(std::vector<View> published,
                        ValidatePublications(directory.Views, components, true), "");
  // The directory is a local, so its catalogue can be moved out, whereas Publications must copy
  // the one of its const project.
  return Release{.Runtime = *std::move(directory.Runtime),
                 .Views = std::move(published),
                 .Components = std::move(components)};
}

// ---- template bindings -------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<Release>& b) {
  // Templates find members by these strings, which the compiler does not tie to the C++ names.
  b.Name("viewdocument.Release")
      .Field("Runtime", &Release::Runtime)
      .Field("Views", &Release::Views)
      .Field("Components", &Release::Components);
}

void BindRecord(gotemplate::Binding<CompiledDocument>& b) {
  b.Name("viewdocument.CompiledDocument").Package("scripts/viewdocument")
      .Field("Prefix", &CompiledDocument::Prefix)
      .Field("Suffix", &CompiledDocument::Suffix);
}

void BindRecord(gotemplate::Binding<CompiledPublicProjection>& b) {
  b.Name("viewdocument.CompiledPublicProjection").Package("scripts/viewdocument")
      .Field("Document", &CompiledPublicProjection::Document)
      .Field("Runtime", &CompiledPublicProjection::Runtime);
}

void BindRecord(gotemplate::Binding<CompiledPublication>& b) {
  using P = CompiledPublication;
  b.Name("viewdocument.CompiledPublication").Package("scripts/viewdocument")
      .Field("GeneratedFrom", &P::GeneratedFrom)
      .Field("ArtifactID", &P::ArtifactID)
      .Field("ID", &P::ID)
      .Field("Kind", &P::Kind)
      .Field("Title", &P::Title)
      .Field("Publication", &P::Publication)
      .Field("Document", &P::Document)
      .Field("Public", &P::Public)
      .Field("Components", &P::Components);
}

void BindRecord(gotemplate::Binding<CompiledRelease>& b) {
  using R = CompiledRelease;
  b.Name("viewdocument.CompiledRelease").Package("scripts/viewdocument")
      .Field("Runtime", &R::Runtime)
      .Field("Routes", &R::Routes)
      .Field("Views", &R::Views)
      .Accessor("MCPMethodSchemas", [](const R& release) {
        using Schemas = std::map<std::string, gotemplate::ValueMap, std::less<>>;
        // Absent without a portable catalogue: a nil map, as Go leaves it.
        if (!release.MCPMethodSchemas) {
          return gotemplate::Value::Object(gotemplate::TypeOf<Schemas>(), nullptr, nullptr);
        }
        Schemas schemas;
        for (const auto& [key, schema] : *release.MCPMethodSchemas) {
          schemas.emplace(key, protocol::SchemaGoMap(schema));
        }
        // The map is a local of this accessor, so the value has to own it; a pointer to it would
        // dangle on return.
        return gotemplate::Value::Own(std::move(schemas));
      });
}

}  // namespace vorn::viewdocument

// These lines pair with the VORN_GOTEMPLATE_EXTERN_RECORD lines of the header and stand outside
// the namespace, hence the full names.
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Release);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::CompiledDocument);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::CompiledPublicProjection);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::CompiledPublication);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::CompiledRelease);
