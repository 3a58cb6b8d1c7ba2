/*
 * Resolves a type name against the model's own types and then the built-in ones, and registers the
 * model's fields for templates.
 */
#include "scripts/appdef/model.h"

#include "scripts/gencommon/gencode/gentypes/builtin_types.h"

namespace vorn::appdef {

const gentypes::Type* Model::LookupType(std::string_view name) const {
  // The map's transparent comparator allows the search by string_view without building a string.
  // The returned pointer refers to a map node, so later insertions leave it valid, but erasing
  // that entry does not.
  if (const auto it = Types.find(name); it != Types.end()) return &it->second;
  return gentypes::LookupBuiltinType(name);
}

}  // namespace vorn::appdef

namespace vorn::appdef {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<Model>& b) {
  // The names are literal texts, so renaming a C++ member leaves templates working as long as its
  // text here stays the same.
  b.Name("appdef.Model")
      .Field("MethodDeclarations", &Model::MethodDeclarations)
      .Field("Types", &Model::Types)
      .Field("AppDef", &Model::AppDef)
      .Field("OutDir", &Model::OutDir)
      .Field("GO", &Model::GO)
      .Field("Terminal", &Model::Terminal)
      .Field("DefaultLanguage", &Model::DefaultLanguage)
      .Field("SupportedLanguages", &Model::SupportedLanguages)
      .Field("Entities", &Model::Entities)
      .Field("BaseEntities", &Model::BaseEntities)
      .Field("Roles", &Model::Roles)
      .Field("ModuleDefs", &Model::ModuleDefs)
      .Field("AppModuleDefs", &Model::AppModuleDefs)
      .Field("AppModules", &Model::AppModules);
}

}  // namespace vorn::appdef

VORN_GOTEMPLATE_RECORD(vorn::appdef::Model);
