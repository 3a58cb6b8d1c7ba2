/*
 * Compiles a project's published views into one release record and turns that into Go source.
 * CompileRelease writes the runtime's portable catalogue as text once and hands it to CompileView
 * for each view, which stores only the document text before and after the place where that
 * catalogue stands. A pointer passed by reference through the loop remembers a catalogue text
 * already found equal. Routes are collected from the compiled views and sorted at the end, and
 * GoRelease renders the finished record.
 */
#include "scripts/scommands/genc/commands/view_release.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "app/methodtransport/protocol/schema.h"
#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"
#include "platform/json/writer.h"
#include "scripts/appdef/app_def.h"
#include "scripts/viewdocument/public_projection.h"

namespace vorn::commands {
namespace {

using viewdocument::CompiledPublication;
using viewdocument::CompiledRelease;
using viewdocument::NameMap;
using viewdocument::View;

// Has to match the compact writer byte for byte, without a space after the colon, or the search in
// CompileView finds nothing.
constexpr std::string_view kCatalogueKey = "\"catalogue\":";

// The text of a document or catalogue, as every part of a release writes it.
template <class T>
Expected<std::string> JsonText(const T& record) {
  // The shared catalogue and whole documents both go through here, which is what lets one be found
  // as a substring of the other.
  VORN_ASSIGN_OR_RETURN(const json::Value value, viewdocument::ToJson(record), "");
  return json::WriteCompact(value);
}

Expected<std::string> Compressed(std::string_view text) {
  // Gzip output is binary, so it is encoded as Base64 to be kept as plain text.
  VORN_ASSIGN_OR_RETURN(const std::string packed, compress::Gzip(text), "");
  return crypto::Base64(packed);
}

Expected<NameMap<typecontract::Dynamic::Map>> MethodSchemas(
    const viewdocument::PortableCatalogue& catalogue) {
  NameMap<typecontract::Dynamic::Map> schemas;
  for (const auto& [service_key, service] : catalogue.Services) {
    for (const auto& [method_key, method] : service.Methods) {
      // Only methods marked MCP that name an input type get a schema. The keys join the map keys,
      // as in "orders.find", not the Name fields.
      if (!method.MCP || method.Input.empty()) continue;
      VORN_ASSIGN_OR_RETURN(schemas[service_key + "." + method_key],
                            protocol::Schema(catalogue.Types, method.Input, 0), "");
    }
  }
  return schemas;
}

Expected<std::string> ComponentsText(const NameMap<viewdocument::Document>& used) {
  // No dependencies give an empty string, not "{}".
  if (used.empty()) return std::string();
  json::Object members;
  for (const auto& [id, document] : used) {
    VORN_ASSIGN_OR_RETURN(json::Value value, viewdocument::ToJson(document), "");
    members.push_back(json::Member{id, std::move(value)});
  }
  return json::WriteCompact(json::Value(std::move(members)));
}

Expected<viewdocument::CompiledPublicProjection> PublicProjectionOf(const View& view) {
  VORN_ASSIGN_OR_RETURN(const View projected, viewdocument::PublicProjection(view), "");
  viewdocument::CompiledPublicProjection out;
  VORN_ASSIGN_OR_RETURN(out.Document, JsonText(projected.Document), "");
  // Only the projected document's catalogue is filled in; the other runtime members keep their
  // defaults.
  viewdocument::RuntimeCatalogue runtime;
  if (projected.Document.Portable) runtime.Portable = *projected.Document.Portable->Catalogue;
  VORN_ASSIGN_OR_RETURN(out.Runtime, JsonText(runtime), "");
  return out;
}

// `known` is the text of a catalogue found equal to `shared_catalogue` before, which views that
// share that catalogue hold as one text, so that it is compared once.
Expected<CompiledPublication> CompileView(const View& view, std::string_view shared_catalogue,
                                          const NameMap<viewdocument::Document>& components,
                                          const std::string*& known) {
  CompiledPublication out{.GeneratedFrom = view.GeneratedFrom,
                          .ArtifactID = view.ArtifactID,
                          .ID = view.ID,
                          .Kind = view.Kind,
                          .Title = view.Title};
  // A view without a publication keeps the default one.
  if (view.Publication) out.Publication = *view.Publication;
  std::string text;
  // Both are views into `text` or `around`, which are declared at this level so that they outlive
  // the branches until the compression below.
  std::string_view prefix;
  std::string_view suffix;
  viewdocument::TextAroundSlot around;
  const viewdocument::PortableDocument* portable = view.Document.Portable.get();
  const Expected<std::string>* catalogue =
      portable != nullptr ? &portable->Catalogue.JsonText() : nullptr;
  // The address is compared first, so views sharing one catalogue skip the long text comparison. A
  // catalogue whose text could not be made goes to the other branch, where the whole document is
  // written.
  if (catalogue != nullptr && *catalogue &&
      (&**catalogue == known || **catalogue == shared_catalogue)) {
    known = &**catalogue;
    // The document around the release's own catalogue, which is written once for the release
    // rather than once per view.
    VORN_ASSIGN_OR_RETURN(around, viewdocument::DocumentTextAroundCatalogue(view.Document), "");
    prefix = around.before;
    suffix = around.after;
  } else {
    VORN_ASSIGN_OR_RETURN(text, JsonText(view.Document), "");
    prefix = text;
    if (portable != nullptr) {
      const std::string cut = std::string(kCatalogueKey) + std::string(shared_catalogue);
      // With {"a":1,"catalogue":{},"b":2} and the shared text {}, the match is at 7, the key is 12
      // long and the cut 14: the prefix is the first 19 characters and the suffix starts at 21.
      // Without a match the prefix stays the whole document.
      if (const std::size_t at = text.find(cut); at != std::string::npos) {
        prefix = std::string_view(text).substr(0, at + kCatalogueKey.size());
        suffix = std::string_view(text).substr(at + cut.size());
      }
    }
  }
  VORN_ASSIGN_OR_RETURN(out.Document.Prefix, Compressed(prefix), "");
  // An empty suffix means that the prefix is the complete document; after a cut at least the
  // closing brace remains.
  if (!suffix.empty()) {
    VORN_ASSIGN_OR_RETURN(out.Document.Suffix, Compressed(suffix), "");
  }
  VORN_ASSIGN_OR_RETURN(out.Components,
                        ComponentsText(viewdocument::ComponentDependencies(components, view.Document)), "");
  for (const protocol::PublishedRoute& route : out.Publication.Routes) {
    // One open route is enough, and the loop stops there because the projection depends on the
    // view, not on the route.
    if (route.Access != "public" && route.Access != "guest") continue;
    VORN_ASSIGN_OR_RETURN(out.Public, PublicProjectionOf(view), "");
    break;
  }
  return out;
}

}  // namespace

std::string ReleaseImportPath(std::string_view package) {
  const auto below = [&](std::string_view module) {
    return std::string(module) + "/" + std::string(package);
  };
  // The slash is part of the test, so "application/x" or a bare "app" is returned unchanged.
  if (package.starts_with("scripts/")) return below(appdef::kToolModulePath);
  if (package.starts_with("app/")) return below(appdef::kCoreLibraryModulePath);
  return std::string(package);
}

Expected<CompiledRelease> CompileRelease(const viewdocument::Project& project) {
  VORN_ASSIGN_OR_RETURN(viewdocument::Release release, viewdocument::Publications(project), "");
  CompiledRelease out{.Runtime = std::move(release.Runtime)};
  // This text stays when the runtime has no catalogue; CompileView then cuts documents where their
  // catalogue is written as null.
  std::string shared_catalogue = "null";
  if (out.Runtime.Portable) {
    VORN_ASSIGN_OR_RETURN(out.MCPMethodSchemas, MethodSchemas(*out.Runtime.Portable), "");
    VORN_ASSIGN_OR_RETURN(shared_catalogue, JsonText(*out.Runtime.Portable), "");
  }
  // Lives across the loop and points to text owned by a view's document, so release.Views must
  // stay in place until the loop ends.
  const std::string* known = nullptr;
  for (const View& view : release.Views) {
    Expected<CompiledPublication> compiled =
        CompileView(view, shared_catalogue, release.Components, known);
    if (!compiled) return Fail(Error::Wrap(view.ID, compiled.error()));
    // The routes are copied out before the compiled view is moved into the release below.
    for (const protocol::PublishedRoute& route : compiled->Publication.Routes) {
      out.Routes.push_back(protocol::RouteRegistration{route, view.ID});
    }
    out.Views.push_back(std::move(*compiled));
  }
  // Stable, so routes with the same path keep the order of their views. The inequality test makes
  // equal paths compare false both ways, as a sort requires, whatever RoutePrecedes answers for
  // them.
  std::stable_sort(out.Routes.begin(), out.Routes.end(),
                   [](const protocol::RouteRegistration& a, const protocol::RouteRegistration& b) {
                     return a.Route.Path != b.Route.Path &&
                            viewdocument::RoutePrecedes(a.Route.Path, b.Route.Path);
                   });
  return out;
}

Expected<GoLiteralSource> GoRelease(const viewdocument::Project& project) {
  VORN_ASSIGN_OR_RETURN(CompiledRelease release, CompileRelease(project), "");
  // The record is moved into a value that owns it, and ReleaseImportPath is passed along to turn
  // package paths into import paths.
  return GoLiteral(gotemplate::Value::Own(std::move(release)), ReleaseImportPath);
}

}  // namespace vorn::commands
