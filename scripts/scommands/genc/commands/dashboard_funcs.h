#pragma once
// The dashboard and settings functions: for the widgets and navigation items of a dashboard
// module, the entity and entity module behind each, the row scope and its Go literal, the route
// paths and keys of the links and the settings modules the navigation leaves out; for settings
// modules, the fields of the form in order and the roles that may read it. Names are compared
// exactly; a missing entity, module or form gives an empty result unless said otherwise.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::commands {

// ---- dashboards -------------------------------------------------------------------------------

/// The first entity whose snake-case name is the widget's Entity, else the entity part of a
/// Module of the form "entity.key". Fails with "dashboard widget %q has unknown source %q".
[[nodiscard]] Expected<gentypes::Structure> DashboardEntity(
    const appdef::Model& model, const gentypes::DashboardWidget& widget);
/// The entity module a widget's Module ("entity.key") names, found by key on the first entity
/// of that snake-case name; null when the text is not of that form or nothing matches. The
/// module lives in `model`.
const gentypes::EntityModule* DashboardModule(const appdef::Model& model,
                                              const gentypes::DashboardWidget& widget);
/// The properties of all the module's lists (lists in name order), each inner name once, by
/// inner name.
std::vector<gentypes::Property> DashboardModuleProperties(const appdef::Model& model,
                                                          const gentypes::DashboardWidget& widget);
std::string DashboardModuleType(const appdef::Model& model,
                                const gentypes::DashboardWidget& widget);
/// Whether the module is a my_crud or personal_row_crud module.
bool DashboardModuleUsesOwnMask(const appdef::Model& model,
                                const gentypes::DashboardWidget& widget);
/// The module's "for" condition, joined by "and" with the owner test (the owner relation equal
/// to the context value user.id) unless the condition already holds that test; null when there
/// is neither.
std::shared_ptr<const gentypes::EntityModuleQueryCondition> DashboardScope(
    const appdef::Model& model, const gentypes::DashboardWidget& widget);
/// Whether a condition of the list, at any depth, is the owner test on `relation`.
bool ConditionContainsOwnerScope(std::span<const gentypes::EntityModuleQueryCondition> conditions,
                                 std::string_view relation);
/// "nil", or "&" and the dashboard.Condition literal of the condition.
std::string DashboardConditionLiteral(const gentypes::EntityModuleQueryCondition* condition);
/// The dashboard.Condition{...} literal, without blanks, every text quoted as Go.
std::string DashboardConditionValueLiteral(const gentypes::EntityModuleQueryCondition& condition);
/// "IDField" for a property named id or of the ID type, else the Pascal-case name and "Field".
std::string DashboardFieldIdentifier(const gentypes::Property& property);
/// The page of a crud entity ("/admin/<kebab>", the model not consulted), else of an owner
/// module "entity.key" ("/my/<kebab>" or "/personal/<kebab>"); else "". Raises
/// NameFromUnderscore's refusal for an entity text that does not start with a letter.
std::string DashboardEntityRoutePath(std::string_view entity, std::string_view module,
                                     const appdef::Model& model);
/// "/settings/<kebab>" for an AppModule link, else the entity route path.
std::string DashboardNavigationPath(const appdef::Model& model,
                                    const gentypes::DashboardNavigationItem& item);
std::string DashboardSearchEntityPath(const appdef::Model& model,
                                      const gentypes::DashboardSearchEntity& search);
/// AppModule, Entity, Module or Action (the first set, dots as "_"), else "item".
std::string DashboardNavigationItemKey(const gentypes::DashboardNavigationItem& item);
/// The source entity of the item's Entity and Module; fails as DashboardEntity, with an empty
/// widget name.
[[nodiscard]] Expected<gentypes::Structure> DashboardNavigationEntity(
    const appdef::Model& model, const gentypes::DashboardNavigationItem& item);
/// A widget named `name` with the search entity's Entity and Module and nothing else.
gentypes::DashboardWidget DashboardSearchEntityWidget(
    std::string_view name, const gentypes::DashboardSearchEntity& search);
/// Every entity a dashboard module's navigation entities, widgets and search entities name,
/// once each, by inner name; sources that match nothing are left out.
std::vector<gentypes::Structure> DashboardEntities(const appdef::Model& model);
/// The settings modules, by inner name, whose declared names the dashboard module's navigation
/// does not link.
std::vector<gentypes::AppModule> DashboardUnlinkedSettings(const appdef::Model& model,
                                                           const gentypes::AppModule& dashboard);
/// The dashboard module with a dashboard that comes first by inner name; an empty module when
/// there is none.
gentypes::AppModule DashboardDefault(const appdef::Model& model);

// ---- settings ---------------------------------------------------------------------------------

/// The form's properties (relations) by inner name; empty for a module without a form.
std::vector<gentypes::Property> SettingsProperties(const gentypes::AppModule& module);
std::vector<gentypes::Relation> SettingsRelations(const gentypes::AppModule& module);
/// The roles of R, then of RW, each snake-case name once.
std::vector<gentypes::Role> SettingsReadRoles(const gentypes::NodePermissions& perms);
/// Whether the role of snake-case name `role` may read the settings form of the module declared
/// as `module`: a super role of the model, or a role some field lists.
bool SettingsReadable(const appdef::Model& model, std::string_view module, std::string_view role);
/// Whether some field of the form lists the role (a super role only where listed).
bool SettingsFieldReadable(const gentypes::SettingsForm& form, std::string_view role);

}  // namespace vorn::commands
