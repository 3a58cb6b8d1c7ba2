#pragma once
// The model template functions: the table of the 144 names that generator templates call to
// query the application model, the small records some of them return, and the five basic
// functions (quote, add, goIdent, spaRoute, goPath).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gotemplate/binding.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::commands {

/// One field of an application or entity module's property map and the property mapped to it.
struct AppModuleProperty {
  std::string Name;
  gentypes::Property Property;
};

/// One field of an entity module's relation map and the relation mapped to it.
struct ModuleRelationMapping {
  std::string Name;
  gentypes::Relation Relation;
};

/// One relation of a CRUD entity with a copy of the entity it points to.
struct CRUDRelationData {
  gentypes::Relation Relation;
  gentypes::Structure Target;
};

/// One section of an entity's form: a property group, or a run of properties of no group.
struct FormPropertyGroup {
  /// The group's inner name; empty for properties of no group.
  std::string Name;
  /// The group's label, else its Pascal-case name; empty for an unnamed section.
  std::string Label;
  bool Optional = false;
  /// The group's checkbox property when the form lists it; null otherwise.
  std::shared_ptr<const gentypes::Property> Checkbox;
  /// The section's other properties, in form order.
  std::vector<gentypes::Property> Properties;
};

/// One summary counter of an entity: its name, label, count query and the query's arguments.
struct SummaryCounterTemplateData {
  gencomm::Name Name;
  std::string Label;
  std::string SQL;
  std::vector<std::string> Args;
};

/// One summary time series: name, label, timestamp column, condition and its arguments.
struct SummaryTimeSeriesTemplateData {
  gencomm::Name Name;
  std::string Label;
  std::string Column;
  std::string WhereSQL;
  std::vector<std::string> Args;
};

/// The table of model template functions over `model`, one immutable snapshot shared by the
/// functions that read the model; a null model reads as the empty model. The functions that do
/// not read the model are made once per process and shared by every table, so building one
/// costs a copy of the name table and a closure per model-reading function. Safe to call from
/// several threads; the functions may run concurrently and never change the model.
gotemplate::FuncMap NewGoTemplateFuncs(std::shared_ptr<const appdef::Model> model);

/// goIdent: every "-", "." and "/" replaced by "_".
std::string GoIdent(std::string_view text);
/// spaRoute: Unicode white space trimmed from both ends, then one leading "/" removed.
std::string SpaRoute(std::string_view text);
/// goPath: a text beginning with "@/" is a path in the generated application's Go module: the
/// rest joined to `prefix` (empty parts skipped) and cleaned lexically, empty when both parts
/// are empty. Any other text is returned unchanged.
std::string GoPath(std::string_view prefix, std::string_view text);

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<AppModuleProperty>& b);
void BindRecord(gotemplate::Binding<ModuleRelationMapping>& b);
void BindRecord(gotemplate::Binding<CRUDRelationData>& b);
void BindRecord(gotemplate::Binding<FormPropertyGroup>& b);
void BindRecord(gotemplate::Binding<SummaryCounterTemplateData>& b);
void BindRecord(gotemplate::Binding<SummaryTimeSeriesTemplateData>& b);

}  // namespace vorn::commands

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::AppModuleProperty);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::ModuleRelationMapping);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::CRUDRelationData);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::FormPropertyGroup);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::SummaryCounterTemplateData);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::SummaryTimeSeriesTemplateData);
