// Application modules: variable look-ups, copies and how templates read them.

#include "scripts/gencommon/gencode/gentypes/app_module.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/gotemplate/template.h"
#include "platform/gotemplate/testing/render.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

using ::vorn::testing::IsOk;

// The name goes through NameFromUnderscore, so every spelling a test reads, such as
// Name.SnakeCase, comes from this one underscore string.
Property Prop(std::string_view name, BuiltinType type) {
  return Property{.Name = gencomm::NameFromUnderscore(name), .Type = Builtin(type)};
}

// An admin dashboard over an order entity, and a settings form.
struct Fixture {
  // The initializer runs for each Fixture, so a test that alters its modules cannot disturb
  // another.
  AppModule dashboard = [] {
    AppModule m{.Name = gencomm::NameFromUnderscore("admin"), .Type = "dashboard"};
    // The role key "orders" and the entity name "order" differ, so the template case that indexes
    // by role and prints the entity's name can tell the two apart.
    m.Entities["orders"] = NewStructure("order", std::vector{Prop("title", BuiltinType::kNiceName)});
    // Keyed "heading" but named "title": the rendered "title" shows that the mapped property was
    // read and not its key.
    m.PropertyMap["orders"]["heading"] = Prop("title", BuiltinType::kNiceName);
    // This variable shares the name "title" with the entity's property, yet Value must return this
    // one, with "Back office".
    m.Property["title"] = {.Type = Builtin(BuiltinType::kNiceName), .Value = "Back office"};
    // The reference holds only a name; nothing ties it to the `settings` member below.
    m.Modules["settings"] = "site_settings";
    // Designated initializers must follow the order in which the structs declare their members, so
    // reordering members in the header can break this build. Members left out keep their defaults:
    // the "Orders" item has an empty Action and the "Log out" item an empty Entity, which is why
    // the template below can print both side by side and still show a single target for each.
    m.Dashboard = Dashboard{
        .Route = "/admin",
        .Navigation = {{.Name = "main",
                        .Label = "Main",
                        .Roles = {"editor"},
                        .Items = {{.Label = "Orders", .Entity = "order"},
                                  {.Label = "Log out", .Action = "iam.logout"}}}},
        .Sections = {{.Name = "overview",
                      .Type = "cards",
                      .Widgets = {{.Name = "open",
                                   .Type = "metric",
                                   .Entity = "order",
                                   .Aggregate = "count",
                                   .Limit = 10,
                                   .Query = {.Where = EntityModuleQueryCondition{
                                                 .Operator = "eq", .Field = "state", .Value = "open"}},
                                   .Entities = {{.Entity = "order", .Fields = {"title"}, .Limit = 5}}}}}}};
    return m;
  }();
  AppModule settings = [] {
    AppModule m{.Name = gencomm::NameFromUnderscore("site_settings"), .Type = "settings"};
    // Dashboard stays unset here, as Settings does in the other module, so each fixture covers one
    // filled and one empty optional.
    m.Settings = SettingsForm{
        .Fields = NewStructure("settings_form", std::vector{Prop("site_name", BuiltinType::kNiceName)})};
    return m;
  }();
};

// The look-up is exact and case-sensitive: "title" is found and "Title" is not. The settings
// module holds no variables at all, which covers the search in an empty map.
TEST(AppModule, ValueFindsOnlyHeldVariables) {
  const Fixture f;
  const struct {
    const AppModule* module;
    std::string name;
    bool found;
    std::string value;
  } cases[] = {
      {&f.dashboard, "title", true, "Back office"},
      {&f.dashboard, "Title", false, ""},
      {&f.settings, "title", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module->Name.InnerName + "." + c.name);
    const auto [value, found] = c.module->Value(c.name);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(value.Value, c.value);
    // A stored variable could also have empty text, so a miss must return an untyped value as
    // well.
    if (!found) {
      EXPECT_TRUE(value.Type.Name.InnerName.empty());
    }
  }
}

// A copy must be deep: each edit below reaches a different kind of nested data, and the original
// must still show its first state.
TEST(AppModule, CopyOwnsDashboardAndEntities) {
  const Fixture f;
  AppModule copy = f.dashboard;
  // The condition is reached through `->`, so a copy that merely shared it would turn the
  // original's "state" into "kind".
  copy.Dashboard->Sections.at(0).Widgets.at(0).Query.Where->Field = "kind";
  copy.Dashboard->Navigation.at(0).Items.pop_back();
  copy.Entities.at("orders").Properties.clear();
  EXPECT_EQ(f.dashboard.Dashboard->Sections.at(0).Widgets.at(0).Query.Where->Field, "state");
  EXPECT_EQ(f.dashboard.Dashboard->Navigation.at(0).Items.size(), 2u);
  EXPECT_EQ(f.dashboard.Entities.at("orders").Properties.size(), 1u);
}

using ::vorn::gotemplate::testing::Render;

TEST(AppModuleTemplate, ReadsModulesByTheirGoNames) {
  const Fixture f;
  // In the definition Dashboard is a plain flag, whereas in the instance it is an optional record;
  // one case prints it as "true", another as a type name.
  AppModuleDef def{.Dashboard = true};
  // Required is set here and left out for the relation field below, so the cases print both true
  // and the default false.
  def.Entities["orders"] = {.Required = true};
  def.RelationMap["orders"].Field["author"] = {.DefaultRelationName = "owner",
                                               .TargetEntityRole = "users"};
  def.Modules["settings"] = {.Type = "settings"};
  // The wanted texts fix how C++ types look to a template. A filled optional appears as a pointer,
  // "*gentypes.Dashboard", an empty one as "<nil>", and a long such as Limit as "int". The cases
  // borrow `f` and `def`, which are declared first and so outlive them.
  const struct {
    std::string text, want;
    gotemplate::Value data;
  } cases[] = {
      {R"({{printf "%T" .}} {{printf "%T" .Dashboard}} {{.Settings}})",
       "gentypes.AppModule *gentypes.Dashboard <nil>", gotemplate::Value::Borrow(f.dashboard)},
      {R"({{.Name.PascalCase}} {{.Type}} {{index .Modules "settings"}})",
       "Admin dashboard site_settings", gotemplate::Value::Borrow(f.dashboard)},
      {R"({{(index .Entities "orders").Name.SnakeCase}} {{(index (index .PropertyMap "orders") "heading").Name.SnakeCase}})",
       "order title", gotemplate::Value::Borrow(f.dashboard)},
      {R"({{(index .Property "title").Value}})", "Back office",
       gotemplate::Value::Borrow(f.dashboard)},
      {"{{with .Dashboard}}{{.Route}}{{range .Navigation}} {{.Name}}{{.Roles}}"
       "{{range .Items}} {{.Label}}:{{.Entity}}{{.Action}}{{end}}{{end}}{{end}}",
       "/admin main[editor] Orders:order Log out:iam.logout",
       gotemplate::Value::Borrow(f.dashboard)},
      {"{{range .Dashboard.Sections}}{{.Name}}/{{.Type}}{{range .Widgets}} {{.Type}} {{.Aggregate}}"
       " {{.Limit}} {{printf \"%T\" .Limit}} {{.Query.Where.Field}}"
       "{{range .Entities}} {{.Entity}}{{.Fields}}{{.Limit}}{{end}}{{end}}{{end}}",
       "overview/cards metric count 10 int state order[title]5",
       gotemplate::Value::Borrow(f.dashboard)},
      {"{{printf \"%T\" .Settings}} {{range .Settings.Fields.Properties}}{{.Name.SnakeCase}}{{end}}"
       " {{.Settings.Fields.Name.SnakeCase}} {{.Dashboard}}",
       "*gentypes.SettingsForm site_name settings_form <nil>", gotemplate::Value::Borrow(f.settings)},
      {R"({{printf "%T" .}} {{.Dashboard}} {{.Settings}} {{(index .Entities "orders").Required}})",
       "gentypes.AppModuleDef true false true", gotemplate::Value::Borrow(def)},
      {R"({{with index (index .RelationMap "orders").Field "author"}}{{.Required}} )"
       R"({{.DefaultRelationName}} {{.TargetEntityRole}}{{end}} {{(index .Modules "settings").Type}})",
       "false owner users settings", gotemplate::Value::Borrow(def)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<std::string> got = Render(c.text, c.data);
    // A failed render leaves no text to compare, so the test stops here and the remaining cases do
    // not run.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace vorn::gentypes
