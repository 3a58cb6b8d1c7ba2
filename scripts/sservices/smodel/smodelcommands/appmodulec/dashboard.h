#pragma once
// Dashboards of dashboard application modules: the route and the two scripts of the dashboard
// language (the navigation menu and the home sections with their widgets), checked against
// the model built so far and read into one Dashboard record.
//
//   group:add --name=shop --label=Shop --roles=admin
//   link:add --label=Products --entity=product
//   action:add --label="Log out" --action=iam.logout
//   section:add --name=overview --type=cards
//   widget:add --name=orders --type=metric --label=Orders --entity=order --aggregate=count

#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"

namespace vorn::appmodulec {

/// Reads the dashboard of one application module: `route` trimmed (it must begin with "/",
/// else "--route must be an absolute SPA route"), then the `navigation` script and the `home`
/// script, each skipped when blank, run with a fresh background context (the caller's
/// cancellation and untrusted policy do not reach them) through the six dashboard statements
/// "group:add", "link:add", "action:add", "section:add", "widget:add" and
/// "widget:entity:add". Between the scripts only the current navigation group is cleared, so
/// a widget at the start of `home` continues the last section of `navigation`. The first
/// failing line ends the read with "navigation: %w" or "home: %w"; the lines carry no location
/// of their own. Names that do not begin with a letter fail as "command panic: name first char
/// must be a letter for name '%s'". `model` is only read. The scripts run under `ctx`, the
/// caller's: a cancelled one stops them between lines.
[[nodiscard]] Expected<gentypes::Dashboard> ParseDashboard(const Context& ctx,
                                                           const appdef::Model& model,
                                                           std::string_view route,
                                                           std::string_view navigation,
                                                           std::string_view home);

}  // namespace vorn::appmodulec
