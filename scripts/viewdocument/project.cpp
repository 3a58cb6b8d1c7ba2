/*
 * Turns a project's loaded view layer into JSON and exposes the same records to Go-style
 * templates. The JSON side nests: a project encodes its runtime catalogue, which encodes its
 * operations and outlets, and failures from inner encoders come back through the Expected result.
 * The template side binds the records under fixed names, adding two queries on the project and two
 * free functions as methods. Both sides only read the project, and nothing computed here is stored
 * in it.
 */
#include "scripts/viewdocument/project.h"

#include <set>
#include <utility>

#include "platform/json/template_value.h"
#include "scripts/viewdocument/foundation_compile.h"
#include "scripts/viewdocument/publications.h"
#include "scripts/viewdocument/record_json.h"

namespace vorn::viewdocument {

using detail::ListJson;
using detail::MapJson;
using detail::RecordJson;

json::Value ToJson(const RuntimeOperation& operation) {
  json::Array input;
  input.reserve(operation.Input.size());
  for (const gentypes::ValueField& field : operation.Input) input.push_back(gentypes::ToJson(field));
  return json::Value(json::Object{{"kind", json::Value(operation.Kind)},
                                  {"input", json::Value(std::move(input))},
                                  {"result", json::Value(operation.Result)}});
}

// The input is present even when it is an empty string, while the other keys appear only when set.
// An outlet with Input "Row" and nothing else gives {"input":"Row"}; setting Status adds
// "status":true, and a false Status is never written.
json::Value ToJson(const RuntimeOutlet& outlet) {
  json::Object out{{"input", json::Value(outlet.Input)}};
  if (!outlet.Events.empty()) out.push_back({"events", json::Value::FromMap(outlet.Events)});
  if (outlet.Status) out.push_back({"status", json::Value(true)});
  if (!outlet.Context.empty()) out.push_back({"context", json::Value(outlet.Context)});
  return json::Value(std::move(out));
}

Expected<json::Value> ToJson(const RuntimeCatalogue& catalogue) {
  // No Add below is checked on its own; a failed type description or portable catalogue reaches
  // the caller through the result of Build.
  RecordJson out;
  if (catalogue.Portable) out.Add("portable", ToJson(*catalogue.Portable));
  out.Add("types", ListJson(catalogue.Types, [](const modeldocument::TypeDescription& type) {
            return modeldocument::ToJson(type);
          }));
  // Encoding an operation cannot fail, so its plain value is wrapped to give MapJson an Expected,
  // as the type encoder above gives ListJson.
  out.Add("operations", MapJson(catalogue.Operations, [](const RuntimeOperation& operation) {
            return Expected<json::Value>(ToJson(operation));
          }));
  out.Add("outlets", MapJson(catalogue.Outlets, [](const RuntimeOutlet& outlet) {
            return Expected<json::Value>(ToJson(outlet));
          }));
  out.Add("contexts", json::Value::FromMap(catalogue.Contexts));
  return std::move(out).Build();
}

Expected<std::vector<FoundationSurface>> Project::FoundationSurfaces() const {
  // Resolves again on each call, since no result is kept.
  return ResolveFoundation(ResolvedModels);
}

std::vector<modeldocument::TypeDescription> Project::TypesFor(const View& view) const {
  // Comes first because both later cases dereference Runtime; a published view without a catalogue
  // therefore also gets the model's types.
  if (!Runtime) return Types;
  if (view.Publication) return Runtime->Types;
  // Holds views into the names of the member Types, not of the copy returned, whose elements may
  // move when push_back grows it.
  std::set<std::string_view> names;
  for (const modeldocument::TypeDescription& type : Types) names.insert(type.Name);
  std::vector<modeldocument::TypeDescription> types = Types;
  for (const modeldocument::TypeDescription& type : Runtime->Types) {
    // On a shared name the model's description wins: model types A, B and catalogue types B, C
    // give A, B, C. The set is not extended here, so a name the catalogue itself repeats is
    // appended each time.
    if (!names.contains(type.Name)) types.push_back(type);
  }
  return types;
}

Expected<json::Value> ToJson(const Project& project) {
  RecordJson out;
  out.Add("Foundation", GeneratedFoundationJson().TryWrite(project.Foundation));
  out.Add("GoPrefix", json::Value(project.GoPrefix));
  out.Add("MethodDeclarations", json::Value::FromList(project.MethodDeclarations));
  out.Add("LocalModelFingerprint", json::Value(project.LocalModelFingerprint));
  out.Add("ModelNames", json::Value::FromList(project.ModelNames));
  out.Add("Files", MapJson(project.Files, [](const View& view) { return ToJson(view); }));
  out.Add("Types", ListJson(project.Types, [](const modeldocument::TypeDescription& type) {
            return modeldocument::ToJson(type);
          }));
  // The null is wrapped explicitly so that both branches have the type Expected. A catalogue that
  // is present but fails to encode thus fails the project instead of turning into null.
  out.Add("Runtime", project.Runtime ? ToJson(*project.Runtime) : Expected<json::Value>(json::Value()));
  return std::move(out).Build();
}

// ---- template bindings -------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<RuntimeOperation>& b) {
  b.Name("viewdocument.RuntimeOperation").Package("scripts/viewdocument")
      .Field("Kind", &RuntimeOperation::Kind)
      .Field("Input", &RuntimeOperation::Input)
      .Field("Result", &RuntimeOperation::Result);
}

void BindRecord(gotemplate::Binding<RuntimeOutlet>& b) {
  b.Name("viewdocument.RuntimeOutlet").Package("scripts/viewdocument")
      .Field("Input", &RuntimeOutlet::Input)
      .Field("Events", &RuntimeOutlet::Events)
      .Field("Status", &RuntimeOutlet::Status)
      .Field("Context", &RuntimeOutlet::Context);
}

void BindRecord(gotemplate::Binding<RuntimeCatalogue>& b) {
  using R = RuntimeCatalogue;
  b.Name("viewdocument.RuntimeCatalogue").Package("scripts/viewdocument")
      .Json(json::RecordJsonText<RuntimeCatalogue>())
      .Field("Portable", &R::Portable)
      .Field("Types", &R::Types)
      .Field("Operations", &R::Operations)
      .Field("Outlets", &R::Outlets)
      .Field("Contexts", &R::Contexts);
}

void BindRecord(gotemplate::Binding<Project>& b) {
  using P = Project;
  // The quoted names are what templates look up, so renaming a C++ member must leave them as they
  // are. ResolvedModels and LocalModelPaths are reachable here although the JSON omits them.
  b.Name("viewdocument.Project")
      .Field("Foundation", &P::Foundation)
      .Field("ResolvedModels", &P::ResolvedModels)
      .Field("LocalModelPaths", &P::LocalModelPaths)
      .Field("GoPrefix", &P::GoPrefix)
      .Field("MethodDeclarations", &P::MethodDeclarations)
      .Field("LocalModelFingerprint", &P::LocalModelFingerprint)
      .Field("ModelNames", &P::ModelNames)
      .Field("Files", &P::Files)
      .Field("Types", &P::Types)
      .Field("Runtime", &P::Runtime)
      .Method("FoundationSurfaces", &P::FoundationSurfaces)
      .Method("TypesFor", &P::TypesFor)
      .Method("Publications", [](const P& project) { return Publications(project); })
      .Method("CompileFoundation", [](const P& project, std::string_view text) {
        // The project acts as the receiver, so a template passes only the foundation text.
        return CompileFoundation(project, text);
      });
}

}  // namespace vorn::viewdocument

// These pair with the extern lines at the end of the header; a newly bound record needs an entry
// in both lists.
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::RuntimeOperation);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::RuntimeOutlet);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::RuntimeCatalogue);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Project);
