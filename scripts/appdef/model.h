#pragma once
// Model: the whole application model of one project, as the model language
// fills it and the generators read it, and the look-up of a type by the name a
// model statement gives.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_def.h"
#include "platform/gotemplate/binding.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/gencommon/gencode/gentypes/type.h"
#include "scripts/scommon/defs.h"

namespace vorn::appdef {

/// The application model. It has no behaviour beyond LookupType: the model
/// provider starts from the empty record and fills it on the one thread that
/// loads the model files; generators only read it afterwards (through a const
/// reference or a shared pointer to const), so it takes no lock. A copy is
/// independent of its source.
struct Model {
  /// The service and repository method definitions, each as the declaration
  /// text rendered for one definition statement, in the order of the
  /// statements.
  std::vector<std::string> MethodDeclarations;
  /// The model's own value, contract and implemented types, under the name they
  /// were declared with.
  std::map<std::string, gentypes::Type, std::less<>> Types;
  /// Name and version of the generated application.
  core::AppDef AppDef;
  /// The directory, relative to the project, that the application's sources are
  /// generated into.
  std::string OutDir;
  scommon::GODef GO;
  scommon::TerminalDef Terminal;
  /// Code of the application's default language.
  std::string DefaultLanguage;
  /// Codes of all languages of the application.
  std::vector<std::string> SupportedLanguages;
  /// The application's entities in the order of declaration.
  std::vector<gentypes::Structure> Entities;
  /// Every structure that later statements may extend or overwrite by name.
  std::vector<gentypes::Structure> BaseEntities;
  /// The application's roles in the order of declaration.
  gentypes::Roles Roles;
  /// The entity module types that may be attached to entities, by type name.
  std::map<std::string, gentypes::EntityModuleDef, std::less<>> ModuleDefs;
  /// The application module types, by type name.
  std::map<std::string, gentypes::AppModuleDef, std::less<>> AppModuleDefs;
  /// The application module instances, by instance name.
  std::map<std::string, gentypes::AppModule, std::less<>> AppModules;

  /// The type named `name`, every comparison exact and case-sensitive: the
  /// model's own type of that name (which hides a built-in one), else
  /// gentypes::LookupBuiltinType (key, then snake name). nullptr when there is
  /// none. Only reads; the result lives as long as the model or, for a built-in
  /// type, the process.
  const gentypes::Type* LookupType(std::string_view name) const;
};

/// Templates see the model as appdef.Model, its fields by these names in this
/// order. LookupType stays a C++ operation (a second result that is not an
/// error has no template form).
void BindRecord(gotemplate::Binding<Model>& b);

}  // namespace vorn::appdef

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::appdef::Model);
