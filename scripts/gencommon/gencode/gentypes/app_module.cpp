/*
 * Gives templates access to the app module records and looks up a module's values by name. Each
 * BindRecord overload registers a record's template name and pairs field names with member
 * pointers, and the macro lines at the end name the same records once more at global scope.
 * AppModule::Value is the only lookup here and leaves the search to FindModuleValue.
 */
#include "scripts/gencommon/gencode/gentypes/app_module.h"

namespace vorn::gentypes {

// Hands this module's own Property to FindModuleValue and returns the resulting pair unchanged.
std::pair<EntityModuleValue, bool> AppModule::Value(std::string_view name) const {
  return FindModuleValue(Property, name);
}

}  // namespace vorn::gentypes

namespace vorn::gentypes {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<AppModuleEntityDef>& b) {
  // The compiler checks the member pointer but not the string. Renaming the member breaks the
  // build here, whereas changing the string compiles and alters the name that templates have to
  // use.
  b.Name("gentypes.AppModuleEntityDef").Field("Required", &AppModuleEntityDef::Required);
}

void BindRecord(gotemplate::Binding<AppModuleRelationFieldDef>& b) {
  b.Name("gentypes.AppModuleRelationFieldDef")
      .Field("Required", &AppModuleRelationFieldDef::Required)
      .Field("DefaultRelationName", &AppModuleRelationFieldDef::DefaultRelationName)
      .Field("TargetEntityRole", &AppModuleRelationFieldDef::TargetEntityRole);
}

// The first Field is the binding call and the quoted one is the record's own member, which happens
// to share the name.
void BindRecord(gotemplate::Binding<AppModuleRelationMapDef>& b) {
  b.Name("gentypes.AppModuleRelationMapDef").Field("Field", &AppModuleRelationMapDef::Field);
}

void BindRecord(gotemplate::Binding<AppModuleRefDef>& b) {
  b.Name("gentypes.AppModuleRefDef")
      .Field("Type", &AppModuleRefDef::Type)
      .Field("Required", &AppModuleRefDef::Required);
}

// Close to the AppModule binding but not interchangeable with it: this record offers PropertyVars
// where AppModule offers Property, and it has no Name or Type. A template written for one may
// therefore fail on the other.
void BindRecord(gotemplate::Binding<AppModuleDef>& b) {
  b.Name("gentypes.AppModuleDef")
      .Field("Entities", &AppModuleDef::Entities)
      .Field("PropertyMap", &AppModuleDef::PropertyMap)
      .Field("RelationMap", &AppModuleDef::RelationMap)
      .Field("PropertyVars", &AppModuleDef::PropertyVars)
      .Field("Modules", &AppModuleDef::Modules)
      .Field("Dashboard", &AppModuleDef::Dashboard)
      .Field("Settings", &AppModuleDef::Settings);
}

// Module and AppModule are separate fields, so a template has to choose the one it means.
void BindRecord(gotemplate::Binding<DashboardNavigationItem>& b) {
  b.Name("gentypes.DashboardNavigationItem")
      .Field("Label", &DashboardNavigationItem::Label)
      .Field("Entity", &DashboardNavigationItem::Entity)
      .Field("Module", &DashboardNavigationItem::Module)
      .Field("AppModule", &DashboardNavigationItem::AppModule)
      .Field("Action", &DashboardNavigationItem::Action);
}

void BindRecord(gotemplate::Binding<DashboardNavigationGroup>& b) {
  b.Name("gentypes.DashboardNavigationGroup")
      .Field("Name", &DashboardNavigationGroup::Name)
      .Field("Label", &DashboardNavigationGroup::Label)
      .Field("Roles", &DashboardNavigationGroup::Roles)
      .Field("Items", &DashboardNavigationGroup::Items);
}

void BindRecord(gotemplate::Binding<DashboardSearchEntity>& b) {
  b.Name("gentypes.DashboardSearchEntity")
      .Field("Entity", &DashboardSearchEntity::Entity)
      .Field("Module", &DashboardSearchEntity::Module)
      .Field("Fields", &DashboardSearchEntity::Fields)
      .Field("Limit", &DashboardSearchEntity::Limit);
}

// Several names differ only slightly, such as Field and Fields or Entity and Entities. Each string
// must stay beside its own member, because a swapped pair would still compile and give templates
// the wrong value.
void BindRecord(gotemplate::Binding<DashboardWidget>& b) {
  b.Name("gentypes.DashboardWidget")
      .Field("Name", &DashboardWidget::Name)
      .Field("Label", &DashboardWidget::Label)
      .Field("Type", &DashboardWidget::Type)
      .Field("Entity", &DashboardWidget::Entity)
      .Field("Module", &DashboardWidget::Module)
      .Field("Aggregate", &DashboardWidget::Aggregate)
      .Field("Field", &DashboardWidget::Field)
      .Field("Chart", &DashboardWidget::Chart)
      .Field("GroupBy", &DashboardWidget::GroupBy)
      .Field("Bucket", &DashboardWidget::Bucket)
      .Field("Fields", &DashboardWidget::Fields)
      .Field("Limit", &DashboardWidget::Limit)
      .Field("OrderBy", &DashboardWidget::OrderBy)
      .Field("Query", &DashboardWidget::Query)
      .Field("Entities", &DashboardWidget::Entities);
}

// Unlike navigation groups and widgets, a section binds no Label; Name is the text field that
// identifies it to templates.
void BindRecord(gotemplate::Binding<DashboardSection>& b) {
  b.Name("gentypes.DashboardSection")
      .Field("Name", &DashboardSection::Name)
      .Field("Type", &DashboardSection::Type)
      .Field("Roles", &DashboardSection::Roles)
      .Field("Widgets", &DashboardSection::Widgets);
}

void BindRecord(gotemplate::Binding<Dashboard>& b) {
  b.Name("gentypes.Dashboard")
      .Field("Route", &Dashboard::Route)
      .Field("Navigation", &Dashboard::Navigation)
      .Field("Sections", &Dashboard::Sections);
}

void BindRecord(gotemplate::Binding<SettingsForm>& b) {
  b.Name("gentypes.SettingsForm").Field("Fields", &SettingsForm::Fields);
}

// Only fields are bound, so Value is not offered to templates by this binding and they read
// Property instead. Inside this function &AppModule::Dashboard means the member, not the struct of
// the same name bound above.
void BindRecord(gotemplate::Binding<AppModule>& b) {
  b.Name("gentypes.AppModule")
      .Field("Name", &AppModule::Name)
      .Field("Type", &AppModule::Type)
      .Field("Entities", &AppModule::Entities)
      .Field("PropertyMap", &AppModule::PropertyMap)
      .Field("RelationMap", &AppModule::RelationMap)
      .Field("Property", &AppModule::Property)
      .Field("Modules", &AppModule::Modules)
      .Field("Dashboard", &AppModule::Dashboard)
      .Field("Settings", &AppModule::Settings);
}

}  // namespace vorn::gentypes

// These lines stand after the namespace is closed, so each type is written with its full name.
// Every record bound above has one line here, thirteen in all; a record added to this file follows
// the same pattern, with a BindRecord overload and a line in this list.
VORN_GOTEMPLATE_RECORD(vorn::gentypes::AppModuleEntityDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::AppModuleRelationFieldDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::AppModuleRelationMapDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::AppModuleRefDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::AppModuleDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::DashboardNavigationItem);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::DashboardNavigationGroup);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::DashboardSearchEntity);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::DashboardWidget);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::DashboardSection);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::Dashboard);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::SettingsForm);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::AppModule);
