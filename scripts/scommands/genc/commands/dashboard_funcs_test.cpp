// The dashboard and settings functions over one small in-memory model: sources, modules,
// scopes and their Go literals, route paths, keys and the settings read checks.

#include "scripts/scommands/genc/commands/dashboard_funcs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gotemplate/template.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/scommands/genc/commands/go_template_funcs.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using gentypes::AppModule;
using gentypes::Builtin;
using gentypes::BuiltinType;
using gentypes::DashboardNavigationItem;
using gentypes::DashboardWidget;
using gentypes::EntityModule;
using gentypes::Property;
using gentypes::Structure;
using Cond = gentypes::EntityModuleQueryCondition;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;

// Derives the case forms from one text by the same naming function the route paths use, so the
// fixtures follow its rules.
gencomm::Name N(std::string_view name) { return gencomm::NameFromUnderscore(name); }

// The type defaults to a plain text type; the tests pass another one only where the ID type
// matters.
Property P(std::string_view name, BuiltinType type = BuiltinType::kShortText) {
  return {.Name = N(name), .Type = Builtin(type)};
}

// Sets exactly the four fields that ConditionContainsOwnerScope compares. It also equals the
// condition DashboardScope builds for an owner relation named "owner", so one expected literal
// serves for both.
const Cond kOwner{
    .Operator = "eq", .Relation = "owner", .Value = "user.id", .ValueSource = "context"};
// "user.id" appears twice because the value source is "context": once as Value and once as
// Context.
const std::string kOwnerLiteral =
    R"(dashboard.Condition{Operator:"eq",Field:"",Relation:"owner",Value:"user.id",)"
    R"(Values:[]string{},Context:"user.id",Conditions:[]dashboard.Condition{}})";

// Sets neither a dashboard nor a settings form; a test that needs one adds it. The map key is
// chosen separately when the module is stored.
AppModule Module(std::string_view name, std::string type) {
  return {.Name = N(name), .Type = std::move(type)};
}

// Entities: order (no modules), note (my_crud "mine" with owner and a "for" query, crud
// "admin"), task (personal_row_crud "rows" whose "for" holds the owner test inside an "or"),
// a second note, invoice. Application modules: two dashboards and two settings modules.
std::shared_ptr<appdef::Model> DashboardModel() {
  auto model = std::make_shared<appdef::Model>();
  Structure order = gentypes::NewStructure("order", std::vector{P("id", BuiltinType::kID)});
  Structure note = gentypes::NewStructure(
      "note", std::vector{P("id", BuiltinType::kID), P("title"), P("body"), P("tag")});
  EntityModule mine{.Type = "my_crud", .OwnerRelation = "owner"};
  // The title stands in both lists and twice in "list", which covers repeats across lists and
  // within one. Three distinct properties remain: body, tag and title.
  mine.PropertyList["persist"] = {note.Properties.at("title"), note.Properties.at("body")};
  mine.PropertyList["list"] = {note.Properties.at("title"), note.Properties.at("tag"),
                               note.Properties.at("title")};
  // Holds no owner test, so the scope of this module must gain one beside it.
  mine.Queries["for"] = {
      .Where = Cond{.Operator = "eq", .Field = "tag", .Value = "x", .ValueSource = "literal"}};
  note.Modules["mine"] = mine;
  note.Modules["admin"] = EntityModule{.Type = "crud"};
  Structure task = gentypes::NewStructure("task");
  EntityModule rows{.Type = "personal_row_crud", .OwnerRelation = "owner"};
  // The owner test sits two levels down, under "and" and then "or", so only a recursive search
  // finds it.
  rows.Queries["for"] = {
      .Where =
          Cond{.Operator = "and", .Conditions = {Cond{.Operator = "or", .Conditions = {kOwner}}}}};
  task.Modules["rows"] = rows;
  // With neither a "for" query nor an owner relation this module has no scope at all; "owned"
  // below has only the relation, which gives a scope of a single condition.
  task.Modules["bare"] = EntityModule{.Type = "my_crud"};
  task.Modules["owned"] = EntityModule{.Type = "my_crud", .OwnerRelation = "owner"};
  // Its module "other" can be found only by going past the first note, which DashboardModule does
  // not do.
  Structure second_note = gentypes::NewStructure("note");
  second_note.Modules["other"] = EntityModule{.Type = "my_crud"};
  // The order matters, since the first entity of a name wins: the note with "mine" and "admin" has
  // to stand before the second one.
  model->Entities = {order, note, task, second_note, gentypes::NewStructure("invoice")};

  AppModule main = Module("main", "dashboard");
  // The navigation mixes an entity, a module without an entity, a settings link by declared name,
  // one in another spelling and an unknown entity. In the sections, invoice is named twice and
  // "x.y.z" does not split, so DashboardEntities has both a repeat and a failed source to deal
  // with.
  main.Dashboard = gentypes::Dashboard{
      .Navigation = {{.Name = "g",
                      .Items = {{.Entity = "order"},
                                {.Module = "task.rows"},
                                {.AppModule = "shop_settings"},
                                {.AppModule = "siteSettings"},
                                {.Entity = "missing"}}}},
      .Sections = {{.Widgets = {{.Name = "notes", .Module = "note.mine"},
                                {.Name = "find",
                                 .Type = "search",
                                 .Entity = "invoice",
                                 .Entities = {{.Entity = "invoice"}, {.Module = "x.y.z"}}}}}}};
  model->AppModules["main"] = main;
  AppModule alpha = Module("alpha", "dashboard");
  // A dashboard without content still counts as one, because only its presence is tested. That
  // lets alpha come before main as the default.
  alpha.Dashboard = gentypes::Dashboard{};
  model->AppModules["alpha"] = alpha;
  // A dashboard module without a dashboard is passed over.
  model->AppModules["aaa"] = Module("aaa", "dashboard");
  // Neither settings module has a form; the search for unlinked modules looks only at the type and
  // the declared name.
  model->AppModules["shop_settings"] = Module("shop_settings", "settings");
  model->AppModules["site_settings"] = Module("site_settings", "settings");
  return model;
}

// Each row sends one widget through the source, type, mask and scope functions. The source may
// succeed while the module is missing, as for "order.x", where the entity is found but the other
// three answers are empty.
TEST(DashboardFuncs, SourcesModulesAndScopes) {
  const auto model = DashboardModel();
  const struct {
    const char* name;
    DashboardWidget widget;
    std::string entity;  // the source's snake-case name, or the error
    std::string type;
    bool own_mask;
    std::string scope;  // dashboardConditionLiteral of dashboardScope
  } cases[] = {
      // The entity wins; the module text still names the module.
      {"entity and module",
       {.Name = "w", .Entity = "order", .Module = "invoice.my_rows"},
       "order",
       "",
       false,
       "nil"},
      {"module a.b.c",
       {.Name = "w", .Module = "a.b.c"},
       R"(dashboard widget "w" has unknown source "")",
       "",
       false,
       "nil"},
      {"unknown entity",
       {.Name = "w\t", .Entity = "ghost"},
       R"(dashboard widget "w\t" has unknown source "ghost")",
       "",
       false,
       "nil"},
      // The "for" query, then the owner test.
      {"my_crud",
       {.Module = "note.mine"},
       "note",
       "my_crud",
       true,
       R"(&dashboard.Condition{Operator:"and",Field:"",Relation:"",Value:"",Values:[]string{},)"
       R"(Context:"",Conditions:[]dashboard.Condition{dashboard.Condition{Operator:"eq",)"
       R"(Field:"tag",Relation:"",Value:"x",Values:[]string{},Context:"",)"
       R"(Conditions:[]dashboard.Condition{}},)" +
           kOwnerLiteral + "}}"},
      // The owner test inside an "or" inside the "for" condition: that condition alone.
      {"owner test at depth",
       {.Module = "task.rows"},
       "task",
       "personal_row_crud",
       true,
       R"(&dashboard.Condition{Operator:"and",Field:"",Relation:"",Value:"",Values:[]string{},)"
       R"(Context:"",Conditions:[]dashboard.Condition{dashboard.Condition{Operator:"or",)"
       R"(Field:"",Relation:"",Value:"",Values:[]string{},Context:"",)"
       R"(Conditions:[]dashboard.Condition{)" +
           kOwnerLiteral + "}}}}"},
      {"owner only", {.Module = "task.owned"}, "task", "my_crud", true, "&" + kOwnerLiteral},
      {"neither", {.Module = "task.bare"}, "task", "my_crud", true, "nil"},
      {"crud module", {.Module = "note.admin"}, "note", "crud", false, "nil"},
      // Only the first note is tried for the module.
      {"second entity of the name", {.Module = "note.other"}, "note", "", false, "nil"},
      {"no such key", {.Module = "order.x"}, "order", "", false, "nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<Structure> entity = DashboardEntity(*model, c.widget);
    EXPECT_EQ(entity ? entity->Name.SnakeCase : entity.error().message(), c.entity);
    EXPECT_EQ(DashboardModuleType(*model, c.widget), c.type);
    EXPECT_EQ(DashboardModuleUsesOwnMask(*model, c.widget), c.own_mask);
    // The temporary shared pointer lives until the whole expression ends, so the raw pointer is
    // valid while the literal is written.
    EXPECT_EQ(DashboardConditionLiteral(DashboardScope(*model, c.widget).get()), c.scope);
  }
}

TEST(DashboardFuncs, ConditionLiterals) {
  // The quote in Value and the line break in Values show that both pass through Go quoting.
  const Cond literal{.Operator = "in",
                     .Field = "tag",
                     .Value = "ignored\"",
                     .Values = {"a", "b\n"},
                     .ValueSource = "literal"};
  EXPECT_EQ(DashboardConditionLiteral(nullptr), "nil");
  EXPECT_EQ(DashboardConditionLiteral(&kOwner), "&" + kOwnerLiteral);
  // Another value source writes an empty context, the value still written.
  EXPECT_EQ(DashboardConditionValueLiteral(literal),
            R"(dashboard.Condition{Operator:"in",Field:"tag",Relation:"",Value:"ignored\"",)"
            R"(Values:[]string{"a","b\n"},Context:"",Conditions:[]dashboard.Condition{}})");
  // The outer condition is an "or" and cannot match itself, so a true result has to come from its
  // children.
  const Cond nested{.Operator = "or", .Conditions = {kOwner, kOwner}};
  EXPECT_TRUE(ConditionContainsOwnerScope(std::vector{nested}, "owner"));
  EXPECT_FALSE(ConditionContainsOwnerScope(std::vector{nested}, "author"));
  // Differs from the owner test in the value source alone, which must be enough to reject it.
  Cond literal_owner = kOwner;
  literal_owner.ValueSource = "literal";
  EXPECT_FALSE(ConditionContainsOwnerScope(std::vector{literal_owner}, "owner"));
}

// The lists are read as "list" (title, tag, title) and then "persist" (title, body). That collects
// title, tag, body, which the sort by inner name turns into body, tag, title.
TEST(DashboardFuncs, ModulePropertiesInInnerNameOrder) {
  const auto model = DashboardModel();
  std::vector<std::string> names;
  for (const Property& p : DashboardModuleProperties(*model, {.Module = "note.mine"})) {
    names.push_back(p.Name.SnakeCase);
  }
  EXPECT_THAT(names, ElementsAre("body", "tag", "title"));
  // The note entity exists and has modules, but a widget that sets only Entity names none of them.
  EXPECT_THAT(DashboardModuleProperties(*model, {.Entity = "note"}), IsEmpty());
}

TEST(DashboardFuncs, PathsAndKeys) {
  const auto model = DashboardModel();
  // Each row gives the path and the key of one item. A path can be empty while the key is not:
  // "note.admin" is a crud module without an owner page, yet its key is "note_admin". The row with
  // both Entity and AppModule shows that the settings link wins in both functions.
  const struct {
    DashboardNavigationItem item;
    std::string path, key;
  } cases[] = {
      {{.Entity = "blog_post"}, "/admin/blog-post", "blog_post"},
      {{.Entity = "order"}, "/admin/order", "order"},
      {{.Module = "note.mine"}, "/my/note", "note_mine"},
      {{.Module = "task.rows"}, "/personal/task", "task_rows"},
      {{.Module = "note.admin"}, "", "note_admin"},
      {{.Module = "note.nothing"}, "", "note_nothing"},
      {{.Module = "a.b.c"}, "", "a_b_c"},
      {{.AppModule = "shop.settings"}, "/settings/shop-settings", "shop_settings"},
      {{.Entity = "order", .AppModule = "shop_settings"},
       "/settings/shop-settings",
       "shop_settings"},
      {{.Action = "iam.change_password"}, "", "iam_change_password"},
      {{}, "", "item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(DashboardNavigationPath(*model, c.item), c.path);
    EXPECT_EQ(DashboardNavigationItemKey(c.item), c.key);
    // A search entity has no AppModule, so only the rows without one can be compared. For those
    // both functions must give the same path.
    if (c.item.AppModule.empty()) {
      EXPECT_EQ(
          DashboardSearchEntityPath(*model, {.Entity = c.item.Entity, .Module = c.item.Module}),
          c.path);
    }
  }
  // Shows that an item's Module alone is enough to find the entity.
  EXPECT_THAT(DashboardNavigationEntity(*model, {.Module = "task.rows"}),
              HasValue(::testing::Field(&Structure::Name, N("task"))));
  // The item has no widget name to pass on, hence the empty quotes in the message.
  EXPECT_THAT(DashboardNavigationEntity(*model, {.Entity = "ghost"}),
              ErrorContains(R"(dashboard widget "" has unknown source "ghost")"));
  // Fields and Limit are set here so that the checks below can show they are not carried over to
  // the widget.
  const DashboardWidget made = DashboardSearchEntityWidget(
      "find", {.Entity = "e", .Module = "m.k", .Fields = {"a"}, .Limit = 5});
  EXPECT_EQ(made.Name, "find");
  EXPECT_EQ(made.Entity, "e");
  EXPECT_EQ(made.Module, "m.k");
  EXPECT_THAT(made.Fields, IsEmpty());
  EXPECT_EQ(made.Limit, 0);
  // A name that does not begin with a letter is refused by the name rules.
  EXPECT_THROW(DashboardNavigationPath(*model, {.AppModule = "9x"}), Panic);
}

TEST(DashboardFuncs, EntitiesDefaultAndUnlinkedSettings) {
  const auto model = DashboardModel();
  std::vector<std::string> names;
  // The order entity comes from the navigation, note from the module of the first widget and
  // invoice from the second widget, whose search entity repeats it. Task is named only by a
  // module-only item, while "missing" and "x.y.z" match nothing.
  for (const Structure& e : DashboardEntities(*model)) names.push_back(e.Name.SnakeCase);
  // Navigation entities (a module-only item adds nothing), widgets and search entities.
  EXPECT_THAT(names, ElementsAre("invoice", "note", "order"));
  // The module "aaa" would sort first, but it has no dashboard and is skipped; of the other two,
  // alpha sorts before main.
  EXPECT_EQ(DashboardDefault(*model).Name.SnakeCase, "alpha");

  // Linked by its declared name shop_settings is left out; site_settings, linked only as
  // siteSettings, is not.
  std::vector<std::string> unlinked;
  for (const AppModule& m : DashboardUnlinkedSettings(*model, model->AppModules.at("main"))) {
    unlinked.push_back(m.Name.SnakeCase);
  }
  EXPECT_THAT(unlinked, ElementsAre("site_settings"));
  // The dashboard of alpha has no navigation, so both settings modules are unlinked.
  EXPECT_EQ(DashboardUnlinkedSettings(*model, model->AppModules.at("alpha")).size(), 2u);

  // With no modules to loop over, the list stays empty and the default is a value-initialized
  // module, whose fields the checks below read.
  const appdef::Model empty;
  EXPECT_THAT(DashboardEntities(empty), IsEmpty());
  const AppModule none = DashboardDefault(empty);
  EXPECT_EQ(none.Name, gencomm::Name{});
  EXPECT_EQ(none.Type, "");
  EXPECT_FALSE(none.Dashboard.has_value());
}

TEST(DashboardFuncs, EqualInnerNamesKeepDeclaredNameOrder) {
  // "x.s" and "x_s" (and "b.d" and "b_d") share their inner names; the declared names order
  // them ("." before "_").
  appdef::Model model;
  // The names are inserted in the opposite of the expected order, so a pass cannot come from
  // insertion order.
  for (const std::string declared : {"x_s", "x.s", "b_d", "b.d"}) {
    AppModule m = Module(declared, declared.starts_with("x") ? "settings" : "dashboard");
    if (m.Type == "dashboard") m.Dashboard = gentypes::Dashboard{};
    // Marks each module with its map key, because modules with equal inner names could not be told
    // apart by that name in the results.
    m.Modules["declared"] = declared;
    model.AppModules[declared] = m;
  }
  std::vector<std::string> unlinked;
  // This dashboard is empty and links nothing, so both settings modules must come back.
  for (const AppModule& m : DashboardUnlinkedSettings(model, model.AppModules.at("b_d"))) {
    unlinked.push_back(m.Modules.at("declared"));
  }
  EXPECT_THAT(unlinked, ElementsAre("x.s", "x_s"));
  // The comparison in DashboardDefault is strict, so "b_d", visited second with an equal inner
  // name, does not replace "b.d".
  EXPECT_EQ(DashboardDefault(model).Modules.at("declared"), "b.d");
}

TEST(DashboardFuncs, FieldIdentifiers) {
  // Has the ID type but not the name, whereas P("id") below has the name but a text type; each
  // reaches "IDField" through a different half of the test.
  Property keyed = P("key", BuiltinType::kID);
  EXPECT_EQ(DashboardFieldIdentifier(P("id")), "IDField");
  EXPECT_EQ(DashboardFieldIdentifier(keyed), "IDField");
  EXPECT_EQ(DashboardFieldIdentifier(P("display_name")), "DisplayNameField");
  // A project type named ID is not the built-in one.
  keyed.Type.Extension = std::make_shared<gentypes::TypeExtension>();
  // With the extension set the type no longer equals the built-in one, and the name is not id, so
  // the ordinary Pascal-case form is used.
  EXPECT_EQ(DashboardFieldIdentifier(keyed), "KeyField");
}

// Calls the functions by their template names, which checks their registration and argument
// passing besides their results.
TEST(DashboardFuncs, ThroughTheTable) {
  const auto model = DashboardModel();
  gotemplate::Template t = gotemplate::Template::New("t");
  // The table is created with the model, so the template passes only widgets and items, and
  // dashboardDefault takes no argument.
  t.Funcs(NewGoTemplateFuncs(model));
  ASSERT_TRUE(
      t.Parse(R"({{ $d := dashboardDefault }}{{ $d.Name.SnakeCase }}|)"
              R"({{ range .Sections }}{{ range .Widgets }}{{ .Name }}:)"
              R"({{ (dashboardEntity .).Name.SnakeCase }}:{{ dashboardModuleType . }}:)"
              R"({{ dashboardModuleUsesOwnMask . }}:{{ len (dashboardModuleProperties .) }}:)"
              R"({{ if dashboardScope . }}scoped{{ end }};{{ end }}{{ end }}|)"
              R"({{ range .Navigation }}{{ range .Items }}{{ dashboardNavigationItemKey . }})"
              R"(={{ dashboardNavigationPath . }};{{ end }}{{ end }}|)"
              R"({{ range dashboardEntities }}{{ .Name.SnakeCase }};{{ end }})")
          .has_value());
  std::string out;
  // The template runs on the dashboard of main, while dashboardDefault chooses alpha on its own;
  // the output therefore begins with alpha and goes on with the widgets of main.
  ASSERT_TRUE(t.Execute(out, gotemplate::Value::Borrow(*model->AppModules.at("main").Dashboard))
                  .has_value());
  // The widget "notes" has three distinct properties and a scope. The widget "find" names no
  // module, so its type is empty, its count 0 and its scope null, which the template treats as
  // false. The item "missing" still gets a path because entity links are not looked up.
  EXPECT_EQ(out,
            "alpha|notes:note:my_crud:true:3:scoped;find:invoice::false:0:;|order=/admin/order;"
            "task_rows=/personal/task;shop_settings=/settings/shop-settings;"
            "siteSettings=/settings/sitesettings;missing=/admin/missing;|invoice;note;order;");
}

// Roles are not super unless asked for, so the one super role stands out where the model is set
// up.
gentypes::Role Role(std::string_view name, bool super = false) {
  return {.Name = N(name), .Flags = {.Super = super}};
}

TEST(SettingsFuncs, FieldsRolesAndReadChecks) {
  appdef::Model model;
  // The role "designer" is left out here and appears only in a field's permissions; it must still
  // count as a reader.
  model.Roles.All = {Role("admin", true), Role("editor"), Role("owner")};
  Structure fields = gentypes::NewStructure("settings_form");
  Property title = P("title");
  // The admin role is listed in R and again in RW, so the merged list has a repeat to drop.
  title.Perms.R = {Role("editor"), Role("admin")};
  title.Perms.RW = {Role("admin"), Role("owner")};
  fields.AddProperty(title);
  fields.AddProperty(P("about"));
  // The only relation, and the only place that names "designer", so that role is found only if
  // relations are searched after the properties.
  fields.AddRelation({.Name = N("logo"),
                      .To = std::make_shared<const Structure>(gentypes::NewStructure("image")),
                      .Perms = {.RW = {Role("designer")}}});
  AppModule shop = Module("shop_settings", "settings");
  shop.Settings = gentypes::SettingsForm{.Fields = fields};
  model.AppModules["shop_settings"] = shop;
  // A form without fields is not the same as no form: a super role can read this module but not
  // "no_form".
  AppModule empty_form = Module("empty_settings", "settings");
  empty_form.Settings = gentypes::SettingsForm{.Fields = gentypes::NewStructure("settings_form")};
  model.AppModules["empty_settings"] = empty_form;
  model.AppModules["no_form"] = Module("no_form", "settings");

  std::vector<std::string> names;
  // The title was added before about, so the expected order shows the sorting.
  for (const Property& p : SettingsProperties(shop)) names.push_back(p.Name.SnakeCase);
  EXPECT_THAT(names, ElementsAre("about", "title"));
  ASSERT_EQ(SettingsRelations(shop).size(), 1u);
  EXPECT_THAT(SettingsProperties(model.AppModules.at("no_form")), IsEmpty());
  EXPECT_THAT(SettingsRelations(model.AppModules.at("no_form")), IsEmpty());

  std::vector<std::string> roles;
  // The roles keep the order of the lists and are not sorted: editor and admin from R, then owner
  // from RW.
  for (const gentypes::Role& r : SettingsReadRoles(title.Perms)) roles.push_back(r.Name.SnakeCase);
  EXPECT_THAT(roles, ElementsAre("editor", "admin", "owner"));

  const struct {
    const char* module;
    const char* role;
    bool readable;
  } cases[] = {
      {"shop_settings", "editor", true},
      {"shop_settings", "owner", true},
      // Listed only in RW of a relation.
      {"shop_settings", "designer", true},
      {"shop_settings", "guest", false},
      // A super role reads every form, also one without fields, but no module without one.
      {"empty_settings", "admin", true},
      {"empty_settings", "editor", false},
      {"no_form", "admin", false},
      // Modules are found by their declared name only.
      {"shopSettings", "admin", false},
      {"ghost", "admin", false},
      {"shop_settings", "Editor", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.role);
    // Role names are compared exactly with the snake-case form, which is why "Editor" is refused
    // where "editor" is accepted.
    EXPECT_EQ(SettingsReadable(model, c.module, c.role), c.readable);
  }
  EXPECT_TRUE(SettingsFieldReadable(*shop.Settings, "designer"));
  // True because the title lists admin, not because the role is super; this function never sees
  // the model's roles.
  EXPECT_TRUE(SettingsFieldReadable(*shop.Settings, "admin"));
  // The super role counts only where it is listed.
  EXPECT_FALSE(SettingsFieldReadable(*empty_form.Settings, "admin"));
}

}  // namespace
}  // namespace vorn::commands
