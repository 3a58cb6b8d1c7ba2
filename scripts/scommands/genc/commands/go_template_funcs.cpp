/*
 * Builds the table of functions that Go source templates can call by name. The rows that need no
 * captured model are made once and kept for the life of the process; NewGoTemplateFuncs copies
 * them and adds closures that share one model snapshot. A call from a template thus goes through
 * its row to a plain C++ function, with the model supplied by the closure where one is needed. The
 * text helpers GoIdent, SpaRoute and GoPath are defined here as well, and the bindings at the end
 * name the record fields that templates can read.
 */
#include "scripts/scommands/genc/commands/go_template_funcs.h"

#include <cstdint>
#include <utility>

#include "platform/base/error.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/type.h"
#include "scripts/scommands/genc/commands/dashboard_funcs.h"
#include "scripts/scommands/genc/commands/form_funcs.h"
#include "scripts/scommands/genc/commands/harness_template_funcs.h"
#include "scripts/scommands/genc/commands/model_funcs.h"
#include "scripts/scommands/genc/commands/native_lifecycle.h"
#include "scripts/scommands/genc/commands/nested_crud_templates.h"
#include "scripts/scommands/genc/commands/personal_services.h"
#include "scripts/scommands/genc/commands/property_sets.h"
#include "scripts/scommands/genc/commands/summary_cards.h"
#include "scripts/scommands/genc/commands/type_funcs.h"

namespace vorn::commands {

namespace {

using gotemplate::FuncMap;
using gotemplate::Function;

// The parameter and result types of the table's rows.
using TextArg = std::string_view;
using Entity = const gentypes::Structure&;
using Rel = gentypes::Relation;
using ModelArg = const appdef::Model&;
using Widget = const gentypes::DashboardWidget&;
using NavItem = const gentypes::DashboardNavigationItem&;
using SearchEntity = const gentypes::DashboardSearchEntity&;
using ConditionRef = std::shared_ptr<const gentypes::EntityModuleQueryCondition>;
using AppModuleArg = const gentypes::AppModule&;
using Children = std::vector<gentypes::CRUDChild>;

// The functions that do not read the model, made once and shared by every table. The rows are
// in the table's registration order.
FuncMap MakeSharedFuncs() {
  FuncMap t;
  // The lambda fixes the parameter as a string view. The result is a Go string literal with its
  // quotes, so a"b comes out as "a\"b".
  t.emplace("quote", Function::Of([](std::string_view text) { return gosem::Quote(text); }));
  // Go's integers wrap on overflow.
  t.emplace("add", Function::Of([](std::int64_t a, std::int64_t b) {
              // Signed overflow is undefined in C++, while unsigned addition wraps modulo 2 to the
              // 64th. Adding 1 to 9223372036854775807 therefore gives -9223372036854775808, as it
              // does for an int64 in Go.
              return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) +
                                               static_cast<std::uint64_t>(b));
            }));
  t.emplace("goIdent", Function::Of([](std::string_view text) { return GoIdent(text); }));
  t.emplace("spaRoute", Function::Of([](std::string_view text) { return SpaRoute(text); }));
  // Dashboard and settings functions. dashboardEntity, dashboardEntities,
  // dashboardModuleProperties, dashboardModuleType, dashboardModuleUsesOwnMask,
  // dashboardNavigationEntity, dashboardScope, dashboardNavigationPath, settingsReadable,
  // dashboardUnlinkedSettings and dashboardSearchEntityPath read the model: added per table.
  t.emplace("dashboardNavigationItemKey", Function::Of(&DashboardNavigationItemKey));
  // A row made from a function address takes its parameter and result types from that function.
  // Changing the signature of the function thus also changes what templates must pass and what
  // they get back.
  t.emplace("dashboardConditionLiteral", Function::Of(&DashboardConditionLiteral));
  t.emplace("dashboardFieldIdentifier", Function::Of(&DashboardFieldIdentifier));
  t.emplace("settingsProperties", Function::Of(&SettingsProperties));
  t.emplace("settingsRelations", Function::Of(&SettingsRelations));
  t.emplace("settingsReadRoles", Function::Of(&SettingsReadRoles));
  t.emplace("settingsFieldReadable", Function::Of(&SettingsFieldReadable));
  t.emplace("dashboardSearchEntityWidget", Function::Of(&DashboardSearchEntityWidget));
  // goPath reads the model: added per table.
  // Types and columns.
  t.emplace("goType", Function::Of(&GoType));
  t.emplace("goUnmarshal", Function::Of(&GoUnmarshal));
  t.emplace("goTypeName", Function::Of(&GoTypeName));
  t.emplace("sqlConstraintColumns", Function::Of(&SQLConstraintColumns));
  t.emplace("goColumns", Function::Of(&GoColumns));
  t.emplace("localCLITypes", Function::Of(&LocalCLITypes));
  t.emplace("localLabelTypes", Function::Of(&LocalLabelTypes));
  t.emplace("localTypes", Function::Of(&LocalTypes));
  t.emplace("tsSchema", Function::Of(&TSSchema));
  t.emplace("fieldSymbol", Function::Of(&FieldSymbol));
  t.emplace("sqlColumnName", Function::Of(&SQLColumnName));
  t.emplace("sqlIdentifier", Function::Of(&SQLIdentifier));
  t.emplace("tsTypeName", Function::Of(&TSTypeName));
  // Entity module membership.
  t.emplace("properties", Function::Of(&Properties));
  t.emplace("relations", Function::Of(&Relations));
  t.emplace("hasType", Function::Of(&HasType));
  t.emplace("hasSSR", Function::Of(&HasSSR));
  t.emplace("hasCRUD", Function::Of(&HasCRUD));
  t.emplace("hasCRUDCLI", Function::Of(&HasCRUDCLI));
  t.emplace("hasMyCRUD", Function::Of(&HasMyCRUD));
  t.emplace("hasPersonalRowCRUD", Function::Of(&HasPersonalRowCRUD));
  t.emplace("hasTraffic", Function::Of(&HasTraffic));
  t.emplace("hasHarness", Function::Of(&HasHarness));
  t.emplace("crudEntities", Function::Of(&CRUDEntities));
  t.emplace("crudCLIEntities", Function::Of(&CRUDCLIEntities));
  // Templates see the quoted text alone, and its case counts: this row is myCrudEntities although
  // the C++ function is spelled MyCRUDEntities. Renaming the function is free, but renaming the
  // key breaks the templates that call it.
  t.emplace("myCrudEntities", Function::Of(&MyCRUDEntities));
  t.emplace("personalRowCRUDEntities", Function::Of(&PersonalRowCRUDEntities));
  t.emplace("trafficEntities", Function::Of(&TrafficEntities));
  t.emplace("harnessEntities", Function::Of(&HarnessEntities));
  t.emplace("trafficModuleProperties", Function::Of(&TrafficModuleProperties));
  t.emplace("trafficModuleRelations", Function::Of(&TrafficModuleRelations));
  // CRUD property and relation selectors.
  t.emplace("crudListProperties", Function::Of(&CRUDListProperties));
  t.emplace("crudPersistProperties", Function::Of(&CRUDPersistProperties));
  t.emplace("crudListRelations", Function::Of(&CRUDListRelations));
  t.emplace("crudPersistRelations", Function::Of(&CRUDPersistRelations));
  t.emplace("crudConfiguredRelations", Function::Of(&CRUDConfiguredRelations));
  t.emplace("crudRelationTargets", Function::Of(&CRUDRelationTargets));
  t.emplace("crudRelationModelAlias", Function::Of(&CRUDRelationModelAlias));
  // Nested CRUD.
  // crudChildren, nestedCRUDChildren, hasCRUDChildren, crudIncomingChildren, nestedCRUDAPI and
  // nestedCRUDRoutes read the model: added per table.
  t.emplace("nestedCRUDName", Function::Of([](Entity p, Entity e, const Rel& r) {
              // A call passes two structures and then the relation that joins the arguments.
              // Entity is already a const reference, whereas Rel names the plain type, so the
              // parameter adds its own reference to avoid a copy.
              return NestedCRUDName(p, e, r);
            }));
  t.emplace("flattenNestedCRUDChildren", Function::Of([](const Children& c) {
              // Works on a list of children that the template already holds, so the row needs no
              // model and can stay in the shared table.
              return FlattenNestedCRUDChildren(c);
            }));
  t.emplace("uniqueNestedCRUDEntities", Function::Of([](const Children& c) {
              return UniqueNestedCRUDEntities(c);
            }));
  // This row does take a model, but as an argument from the template. Nothing is captured, which
  // is what allows it to be shared between tables built for different models.
  t.emplace("nestedCRUDEntities",
            Function::Of([](ModelArg m) { return NestedCRUDEntities(m); }));
  t.emplace("nestedAliasPascal",
            Function::Of([](TextArg text) { return NestedAliasPascal(text); }));
  t.emplace("crudCLIListProperties", Function::Of(&CRUDCLIListProperties));
  t.emplace("crudCLIPersistProperties", Function::Of(&CRUDCLIPersistProperties));
  t.emplace("crudCLIPersistRelations", Function::Of(&CRUDCLIPersistRelations));
  t.emplace("hasCRUDCLIType", Function::Of(&HasCRUDCLIType));
  // The owner-scoped keys mix two spellings, myCrud here and in the owner relation but myCRUD in
  // the scope rows below. Each has to be copied exactly as it stands.
  t.emplace("myCrudListProperties", Function::Of(&MyCRUDListProperties));
  t.emplace("myCrudPersistProperties", Function::Of(&MyCRUDPersistProperties));
  // Owner-scoped CRUD.
  t.emplace("myCrudOwnerRelation",
            Function::Of([](Entity e) { return MyCrudOwnerRelation(e); }));
  // The key drops the Compile prefix of the function behind it. The lambda also fixes the call at
  // one argument, so an overload or a defaulted parameter of that function would not alter what
  // templates see.
  t.emplace("myCRUDBuilderScope",
            Function::Of([](Entity e) { return CompileMyCRUDBuilderScope(e); }));
  t.emplace("myCRUDSQLScope", Function::Of([](Entity e) { return CompileMyCRUDSQLScope(e); }));
  t.emplace("personalRowCRUDLabel",
            Function::Of([](Entity e) { return PersonalRowCRUDLabel(e); }));
  t.emplace("personalRowCRUDLabelKey",
            Function::Of([](Entity e) { return PersonalRowCRUDLabelKey(e); }));
  // The personal row scopes follow the same split as the owner scopes above: one row for the
  // builder form and one for the SQL form, each taking just the structure.
  t.emplace("personalRowCRUDBuilderScope", Function::Of([](Entity e) {
              return CompilePersonalRowCRUDBuilderScope(e);
            }));
  t.emplace("personalRowCRUDSQLScope",
            Function::Of([](Entity e) { return CompilePersonalRowCRUDSQLScope(e); }));
  t.emplace("personalCRUDService",
            Function::Of([](Entity e) { return PersonalCRUDService(e); }));
  t.emplace("personalRowCRUDPersistProperties", Function::Of(&PersonalRowCRUDPersistProperties));
  // Harness tools and native lifecycle types.
  t.emplace("nativeLifecycleType", Function::Of(&NativeLifecycleType));
  t.emplace("harnessListProperties", Function::Of(&HarnessListProperties));
  t.emplace("harnessPersistProperties", Function::Of(&HarnessPersistProperties));
  t.emplace("harnessQueryParametersSchema", Function::Of(&HarnessQueryParametersSchema));
  t.emplace("harnessFormParametersSchema", Function::Of(&HarnessFormParametersSchema));
  t.emplace("harnessDeleteParametersSchema", Function::Of(&HarnessDeleteParametersSchema));
  t.emplace("harnessReady", Function::Of(&HarnessReady));
  // Forms.
  t.emplace("formProperties", Function::Of(&FormProperties));
  t.emplace("formPropertyGroups", Function::Of(&FormPropertyGroups));
  t.emplace("formGroupMaskCondition", Function::Of(&FormGroupMaskCondition));
  // Server-side rendering routes.
  t.emplace("ssrRoute", Function::Of(&SSRRoute));
  t.emplace("ssrListRoute", Function::Of(&SSRListRoute));
  t.emplace("ssrEntityListRoute", Function::Of(&SSREntityListRoute));
  t.emplace("ssrRouteHasParameter", Function::Of(&SSRRouteHasParameter));
  t.emplace("ssrRouteLanguageProperty", Function::Of(&SSRRouteLanguageProperty));
  // Summary cards.
  t.emplace("hasSummaryCards", Function::Of(&HasSummaryCards));
  t.emplace("hasSummaryCounters", Function::Of(&HasSummaryCounters));
  t.emplace("summaryCounters", Function::Of(&SummaryCounters));
  t.emplace("hasSummaryTimeSeries", Function::Of(&HasSummaryTimeSeries));
  t.emplace("summaryTimeSeries", Function::Of(&SummaryTimeSeries));
  t.emplace("entityHasSummaryCounter", Function::Of(&EntityHasSummaryCounter));
  // Entity and application module mapping.
  t.emplace("moduleProperty", Function::Of(&ModuleProperty));
  t.emplace("moduleValue", Function::Of(&ModuleValue));
  t.emplace("hasModuleMapping", Function::Of(&HasModuleMapping));
  t.emplace("hasModuleValue", Function::Of(&HasModuleValue));
  // appModulesByType reads the model: added per table.
  // dashboardDefault reads the model: added per table.
  // appModuleByName reads the model: added per table.
  t.emplace("appModuleEntity", Function::Of(&AppModuleEntity));
  // The function is called LookupAppModuleProperty because AppModuleProperty is already a type in
  // this namespace, the record bound near the end. Templates keep the shorter key.
  t.emplace("appModuleProperty", Function::Of(&LookupAppModuleProperty));
  t.emplace("hasAppModuleProperty", Function::Of(&HasAppModuleProperty));
  t.emplace("appModuleProperties", Function::Of(&AppModuleProperties));
  t.emplace("appModuleRelation", Function::Of(&AppModuleRelation));
  t.emplace("appModuleValue", Function::Of(&AppModuleValue));
  t.emplace("appModuleRef", Function::Of(&AppModuleRef));
  // Property sets, role access and server-side rendering.
  t.emplace("ssrProperties", Function::Of(&SSRProperties));
  t.emplace("ssrRenderedProperties", Function::Of(&SSRRenderedProperties));
  t.emplace("ssrBlockContentProperties", Function::Of(&SSRBlockContentProperties));
  t.emplace("labelProperty", Function::Of(&LabelProperty));
  t.emplace("readableProperties", Function::Of(&ReadableProperties));
  t.emplace("writableProperties", Function::Of(&WritableProperties));
  t.emplace("listProperties", Function::Of(&ListProperties));
  t.emplace("detailsProperties", Function::Of(&DetailsProperties));
  t.emplace("systemProperties", Function::Of(&SystemProperties));
  t.emplace("systemRelations", Function::Of(&SystemRelations));
  t.emplace("roleProperties", Function::Of(&RoleProperties));
  t.emplace("roleReadableProperties", Function::Of(&RoleReadableProperties));
  t.emplace("roleWritableProperties", Function::Of(&RoleWritableProperties));
  t.emplace("roleRelations", Function::Of(&RoleRelations));
  t.emplace("roleReadableRelations", Function::Of(&RoleReadableRelations));
  t.emplace("roleWritableRelations", Function::Of(&RoleWritableRelations));
  t.emplace("roleHasAccess", Function::Of(&RoleHasAccess));
  t.emplace("nonIDProperties", Function::Of(&NonIDProperties));
  t.emplace("sortedRelations", Function::Of(&SortedRelations));
  t.emplace("entityStringProperties", Function::Of(&EntityStringProperties));
  t.emplace("entityUUIDProperties", Function::Of(&EntityUUIDProperties));
  // Returned by value and moved into the static in SharedFuncs. A row that captured a model must
  // not be added above, since that model would then serve every table and never be released.
  return t;
}

// The dashboard and settings functions that read the model.
void AddDashboardFuncs(FuncMap& table, const std::shared_ptr<const appdef::Model>& model) {
  // Each closure holds its own copy of the shared pointer, so the model lives as long as any
  // table, or copy of a table, that can still call it. Capturing by reference would leave the
  // closures with a dangling parameter.
  table.emplace("dashboardEntity",
                Function::Of([model](Widget w) { return DashboardEntity(*model, w); }));
  // Takes no argument from the template, as everything it needs is in the captured model.
  table.emplace("dashboardEntities", Function::Of([model] { return DashboardEntities(*model); }));
  table.emplace("dashboardModuleProperties",
                Function::Of([model](Widget w) { return DashboardModuleProperties(*model, w); }));
  table.emplace("dashboardModuleType",
                Function::Of([model](Widget w) { return DashboardModuleType(*model, w); }));
  table.emplace("dashboardModuleUsesOwnMask",
                Function::Of([model](Widget w) { return DashboardModuleUsesOwnMask(*model, w); }));
  table.emplace("dashboardNavigationEntity", Function::Of([model](NavItem item) {
                  return DashboardNavigationEntity(*model, item);
                }));
  // The return type is written out so that the row yields a shared pointer to a const condition,
  // whatever pointer type DashboardScope itself returns that converts to it.
  table.emplace("dashboardScope", Function::Of([model](Widget w) -> ConditionRef {
                  return DashboardScope(*model, w);
                }));
  table.emplace("dashboardNavigationPath", Function::Of([model](NavItem item) {
                  return DashboardNavigationPath(*model, item);
                }));
  // Both arguments are plain text, so nothing in the types catches a swap: the module comes first
  // and the role second.
  table.emplace("settingsReadable", Function::Of([model](TextArg module, TextArg role) {
                  return SettingsReadable(*model, module, role);
                }));
  table.emplace("dashboardUnlinkedSettings", Function::Of([model](AppModuleArg dashboard) {
                  return DashboardUnlinkedSettings(*model, dashboard);
                }));
  table.emplace("dashboardSearchEntityPath", Function::Of([model](SearchEntity search) {
                  return DashboardSearchEntityPath(*model, search);
                }));
  // Like dashboardEntities, this is called without arguments and answers from the snapshot alone.
  table.emplace("dashboardDefault", Function::Of([model] { return DashboardDefault(*model); }));
}

const FuncMap& SharedFuncs() {
  // The static is filled on first use, and the language guarantees that concurrent first callers
  // wait for one initialisation. NoDestructor leaves the map in place at exit, so code that runs
  // during static destruction can still read it.
  static const NoDestructor<FuncMap> kFuncs(MakeSharedFuncs());
  return *kFuncs;
}

}  // namespace

// Replaces each dash, dot and slash with an underscore, so a-b.c/d becomes a_b_c_d. Other bytes
// stay as they are, including a leading digit, and the length never changes. Different inputs can
// meet in one result: a-b and a.b both give a_b.
std::string GoIdent(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '-' || c == '.' || c == '/') c = '_';
  }
  return out;
}

std::string SpaRoute(std::string_view text) {
  // Trimming has to come first, because a leading space would hide the slash from the test on the
  // next line. With both steps " /orders/list " becomes "orders/list".
  std::string_view route = gosem::TrimSpace(text);
  // One slash at most is removed: "//x" gives "/x", and "/" gives the empty text.
  if (route.starts_with('/')) route.remove_prefix(1);
  // The view points into the caller's text, so the result is copied into a string of its own.
  return std::string(route);
}

std::string GoPath(std::string_view prefix, std::string_view text) {
  // Both characters are needed for the prefix to apply. With the prefix app, "@/internal/x"
  // becomes "app/internal/x", while "@x" and "fmt" come back unchanged and are not cleaned either.
  if (!text.starts_with("@/")) return std::string(text);
  // Join skips empty parts, cleans the result and gives the empty text when both are empty.
  return gosem::Join({prefix, text.substr(2)});
}

FuncMap NewGoTemplateFuncs(std::shared_ptr<const appdef::Model> model) {
  // An empty model stands in for a null one. This must happen before the closures below are made,
  // because they dereference the pointer without a test.
  if (model == nullptr) model = std::make_shared<const appdef::Model>();
  // A copy, since the rows added below belong to this model and must not reach the shared map,
  // which other calls read.
  FuncMap table = SharedFuncs();
  // The functions that read the model share this one snapshot.
  table.emplace("goPath", Function::Of([model](std::string_view text) {
                  // The prefix is read when the template calls the function, not when the table is
                  // built, and comes from the model that the closure keeps alive.
                  return GoPath(model->GO.Prefix, text);
                }));
  table.emplace("appModulesByType", Function::Of([model](std::string_view type) {
                  return AppModulesByType(*model, type);
                }));
  table.emplace("appModuleByName", Function::Of([model](std::string_view name) {
                  return AppModuleByName(*model, name);
                }));
  // Both helpers write into the same table, so their keys must differ from each other's and from
  // those already present.
  AddNestedCRUDFuncs(table, model);
  AddDashboardFuncs(table, model);
  return table;
}

}  // namespace vorn::commands

namespace vorn::commands {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<AppModuleProperty>& b) {
  // The name is what templates know the type by, and each Field pairs a template spelling with a
  // C++ member. A member can be renamed without touching templates as long as the quoted text
  // stays the same.
  b.Name("commands.AppModuleProperty")
      .Field("Name", &AppModuleProperty::Name)
      .Field("Property", &AppModuleProperty::Property);
}

void BindRecord(gotemplate::Binding<ModuleRelationMapping>& b) {
  b.Name("commands.ModuleRelationMapping")
      .Field("Name", &ModuleRelationMapping::Name)
      .Field("Relation", &ModuleRelationMapping::Relation);
}

void BindRecord(gotemplate::Binding<CRUDRelationData>& b) {
  b.Name("commands.CRUDRelationData")
      .Field("Relation", &CRUDRelationData::Relation)
      .Field("Target", &CRUDRelationData::Target);
}

void BindRecord(gotemplate::Binding<FormPropertyGroup>& b) {
  b.Name("commands.FormPropertyGroup")
      .Field("Name", &FormPropertyGroup::Name)
      .Field("Label", &FormPropertyGroup::Label)
      .Field("Optional", &FormPropertyGroup::Optional)
      .Field("Checkbox", &FormPropertyGroup::Checkbox)
      .Field("Properties", &FormPropertyGroup::Properties);
}

void BindRecord(gotemplate::Binding<SummaryCounterTemplateData>& b) {
  // The bound name begins in lower case, unlike the C++ type. It is an independent string, so it
  // does not follow a rename of the struct.
  b.Name("commands.summaryCounterTemplateData")
      .Field("Name", &SummaryCounterTemplateData::Name)
      .Field("Label", &SummaryCounterTemplateData::Label)
      .Field("SQL", &SummaryCounterTemplateData::SQL)
      .Field("Args", &SummaryCounterTemplateData::Args);
}

void BindRecord(gotemplate::Binding<SummaryTimeSeriesTemplateData>& b) {
  // The condition is bound as WhereSQL and its values as Args, so a template that writes out the
  // first has to carry the second along in the same order.
  b.Name("commands.summaryTimeSeriesTemplateData")
      .Field("Name", &SummaryTimeSeriesTemplateData::Name)
      .Field("Label", &SummaryTimeSeriesTemplateData::Label)
      .Field("Column", &SummaryTimeSeriesTemplateData::Column)
      .Field("WhereSQL", &SummaryTimeSeriesTemplateData::WhereSQL)
      .Field("Args", &SummaryTimeSeriesTemplateData::Args);
}

}  // namespace vorn::commands

// These lines stand outside the namespace and therefore give fully qualified names. Each one pairs
// with a BindRecord overload above, so a new record type needs both.
VORN_GOTEMPLATE_RECORD(vorn::commands::AppModuleProperty);
VORN_GOTEMPLATE_RECORD(vorn::commands::ModuleRelationMapping);
VORN_GOTEMPLATE_RECORD(vorn::commands::CRUDRelationData);
VORN_GOTEMPLATE_RECORD(vorn::commands::FormPropertyGroup);
VORN_GOTEMPLATE_RECORD(vorn::commands::SummaryCounterTemplateData);
VORN_GOTEMPLATE_RECORD(vorn::commands::SummaryTimeSeriesTemplateData);
