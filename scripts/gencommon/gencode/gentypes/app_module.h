#pragma once
// Application modules: a module type that works across several entities bound to named roles,
// and one instance of it in the application. The built-in types "dashboard" and "settings"
// carry a dashboard or a settings form.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gotemplate/binding.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::gentypes {

struct AppModuleEntityDef {
  bool Required = false;
};

struct AppModuleRelationFieldDef {
  bool Required = false;
  /// The relation used when the instance maps none.
  std::string DefaultRelationName;
  /// The role whose entity the relation must target.
  std::string TargetEntityRole;
};

struct AppModuleRelationMapDef {
  TextMap<AppModuleRelationFieldDef> Field;
};

/// A reference to another application module.
struct AppModuleRefDef {
  /// The type the referenced module must have; empty accepts any.
  std::string Type;
  bool Required = false;
};

/// The definition of one application module type, kept under its type name.
struct AppModuleDef {
  /// By entity role.
  TextMap<AppModuleEntityDef> Entities;
  TextMap<EntityModuleMapDef> PropertyMap;
  TextMap<AppModuleRelationMapDef> RelationMap;
  TextMap<EntityModuleVarDef> PropertyVars;
  /// By reference name.
  TextMap<AppModuleRefDef> Modules;
  /// The type is "dashboard": each instance carries a Dashboard.
  bool Dashboard = false;
  /// The type is "settings": each instance carries a SettingsForm.
  bool Settings = false;
};

/// A link sets exactly one of Entity, Module ("entity.module_key") or AppModule; an action sets
/// Action to "iam.change_password" or "iam.logout".
struct DashboardNavigationItem {
  std::string Label;
  std::string Entity;
  std::string Module;
  std::string AppModule;
  std::string Action;
};

struct DashboardNavigationGroup {
  std::string Name;
  std::string Label;
  /// The role names that see the group.
  std::vector<std::string> Roles;
  std::vector<DashboardNavigationItem> Items;
};

struct DashboardSearchEntity {
  std::string Entity;
  std::string Module;
  /// The fields searched.
  std::vector<std::string> Fields;
  /// 1 to 25.
  long Limit = 0;
};

struct DashboardWidget {
  std::string Name;
  std::string Label;
  /// "metric", "chart", "table", "search" or "ai_chat".
  std::string Type;
  /// The data source: an entity, or an entity module as in navigation items.
  std::string Entity;
  std::string Module;
  /// "count", "sum", "avg", "min" or "max", over Field.
  std::string Aggregate;
  std::string Field;
  /// "line" or "bar".
  std::string Chart;
  std::string GroupBy;
  /// "hour", "day", "week" or "month", for a date-time GroupBy field.
  std::string Bucket;
  /// The columns of a table.
  std::vector<std::string> Fields;
  /// 1 to 100.
  long Limit = 0;
  /// A field followed by "asc" or "desc".
  std::string OrderBy;
  /// Filters the counted or listed records.
  EntityModuleQuery Query;
  /// The entities a search widget searches.
  std::vector<DashboardSearchEntity> Entities;
};

struct DashboardSection {
  std::string Name;
  /// "cards" or "grid".
  std::string Type;
  std::vector<std::string> Roles;
  std::vector<DashboardWidget> Widgets;
};

struct Dashboard {
  /// The dashboard's absolute route in the single-page front end.
  std::string Route;
  std::vector<DashboardNavigationGroup> Navigation;
  std::vector<DashboardSection> Sections;
};

struct SettingsForm {
  /// A structure named "settings_form" holding the form's properties and relations.
  Structure Fields;
};

/// One application module, kept under its name.
struct AppModule {
  gencomm::Name Name;
  /// The key of its AppModuleDef.
  std::string Type;
  /// By entity role; roles the instance does not bind are filled from the modules it references.
  TextMap<Structure> Entities;
  TextMap<TextMap<gentypes::Property>> PropertyMap;
  TextMap<TextMap<gentypes::Relation>> RelationMap;
  /// The module's variables by name.
  TextMap<EntityModuleValue> Property;
  /// Reference name to the name of the referenced application module.
  TextMap<std::string> Modules;
  /// Empty unless the module is a dashboard.
  std::optional<gentypes::Dashboard> Dashboard;
  /// Empty unless the module is a settings form.
  std::optional<SettingsForm> Settings;

  /// The variable stored under `name` and true; an empty value and false when it is missing.
  std::pair<EntityModuleValue, bool> Value(std::string_view name) const;
};

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<AppModuleEntityDef>& b);
void BindRecord(gotemplate::Binding<AppModuleRelationFieldDef>& b);
void BindRecord(gotemplate::Binding<AppModuleRelationMapDef>& b);
void BindRecord(gotemplate::Binding<AppModuleRefDef>& b);
void BindRecord(gotemplate::Binding<AppModuleDef>& b);
void BindRecord(gotemplate::Binding<DashboardNavigationItem>& b);
void BindRecord(gotemplate::Binding<DashboardNavigationGroup>& b);
void BindRecord(gotemplate::Binding<DashboardSearchEntity>& b);
void BindRecord(gotemplate::Binding<DashboardWidget>& b);
void BindRecord(gotemplate::Binding<DashboardSection>& b);
void BindRecord(gotemplate::Binding<Dashboard>& b);
void BindRecord(gotemplate::Binding<SettingsForm>& b);
void BindRecord(gotemplate::Binding<AppModule>& b);

}  // namespace vorn::gentypes

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::AppModuleEntityDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::AppModuleRelationFieldDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::AppModuleRelationMapDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::AppModuleRefDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::AppModuleDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::DashboardNavigationItem);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::DashboardNavigationGroup);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::DashboardSearchEntity);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::DashboardWidget);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::DashboardSection);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::Dashboard);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::SettingsForm);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::AppModule);
