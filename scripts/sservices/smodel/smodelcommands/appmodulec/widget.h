#pragma once
// The widget statements of the dashboard language: "widget:add" (metric, chart, table,
// ai_chat and search widgets, appended to the current section) and "widget:entity:add" (one
// searched entity of the current search widget), and the check that a widget read through an
// entity module names only fields the module exposes. Internal to appmodulec.

#include <set>
#include <string>
#include <string_view>

#include "app/terminal/statement.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/dashboard_builder.h"

namespace vorn::appmodulec {

/// Adds "widget:add" and then "widget:entity:add" to `table`.
void AddWidgetStatements(terminal::StatementTable<DashboardBuilder>& table);

/// The fields a widget reads: Field, GroupBy, every name of Fields, the first word of OrderBy
/// and, through the whole query tree, each condition's Field and each Relation followed by
/// "_id". Empty values are left out.
std::set<std::string> DashboardWidgetFields(const gentypes::DashboardWidget& widget);

/// The fields an entity module shows dashboard widgets: "id", the snake-case names of the
/// properties of all its property lists and those of the relations of all its relation lists
/// followed by "_id". Its maps add nothing.
std::set<std::string, std::less<>> ExposedFields(const gentypes::EntityModule& module);

/// Fails with "module %q does not expose field %q to dashboard widgets" (`text` as written,
/// then the field) for the first field of DashboardWidgetFields, in byte order, that `module`
/// does not expose.
[[nodiscard]] Status ValidateModuleWidgetFields(std::string_view text,
                                                const gentypes::EntityModule& module,
                                                const gentypes::DashboardWidget& widget);

}  // namespace vorn::appmodulec
