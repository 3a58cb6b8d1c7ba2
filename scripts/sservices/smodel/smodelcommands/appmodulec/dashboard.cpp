/*
 * Turns a route and two small scripts into one Dashboard record. ParseDashboard creates the record
 * and a DashboardBuilder that borrows it, then runs the navigation script and the home script
 * through one shared statement table. Each statement checks its options against the model and the
 * builder, appends to the record, and moves the builder's current indexes, which later lines rely
 * on: links and actions go into the group opened last. Order within a script therefore matters,
 * and the first failing line discards the whole record.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/dashboard.h"

#include <string>
#include <utility>

#include "app/terminal/statement.h"
#include "platform/base/context.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/dashboard_builder.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/widget.h"

namespace vorn::appmodulec {
namespace {

// ---- group:add --------------------------------------------------------------------------------

struct GroupOptions {
  std::string name;
  std::string label;
  std::string roles;
};

// Opens a navigation group and makes it the target of the link:add and action:add lines that
// follow. Name and label are both mandatory; the name must be new among the groups of this read,
// home script included, since the set of names is not cleared between the scripts.
class GroupStatement
    : public terminal::StatementBase<GroupStatement, DashboardBuilder, GroupOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "group:add",
                                               .short_desc = "dashboard group"};
  static terminal::OptionFields<GroupOptions> DescribeOptions() {
    return terminal::OptionFields<GroupOptions>()
        .Option("Name", &GroupOptions::name, "name", "group name")
        .Option("Label", &GroupOptions::label, "label", "group label")
        .Option("Roles", &GroupOptions::roles, "roles", "visible roles");
  }
  std::string Doc() const override { return ""; }

  Status Apply(const Context&, DashboardBuilder& builder) {
    const GroupOptions& o = options();
    if (o.name.empty() || o.label.empty()) {
      return FailInvalid("group:add requires --name and --label");
    }
    if (builder.groups.contains(o.name)) {
      return FailInvalid("duplicate group {}", gosem::Quoted(o.name));
    }
    // Resolved before anything is appended, so an invalid or unknown role leaves both the record
    // and the builder unchanged.
    VORN_ASSIGN_OR_RETURN(std::vector<std::string> roles, builder.Roles(o.roles), "");
    auto& navigation = builder.dashboard->Navigation;
    navigation.push_back(gentypes::DashboardNavigationGroup{
        .Name = o.name, .Label = o.label, .Roles = std::move(roles)});
    builder.groups.insert(o.name);
    // Kept as an index, not a pointer, because a later push_back may move the groups in memory.
    // After the third group the size is 3 and the index 2.
    builder.current_group = static_cast<int>(navigation.size()) - 1;
    return Ok();
  }
};

// ---- link:add ---------------------------------------------------------------------------------

struct LinkOptions {
  std::string label;
  std::string entity;
  std::string module;
  std::string app_module;
};

// Appends a link to the current group once its target is known to exist in the model and to be of
// a linkable kind. Targets are looked up while the line runs, so whatever a link names must
// already be in the model.
class LinkStatement : public terminal::StatementBase<LinkStatement, DashboardBuilder, LinkOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "link:add", .short_desc = "dashboard link"};
  static terminal::OptionFields<LinkOptions> DescribeOptions() {
    return terminal::OptionFields<LinkOptions>()
        .Option("Label", &LinkOptions::label, "label", "label")
        .Option("Entity", &LinkOptions::entity, "entity", "entity")
        .Option("Module", &LinkOptions::module, "module", "module")
        .Option("AppModule", &LinkOptions::app_module, "app-module", "application module");
  }
  std::string Doc() const override { return ""; }

  Status Apply(const Context&, DashboardBuilder& builder) {
    const LinkOptions& o = options();
    // Must come before the append at the end, which uses current_group as a vector index without
    // checking it again.
    if (builder.current_group < 0) return FailInvalid("link:add requires a preceding group:add");
    if (o.label.empty()) return FailInvalid("link:add requires --label");
    // Each comparison counts as 0 or 1, so the sum is the number of targets given: --entity with
    // --module makes 2 and no target makes 0, and both are refused. The branches below rely on
    // exactly one being set.
    const int targets = !o.entity.empty() + !o.module.empty() + !o.app_module.empty();
    if (targets != 1) {
      return FailInvalid("requires exactly one of --entity, --module or --app-module");
    }
    if (!o.entity.empty()) {
      // o.module is empty in this branch, so Source resolves the entity name alone.
      VORN_ASSIGN_OR_RETURN(const gentypes::Structure* entity, builder.Source(o.entity, o.module),
                            "");
      // Existence is not enough for an entity link: the entity must hold a module under the key
      // `crud`. An entity without one is refused here, with the label in the message.
      if (!entity->Modules.contains("crud")) {
        return FailInvalid("entity link {} requires entity {} to define crud",
                           gosem::Quoted(o.label), gosem::Quoted(o.entity));
      }
    } else if (!o.module.empty()) {
      // Called for its check only. It refuses a --module made of blanks with the message about
      // exactly one option, before Module would complain about the entity.module form.
      VORN_TRY(builder.Source(o.entity, o.module), "");
      VORN_ASSIGN_OR_RETURN(const ModuleTarget target, builder.Module(o.module), "");
      // The module's type decides, not its name: for `order.list`, the module stored as `list`
      // must have one of these two types.
      if (target.module->Type != "my_crud" && target.module->Type != "personal_row_crud") {
        return FailInvalid("module link {} targets {}, which has no generated SPA route",
                           gosem::Quoted(o.label), gosem::Quoted(o.module));
      }
    } else {
      // The name is looked up exactly as written. An instance that is absent and one of another
      // type give the same message.
      const auto& app_modules = builder.model->AppModules;
      const auto it = app_modules.find(o.app_module);
      if (it == app_modules.end() || it->second.Type != "settings") {
        return FailInvalid("app-module link {} must target a settings module",
                           gosem::Quoted(o.label));
      }
    }
    // The item stores the option texts as written, not the resolved pointers, so the record does
    // not depend on the model's lifetime. Options that were not given stay empty, which tells a
    // reader which kind of target the link has.
    builder.dashboard->Navigation[builder.current_group].Items.push_back(
        gentypes::DashboardNavigationItem{
            .Label = o.label, .Entity = o.entity, .Module = o.module, .AppModule = o.app_module});
    return Ok();
  }
};

// ---- action:add -------------------------------------------------------------------------------

struct ActionOptions {
  std::string label;
  std::string action;
};

// Appends an action item to the current group. It needs no model lookup, because the accepted
// actions are a fixed pair compared exactly; supporting another one means extending the condition
// in Apply.
class ActionStatement
    : public terminal::StatementBase<ActionStatement, DashboardBuilder, ActionOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "action:add",
                                               .short_desc = "dashboard action"};
  static terminal::OptionFields<ActionOptions> DescribeOptions() {
    return terminal::OptionFields<ActionOptions>()
        .Option("Label", &ActionOptions::label, "label", "label")
        .Option("Action", &ActionOptions::action, "action", "action");
  }
  std::string Doc() const override { return ""; }

  Status Apply(const Context&, DashboardBuilder& builder) {
    const ActionOptions& o = options();
    if (builder.current_group < 0) {
      return FailInvalid("action:add requires a preceding group:add");
    }
    if (o.label.empty() || (o.action != "iam.change_password" && o.action != "iam.logout")) {
      return FailInvalid("unsupported dashboard action {}", gosem::Quoted(o.action));
    }
    builder.dashboard->Navigation[builder.current_group].Items.push_back(
        gentypes::DashboardNavigationItem{.Label = o.label, .Action = o.action});
    return Ok();
  }
};

// ---- section:add ------------------------------------------------------------------------------

struct SectionOptions {
  std::string name;
  std::string type;
  std::string roles;
};

// Opens a home section and makes it current. Like groups, sections have unique names within one
// read, and the role list is resolved before the record changes.
class SectionStatement
    : public terminal::StatementBase<SectionStatement, DashboardBuilder, SectionOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "section:add",
                                               .short_desc = "dashboard section"};
  static terminal::OptionFields<SectionOptions> DescribeOptions() {
    return terminal::OptionFields<SectionOptions>()
        .Option("Name", &SectionOptions::name, "name", "name")
        .Option("Type", &SectionOptions::type, "type", "type")
        .Option("Roles", &SectionOptions::roles, "roles", "roles");
  }
  std::string Doc() const override { return ""; }

  Status Apply(const Context&, DashboardBuilder& builder) {
    const SectionOptions& o = options();
    if (o.name.empty() || (o.type != "cards" && o.type != "grid")) {
      return FailInvalid("section:add requires --name and --type=cards|grid");
    }
    if (builder.sections.contains(o.name)) {
      return FailInvalid("duplicate section {}", gosem::Quoted(o.name));
    }
    VORN_ASSIGN_OR_RETURN(std::vector<std::string> roles, builder.Roles(o.roles), "");
    auto& sections = builder.dashboard->Sections;
    sections.push_back(
        gentypes::DashboardSection{.Name = o.name, .Type = o.type, .Roles = std::move(roles)});
    builder.sections.insert(o.name);
    builder.current_section = static_cast<int>(sections.size()) - 1;
    // The widget index counts within the current section, and the new section has no widgets yet.
    // Without the reset it would still hold a position from the previous section's list.
    builder.current_widget = -1;
    return Ok();
  }
};

// Builds the table on the first call and returns the same one afterwards; initialization of a
// function-local static is thread-safe. The widget statements are added by AddWidgetStatements, so
// a new statement has to be registered in one of these two places to be recognized.
const terminal::StatementTable<DashboardBuilder>& DashboardStatements() {
  // Never destroyed: dashboards may be read until the process exits.
  static const NoDestructor<terminal::StatementTable<DashboardBuilder>> table([] {
    terminal::StatementTable<DashboardBuilder> statements;
    statements.Add<GroupStatement>()
        .Add<LinkStatement>()
        .Add<ActionStatement>()
        .Add<SectionStatement>();
    AddWidgetStatements(statements);
    return statements;
  }());
  return *table;
}

}  // namespace

Expected<gentypes::Dashboard> ParseDashboard(const Context& ctx, const appdef::Model& model,
                                             std::string_view route, std::string_view navigation,
                                             std::string_view home) {
  // Trimming comes first, so ` /admin ` is stored as `/admin`. A blank route becomes empty, has no
  // leading slash and is refused by the check below.
  gentypes::Dashboard dashboard{.Route = std::string(gosem::TrimSpace(route))};
  if (!dashboard.Route.starts_with('/')) {
    return FailInvalid("--route must be an absolute SPA route");
  }
  // The builder points at the local record and must not be used after this function returns. One
  // builder serves both scripts, which is why names used in the first stay taken in the second.
  DashboardBuilder builder{.model = &model, .dashboard = &dashboard};
  // The scripts run under the model statement's context; the untrusted policy judged that
  // statement and does not judge the dashboard statements (a statement table's rule).
  if (!gosem::TrimSpace(navigation).empty()) {
    const Status status = DashboardStatements().Run(ctx, builder, navigation);
    if (!status) return Fail(Error::Wrap("navigation", status.error()));
  }
  // A link:add or action:add in the home script needs a group:add of its own there; without this
  // reset it would be appended to the last navigation group.
  builder.current_group = -1;
  if (!gosem::TrimSpace(home).empty()) {
    const Status status = DashboardStatements().Run(ctx, builder, home);
    if (!status) return Fail(Error::Wrap("home", status.error()));
  }
  return dashboard;
}

}  // namespace vorn::appmodulec
