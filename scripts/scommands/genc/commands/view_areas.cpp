#include "scripts/scommands/genc/commands/view_areas.h"

#include <memory>
#include <utility>

namespace vorn::commands {

void MergeAreaCatalogue(viewdocument::PortableCatalogue& into,
                        const viewdocument::PortableCatalogue& from) {
  for (const auto& [id, component] : from.Components) into.Components.insert_or_assign(id, component);
  for (const auto& [id, type] : from.Types.types()) into.Types.types().insert_or_assign(id, type);
  for (const auto& [id, transport] : from.Transports) into.Transports.insert_or_assign(id, transport);
  for (const auto& [name, service] : from.Services) {
    const auto earlier = into.Services.find(name);
    if (earlier == into.Services.end()) {
      into.Services.emplace(name, service);
      continue;
    }
    protocol::MethodContainer merged = service;
    // insert_or_assign of the earlier methods: they win on equal keys.
    for (const auto& [key, method] : earlier->second.Methods) {
      merged.Methods.insert_or_assign(key, method);
    }
    earlier->second = std::move(merged);
  }
}

Expected<ViewTemplateData> AreaProjection(const ViewTemplateData& data, const ViewArea& area) {
  viewdocument::PortableCatalogue catalogue = viewdocument::NewPortableCatalogue();
  for (const SelectedView& view : area.Views) {
    if (view.View.Document.Portable == nullptr) continue;
    VORN_ASSIGN_OR_RETURN(const viewdocument::View definition, WebDefinition(data, view), "");
    if (definition.Document.Portable == nullptr) continue;
    MergeAreaCatalogue(catalogue, definition.Document.Portable->Catalogue);
  }
  auto project = data.Project ? std::make_shared<viewdocument::Project>(*data.Project)
                              : std::make_shared<viewdocument::Project>();
  project->Runtime = viewdocument::RuntimeCatalogue{.Portable = std::move(catalogue)};
  ViewTemplateData projected = data;
  projected.Project = std::move(project);
  return projected;
}

Expected<std::vector<PortableComponentImport>> AreaRegistryImports(const ViewTemplateData& data,
                                                                   const ViewArea& area) {
  VORN_ASSIGN_OR_RETURN(const ViewTemplateData projected, AreaProjection(data, area), "");
  return PortableRegistryImports(projected);
}

Expected<std::vector<PortableComponentImport>> AreaRegistryValidators(
    const ViewTemplateData& data, const ViewArea& area) {
  VORN_ASSIGN_OR_RETURN(const ViewTemplateData projected, AreaProjection(data, area), "");
  return PortableRegistryValidators(projected);
}

}  // namespace vorn::commands
