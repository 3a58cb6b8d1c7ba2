#include "scripts/scommands/genc/commands/go_template_funcs.h"

#include <cstdint>
#include <span>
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
#include "scripts/scommands/genc/commands/nested_crud_templates.h"
#include "scripts/scommands/genc/commands/personal_services.h"

namespace vorn::commands {

namespace {

using gotemplate::FuncMap;
using gotemplate::Function;
using gotemplate::Value;

// The parameter and result types of the table's rows.
using Text = std::string;
using TextArg = std::string_view;
using Entity = const gentypes::Structure&;
using Entities = std::vector<gentypes::Structure>;
using Prop = gentypes::Property;
using Props = std::vector<gentypes::Property>;
using Rel = gentypes::Relation;
using Rels = std::vector<gentypes::Relation>;
using ModelArg = const appdef::Model&;
using Widget = const gentypes::DashboardWidget&;
using NavItem = const gentypes::DashboardNavigationItem&;
using SearchEntity = const gentypes::DashboardSearchEntity&;
using ConditionArg = const gentypes::EntityModuleQueryCondition*;
using ConditionRef = std::shared_ptr<const gentypes::EntityModuleQueryCondition>;
using AppModuleArg = const gentypes::AppModule&;
using AppModules = std::vector<gentypes::AppModule>;
using TypeArg = const gentypes::Type&;
using Types = std::vector<gentypes::Type>;
using RoleArg = const gentypes::Role&;
using Children = std::vector<gentypes::CRUDChild>;

// Registers `name` with the signature F; every call fails with the name in its message.
template <class F>
void AddUnavailable(FuncMap& table, std::string_view name) {
  const Error error(std::string(name) + " is not available in this build",
                    ErrorCode::kUnimplemented);
  table.insert_or_assign(
      std::string(name),
      Function(Function::Nil<F>().signature(),
               [error](std::span<const Value>) -> Expected<Value> { return Fail(error); }));
}

// The functions that do not read the model, made once and shared by every table. The rows are
// in the table's registration order.
FuncMap MakeSharedFuncs() {
  FuncMap t;
  t.emplace("quote", Function::Of([](std::string_view text) { return gosem::Quote(text); }));
  // Go's integers wrap on overflow.
  t.emplace("add", Function::Of([](std::int64_t a, std::int64_t b) {
              return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) +
                                               static_cast<std::uint64_t>(b));
            }));
  t.emplace("goIdent", Function::Of([](std::string_view text) { return GoIdent(text); }));
  t.emplace("spaRoute", Function::Of([](std::string_view text) { return SpaRoute(text); }));
  // Dashboard and settings functions.
  AddUnavailable<Expected<gentypes::Structure>(Widget)>(t, "dashboardEntity");
  AddUnavailable<Entities()>(t, "dashboardEntities");
  AddUnavailable<Props(Widget)>(t, "dashboardModuleProperties");
  AddUnavailable<Text(Widget)>(t, "dashboardModuleType");
  AddUnavailable<bool(Widget)>(t, "dashboardModuleUsesOwnMask");
  AddUnavailable<Expected<gentypes::Structure>(NavItem)>(t, "dashboardNavigationEntity");
  AddUnavailable<Text(NavItem)>(t, "dashboardNavigationItemKey");
  AddUnavailable<ConditionRef(Widget)>(t, "dashboardScope");
  AddUnavailable<Text(ConditionArg)>(t, "dashboardConditionLiteral");
  AddUnavailable<Text(const Prop&)>(t, "dashboardFieldIdentifier");
  AddUnavailable<Text(NavItem)>(t, "dashboardNavigationPath");
  AddUnavailable<Props(AppModuleArg)>(t, "settingsProperties");
  AddUnavailable<Rels(AppModuleArg)>(t, "settingsRelations");
  AddUnavailable<std::vector<gentypes::Role>(const gentypes::NodePermissions&)>(
      t, "settingsReadRoles");
  AddUnavailable<bool(TextArg, TextArg)>(t, "settingsReadable");
  AddUnavailable<AppModules(AppModuleArg)>(t, "dashboardUnlinkedSettings");
  AddUnavailable<bool(const gentypes::SettingsForm&, TextArg)>(t, "settingsFieldReadable");
  AddUnavailable<Text(SearchEntity)>(t, "dashboardSearchEntityPath");
  AddUnavailable<gentypes::DashboardWidget(TextArg, SearchEntity)>(t,
                                                                   "dashboardSearchEntityWidget");
  // goPath reads the model: added per table.
  // Types and columns.
  AddUnavailable<Text(const Prop&)>(t, "goType");
  AddUnavailable<Text(const Prop&)>(t, "goUnmarshal");
  AddUnavailable<Text(TypeArg)>(t, "goTypeName");
  AddUnavailable<Text(Entity, TextArg)>(t, "sqlConstraintColumns");
  AddUnavailable<Text(TypeArg)>(t, "goColumns");
  AddUnavailable<Types(Entity)>(t, "localCLITypes");
  AddUnavailable<Types(Entity)>(t, "localLabelTypes");
  AddUnavailable<Types(const Types&)>(t, "localTypes");
  AddUnavailable<Text(TypeArg)>(t, "tsSchema");
  AddUnavailable<Text(TypeArg)>(t, "fieldSymbol");
  AddUnavailable<Text(const Prop&)>(t, "sqlColumnName");
  AddUnavailable<Text(TextArg)>(t, "sqlIdentifier");
  AddUnavailable<Text(TypeArg)>(t, "tsTypeName");
  // Entity module membership.
  AddUnavailable<Props(Entity)>(t, "properties");
  AddUnavailable<Rels(Entity)>(t, "relations");
  AddUnavailable<bool(Entity, TextArg)>(t, "hasType");
  AddUnavailable<bool(Entity)>(t, "hasSSR");
  AddUnavailable<bool(Entity)>(t, "hasCRUD");
  AddUnavailable<bool(Entity)>(t, "hasCRUDCLI");
  AddUnavailable<bool(Entity)>(t, "hasMyCRUD");
  AddUnavailable<bool(Entity)>(t, "hasPersonalRowCRUD");
  AddUnavailable<bool(Entity)>(t, "hasTraffic");
  AddUnavailable<bool(Entity)>(t, "hasHarness");
  AddUnavailable<Entities(ModelArg)>(t, "crudEntities");
  AddUnavailable<Entities(ModelArg)>(t, "crudCLIEntities");
  AddUnavailable<Entities(ModelArg)>(t, "myCrudEntities");
  AddUnavailable<Entities(ModelArg)>(t, "personalRowCRUDEntities");
  AddUnavailable<Entities(ModelArg)>(t, "trafficEntities");
  AddUnavailable<Entities(ModelArg)>(t, "harnessEntities");
  AddUnavailable<std::vector<AppModuleProperty>(Entity, TextArg)>(t, "trafficModuleProperties");
  AddUnavailable<std::vector<ModuleRelationMapping>(Entity, TextArg)>(t, "trafficModuleRelations");
  // CRUD property and relation selectors.
  AddUnavailable<Props(Entity)>(t, "crudListProperties");
  AddUnavailable<Props(Entity)>(t, "crudPersistProperties");
  AddUnavailable<Rels(Entity)>(t, "crudListRelations");
  AddUnavailable<Rels(Entity)>(t, "crudPersistRelations");
  AddUnavailable<std::vector<CRUDRelationData>(Entity)>(t, "crudConfiguredRelations");
  AddUnavailable<std::vector<CRUDRelationData>(Entity)>(t, "crudRelationTargets");
  AddUnavailable<Text(Entity, const CRUDRelationData&)>(t, "crudRelationModelAlias");
  // Nested CRUD.
  // crudChildren, nestedCRUDChildren, hasCRUDChildren, crudIncomingChildren, nestedCRUDAPI and
  // nestedCRUDRoutes read the model: added per table.
  t.emplace("nestedCRUDName", Function::Of([](Entity p, Entity e, const Rel& r) {
              return NestedCRUDName(p, e, r);
            }));
  t.emplace("flattenNestedCRUDChildren", Function::Of([](const Children& c) {
              return FlattenNestedCRUDChildren(c);
            }));
  t.emplace("uniqueNestedCRUDEntities", Function::Of([](const Children& c) {
              return UniqueNestedCRUDEntities(c);
            }));
  t.emplace("nestedCRUDEntities",
            Function::Of([](ModelArg m) { return NestedCRUDEntities(m); }));
  t.emplace("nestedAliasPascal",
            Function::Of([](TextArg text) { return NestedAliasPascal(text); }));
  AddUnavailable<Props(Entity)>(t, "crudCLIListProperties");
  AddUnavailable<Props(Entity)>(t, "crudCLIPersistProperties");
  AddUnavailable<Rels(Entity)>(t, "crudCLIPersistRelations");
  AddUnavailable<bool(Entity, TextArg)>(t, "hasCRUDCLIType");
  AddUnavailable<Props(Entity)>(t, "myCrudListProperties");
  AddUnavailable<Props(Entity)>(t, "myCrudPersistProperties");
  // Owner-scoped CRUD.
  t.emplace("myCrudOwnerRelation",
            Function::Of([](Entity e) { return MyCrudOwnerRelation(e); }));
  t.emplace("myCRUDBuilderScope",
            Function::Of([](Entity e) { return CompileMyCRUDBuilderScope(e); }));
  t.emplace("myCRUDSQLScope", Function::Of([](Entity e) { return CompileMyCRUDSQLScope(e); }));
  AddUnavailable<Props(Entity)>(t, "personalRowCRUDPersistProperties");
  t.emplace("personalRowCRUDLabel",
            Function::Of([](Entity e) { return PersonalRowCRUDLabel(e); }));
  t.emplace("personalRowCRUDLabelKey",
            Function::Of([](Entity e) { return PersonalRowCRUDLabelKey(e); }));
  t.emplace("personalRowCRUDBuilderScope", Function::Of([](Entity e) {
              return CompilePersonalRowCRUDBuilderScope(e);
            }));
  t.emplace("personalRowCRUDSQLScope",
            Function::Of([](Entity e) { return CompilePersonalRowCRUDSQLScope(e); }));
  t.emplace("personalCRUDService",
            Function::Of([](Entity e) { return PersonalCRUDService(e); }));
  // Harness tools and native lifecycle types.
  AddUnavailable<bool(TypeArg)>(t, "nativeLifecycleType");
  AddUnavailable<Props(Entity)>(t, "harnessListProperties");
  AddUnavailable<Props(Entity)>(t, "harnessPersistProperties");
  AddUnavailable<Text(Entity)>(t, "harnessQueryParametersSchema");
  AddUnavailable<Text(Entity)>(t, "harnessFormParametersSchema");
  AddUnavailable<Text()>(t, "harnessDeleteParametersSchema");
  AddUnavailable<bool(ModelArg)>(t, "harnessReady");
  // Forms.
  AddUnavailable<Props(Entity)>(t, "formProperties");
  AddUnavailable<std::vector<FormPropertyGroup>(Entity)>(t, "formPropertyGroups");
  AddUnavailable<Text(const FormPropertyGroup&)>(t, "formGroupMaskCondition");
  // Server-side rendering routes.
  AddUnavailable<Text(Entity)>(t, "ssrRoute");
  AddUnavailable<Text(Entity)>(t, "ssrListRoute");
  AddUnavailable<Text(const Entities&, TextArg)>(t, "ssrEntityListRoute");
  AddUnavailable<bool(Entity, TextArg)>(t, "ssrRouteHasParameter");
  AddUnavailable<Expected<Prop>(Entity)>(t, "ssrRouteLanguageProperty");
  // Summary cards.
  AddUnavailable<bool(Entity)>(t, "hasSummaryCards");
  AddUnavailable<bool(Entity)>(t, "hasSummaryCounters");
  AddUnavailable<Expected<std::vector<SummaryCounterTemplateData>>(Entity)>(t, "summaryCounters");
  AddUnavailable<bool(Entity)>(t, "hasSummaryTimeSeries");
  AddUnavailable<Expected<std::vector<SummaryTimeSeriesTemplateData>>(Entity)>(t,
                                                                               "summaryTimeSeries");
  AddUnavailable<bool(ModelArg, TextArg, TextArg)>(t, "entityHasSummaryCounter");
  // Entity and application module mapping.
  AddUnavailable<Expected<Prop>(Entity, TextArg, TextArg, TextArg)>(t, "moduleProperty");
  AddUnavailable<Expected<Value>(Entity, TextArg, TextArg)>(t, "moduleValue");
  AddUnavailable<bool(Entity, TextArg, TextArg, TextArg)>(t, "hasModuleMapping");
  AddUnavailable<bool(Entity, TextArg, TextArg)>(t, "hasModuleValue");
  AddUnavailable<AppModules(TextArg)>(t, "appModulesByType");
  AddUnavailable<gentypes::AppModule()>(t, "dashboardDefault");
  AddUnavailable<Expected<gentypes::AppModule>(TextArg)>(t, "appModuleByName");
  AddUnavailable<Expected<gentypes::Structure>(AppModuleArg, TextArg)>(t, "appModuleEntity");
  AddUnavailable<Expected<Prop>(AppModuleArg, TextArg, TextArg)>(t, "appModuleProperty");
  AddUnavailable<bool(AppModuleArg, TextArg, TextArg)>(t, "hasAppModuleProperty");
  AddUnavailable<std::vector<AppModuleProperty>(AppModuleArg, TextArg)>(t, "appModuleProperties");
  AddUnavailable<Expected<Rel>(AppModuleArg, TextArg, TextArg)>(t, "appModuleRelation");
  AddUnavailable<Expected<Value>(AppModuleArg, TextArg)>(t, "appModuleValue");
  AddUnavailable<Expected<Text>(AppModuleArg, TextArg)>(t, "appModuleRef");
  // Property sets, role access and server-side rendering.
  AddUnavailable<Props(Entity, bool)>(t, "ssrProperties");
  AddUnavailable<Props(Entity, bool)>(t, "ssrRenderedProperties");
  AddUnavailable<Props(Entity)>(t, "ssrBlockContentProperties");
  AddUnavailable<Expected<Prop>(Entity)>(t, "labelProperty");
  AddUnavailable<Props(Entity)>(t, "readableProperties");
  AddUnavailable<Props(Entity)>(t, "writableProperties");
  AddUnavailable<Props(Entity)>(t, "listProperties");
  AddUnavailable<Props(Entity)>(t, "detailsProperties");
  AddUnavailable<Props(Entity)>(t, "systemProperties");
  AddUnavailable<Rels(Entity)>(t, "systemRelations");
  AddUnavailable<Props(Entity, RoleArg)>(t, "roleProperties");
  AddUnavailable<Props(Entity, RoleArg)>(t, "roleReadableProperties");
  AddUnavailable<Props(Entity, RoleArg)>(t, "roleWritableProperties");
  AddUnavailable<Rels(Entity, RoleArg)>(t, "roleRelations");
  AddUnavailable<Rels(Entity, RoleArg)>(t, "roleReadableRelations");
  AddUnavailable<Rels(Entity, RoleArg)>(t, "roleWritableRelations");
  AddUnavailable<bool(Entity, RoleArg)>(t, "roleHasAccess");
  AddUnavailable<Props(Entity)>(t, "nonIDProperties");
  AddUnavailable<Rels(Entity)>(t, "sortedRelations");
  AddUnavailable<Props(Entity)>(t, "entityStringProperties");
  AddUnavailable<Props(Entity)>(t, "entityUUIDProperties");
  return t;
}

const FuncMap& SharedFuncs() {
  static const NoDestructor<FuncMap> kFuncs(MakeSharedFuncs());
  return *kFuncs;
}

}  // namespace

std::string GoIdent(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '-' || c == '.' || c == '/') c = '_';
  }
  return out;
}

std::string SpaRoute(std::string_view text) {
  std::string_view route = gosem::TrimSpace(text);
  if (route.starts_with('/')) route.remove_prefix(1);
  return std::string(route);
}

std::string GoPath(std::string_view prefix, std::string_view text) {
  if (!text.starts_with("@/")) return std::string(text);
  // Join skips empty parts, cleans the result and gives the empty text when both are empty.
  return gosem::Join({prefix, text.substr(2)});
}

FuncMap NewGoTemplateFuncs(std::shared_ptr<const appdef::Model> model) {
  if (model == nullptr) model = std::make_shared<const appdef::Model>();
  FuncMap table = SharedFuncs();
  // The functions that read the model share this one snapshot.
  table.emplace("goPath", Function::Of([model](std::string_view text) {
                  return GoPath(model->GO.Prefix, text);
                }));
  AddNestedCRUDFuncs(table, model);
  return table;
}

}  // namespace vorn::commands
