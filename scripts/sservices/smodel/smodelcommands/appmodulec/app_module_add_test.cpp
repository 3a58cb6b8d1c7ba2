// app:module:add over small lines on an in-memory model: the mapping readers, the resolution of
// property and relation fields, references, variables, the fulfilment rule, settings forms, and
// every refusal with its wrapping.

#include "scripts/sservices/smodel/smodelcommands/appmodulec/app_module_add.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "scripts/sservices/smodel/smodelcommands/appmodulec/test_model.h"
#include "testing/expected_matchers.h"

namespace vorn::appmodulec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
using testing::FakeSink;
using testing::RunLines;

// Each row gives one mapping text to ExplicitMap and checks either its error or both target maps.
// In the first row "def --name=price" has no --to, so price maps to itself. Repeated names depend
// on the keyword: a second "def" for "a" replaces x with y, while a second "add" for "a" is
// refused. "map --to=x" reports the missing name, not the unknown keyword, which fixes the order
// of those two checks.
TEST(ExplicitMapTest, Lines) {
  const struct {
    std::string text;
    // Matters to "add" lines alone: the row with two "def" lines passes with it false.
    bool added_allowed;
    std::string want_error;
    std::string want_mapped;  // "field=target ..." in byte order
    std::string want_added;
  } cases[] = {
      {"def --name=title --to=headline\ndef --name=price\nadd --name=extra --to=cost", true, "",
       "price=price title=headline", "extra=cost"},
      {"def --name=a --to=x\ndef --name=a --to=y", false, "", "a=y", ""},
      {"def --to=x", false, "def requires --name", "", ""},
      {"add --to=x", true, "add requires --name", "", ""},
      {"map --to=x", true, "map requires --name", "", ""},
      {"map --name=a", true, "expected def or add, got \"map\"", "", ""},
      {"add --name=a", false, "does not allow added fields", "", ""},
      {"add --name=a\nadd --name=a --to=b", true, "added field \"a\" is defined more than once", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Expected<ExplicitMapping> got = ExplicitMap(c.text, c.added_allowed);
    // An empty want_error marks a row that must succeed. The `continue` keeps a failing row from
    // reaching the code that dereferences the result.
    if (!c.want_error.empty()) {
      EXPECT_THAT(got, ErrorIs(c.want_error));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    // FieldTargets is an ordered map, so pairs come out in byte order of the field, whatever the
    // order of the lines: title is written before price, yet the text is "price=price
    // title=headline".
    const auto join = [](const FieldTargets& targets) {
      std::string out;
      for (const auto& [field, target] : targets) {
        out += (out.empty() ? "" : " ") + field + "=" + target;
      }
      return out;
    };
    EXPECT_EQ(join(got->mapped), c.want_mapped);
    EXPECT_EQ(join(got->added), c.want_added);
  }
}

// Builds one field of a property map. An empty `type` leaves Type at its initial value, which puts
// no demand on the property: "price" below accepts a money property as well as created_at. A type
// that is given must be a built-in one, since the lookup result is dereferenced at once.
gentypes::RowEntityModuleMapDef Field(bool required, std::string default_name,
                                      std::string_view type = "") {
  gentypes::RowEntityModuleMapDef field{.Required = required,
                                        .DefaultPropertyName = std::move(default_name)};
  if (!type.empty()) field.Type = *gentypes::LookupBuiltinType(type);
  return field;
}

// With an empty text the three fields show the fallbacks in turn: "headline" takes its default
// "title", "price" has an empty default and takes its own name, and "missing" finds no property
// "nothing" and, being optional, is left out without an error. That is why "missing" appears in
// none of the expected strings.
TEST(ResolvePropertiesTest, Fields) {
  FakeSink sink;
  // The index depends on the order of entities in the fake model: customer is 0, product 1 and
  // order 2. The relation test below depends on it too.
  const gentypes::Structure& product = sink.model.Entities[1];
  const gentypes::TextMap<gentypes::RowEntityModuleMapDef> fields = {
      {"headline", Field(true, "title", "web_title")},
      {"price", Field(false, "")},
      {"missing", Field(false, "nothing")},
  };
  // "CreatedAt" finds created_at because the lookup goes by inner name, not by the written
  // spelling. A written target rules out the default: "headline" sent to "nope" does not go back
  // to "title" but fails as a required field. Sent to "price" it does find a property, but money
  // is not the web_title it asks for. `extendable` decides whether "add" lines are accepted; a
  // "def" line for an unknown field is refused either way.
  const struct {
    std::string text;
    bool extendable;
    std::string want_error;
    std::string want;  // field=property ...
  } cases[] = {
      {"", false, "", "headline=title price=price"},
      {"def --name=price --to=CreatedAt", false, "", "headline=title price=created_at"},
      {"add --name=stamp --to=created_at", true, "", "headline=title price=price stamp=created_at"},
      {"def --name=headline --to=price", false,
       "field \"headline\" requires property type \"web_title\", got \"money\" for property "
       "\"price\"",
       ""},
      {"def --name=headline --to=nope", false,
       "required field \"headline\" references missing property \"nope\"", ""},
      {"def --name=other", false, "does not define field \"other\"", ""},
      {"add --name=price", true, "added field \"price\" is already defined", ""},
      {"add --name=extra --to=nope", true, "added field \"extra\" references missing property \"nope\"",
       ""},
      {"add --name=extra", false, "does not allow added fields", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ResolveProperties(c.text, fields, c.extendable, product);
    if (!c.want_error.empty()) {
      EXPECT_THAT(got, ErrorIs(c.want_error));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    std::string joined;
    // Shows the property that was found by its snake-case name, so the result does not depend on
    // how the mapping line spelled it. The expected strings count on the map yielding its fields
    // in byte order.
    for (const auto& [field, property] : *got) {
      joined += (joined.empty() ? "" : " ") + field + "=" + property.Name.SnakeCase;
    }
    EXPECT_EQ(joined, c.want);
  }
}

// Resolves a single relation field against the order entity. The target role is checked in two
// stages: the role must be in `scope`, and then the relation must point to the entity bound to
// that role.
TEST(ResolveRelationsTest, TargetRoles) {
  FakeSink sink;
  const gentypes::Structure& customer = sink.model.Entities[0];
  const gentypes::Structure& product = sink.model.Entities[1];
  const gentypes::Structure& order = sink.model.Entities[2];
  // Gives a target role three possible outcomes: "buyer" is the customer that the relation of
  // order points to, "item" is bound but to another entity, and "seller" is not bound at all.
  const gentypes::TextMap<gentypes::Structure> scope = {{"buyer", customer}, {"item", product}};
  // In the third row the line maps "elsewhere", which is no field of the map; it is ignored, so
  // "owner" falls back to its own name and the error speaks of relation "owner". A property map
  // would refuse such a line.
  const struct {
    gentypes::AppModuleRelationFieldDef def;
    std::string text;
    std::string want_error;
    bool resolved;
  } cases[] = {
      {{.Required = true, .TargetEntityRole = "buyer"}, "def --name=owner --to=customer", "", true},
      {{.Required = true, .DefaultRelationName = "customer"}, "", "", true},
      {{.Required = true, .TargetEntityRole = "buyer"}, "def --name=elsewhere --to=x",
       "required field \"owner\" references missing relation \"owner\"", false},
      {{.Required = false}, "", "", false},
      {{.TargetEntityRole = "seller"}, "def --name=owner --to=customer",
       "relation \"owner\" requires unresolved entity role \"seller\"", false},
      {{.TargetEntityRole = "item"}, "def --name=owner --to=customer",
       "relation \"owner\" must target entity role \"item\" (product), got customer", false},
      {{}, "add --name=owner", "does not allow added fields", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // order has no relation called "owner", so the field resolves just through a written target or
    // its DefaultRelationName.
    const gentypes::TextMap<gentypes::AppModuleRelationFieldDef> fields = {{"owner", c.def}};
    auto got = ResolveRelations(scope, c.text, fields, order);
    if (!c.want_error.empty()) {
      EXPECT_THAT(got, ErrorIs(c.want_error));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    // A missing optional relation still counts as success, so the status alone would not tell the
    // first row from the fourth; the presence of the entry does.
    EXPECT_EQ(got->contains("owner"), c.resolved);
  }
}

// Model lines shared by several tests. The type "shop" has two required roles, an optional
// reference to a "base" instance, and one variable each with a default (headline), with neither
// default nor demand (note) and required (contact). The required fulfillment role brings in the
// uniqueness rule, which needs that role's "order" relation and "type" property mapped. The
// instance "people" is there to be referenced and to occupy a name.
constexpr std::string_view kShop = R"(app:module:def --type=base --entity:buyer=
app:module:def --type=shop --entity:item="--required" --entity:fulfillment="--required" \
  --module:base="--type=base" --web_title:headline="default --value=Shop" \
  --short_text:note= --email:contact="--required" --property:map:item=<<END
def --name=title --type=web_title --required
def --name=cost --default=price
END --relation:map:fulfillment=<<END
def --name=order --required
END --property:map:fulfillment=<<END
def --name=type --required
END
app:module:add --name=people --type=base --entity:buyer=customer
)";

// A complete shop line, with values written so that normalisation shows: the entity is given as
// "Product" and the address in mixed case.
TEST(AppModuleAddTest, BindsEverything) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink, std::string(kShop) +
                                 "app:module:add --name=store --type=shop --entity:item=Product "
                                 "--entity:fulfillment=fulfillment --module:base=people "
                                 "--contact=Team@Example.com"),
              IsOk());
  const gentypes::AppModule& store = sink.model.AppModules.at("store");
  EXPECT_EQ(store.Name.SnakeCase, "store");
  EXPECT_EQ(store.Type, "shop");
  EXPECT_EQ(store.Entities.at("item").Name.SnakeCase, "product");
  // No mapping line is written for "cost", so it gets "price" from the --default in the type's
  // definition.
  EXPECT_EQ(store.PropertyMap.at("item").at("cost").Name.SnakeCase, "price");
  EXPECT_EQ(store.RelationMap.at("fulfillment").at("order").Name.SnakeCase, "order");
  EXPECT_THAT(store.Modules, ElementsAre(Pair("base", "people")));
  // The line leaves out headline and note. The first gets its defined default, the second has none
  // and therefore has no entry at all, rather than an empty one.
  EXPECT_EQ(store.Property.at("headline").Value, "Shop");
  EXPECT_EQ(store.Property.at("contact").Value, "team@example.com");
  EXPECT_FALSE(store.Property.contains("note"));
  EXPECT_FALSE(store.Dashboard.has_value());
  EXPECT_FALSE(store.Settings.has_value());
}

// Every way a line can be refused, checked for its message and for leaving the model as it was.
TEST(AppModuleAddTest, Refusals) {
  // A valid line up to its end, so that each row fails for what it appends. Where a row repeats an
  // option, as with " --contact=bad" or " --entity:item=nosuch", the expected errors rest on the
  // later value replacing the earlier one.
  const std::string store =
      "app:module:add --name=store --type=shop --entity:item=product "
      "--entity:fulfillment=fulfillment --contact=a@b.cd";
  // Some rows need care when edited. "parcel" differs from "fulfillment" in lacking the unique
  // declaration over order and type, so it passes the mapping steps and fails at the last rule.
  // "people" is refused because kShop already registered that name. A bare "--entity:" without a
  // role is not taken as a keyed option and fails at parsing as an unknown flag.
  const struct {
    std::string line;
    std::string want;
  } cases[] = {
      {"app:module:add --type=shop", "app:module:add requires --name"},
      {"app:module:add --name=x", "app:module:add requires --type"},
      {"app:module:add --name=x --type=nosuch", "application module type \"nosuch\" is not defined"},
      {store + " --entity:other=x",
       "application module \"store\" does not define entity role \"other\""},
      {store + " --property:map:other=x",
       "application module \"store\" does not define property map \"other\""},
      {store + " --relation:map:item=x",
       "application module \"store\" does not define relation map \"item\""},
      {store + " --module:other=x",
       "application module \"store\" does not define module reference \"other\""},
      {"app:module:add --name=store --type=shop --entity:fulfillment=fulfillment --contact=a@b.cd",
       "application module \"store\" requires entity role \"item\""},
      {store + " --entity:item=nosuch",
       "application module \"store\" entity role \"item\" references missing entity \"nosuch\""},
      {store + " --property:map:item=\"def --name=title --to=price\"",
       "application module \"store\" property map \"item\": field \"title\" requires property "
       "type \"web_title\", got \"money\" for property \"price\""},
      {store + " --module:base=nosuch",
       "application module \"store\" module reference \"base\" points to missing module "
       "\"nosuch\""},
      {store + " --relation:map:fulfillment=\"def --name=order --to=nothing\"",
       "application module \"store\" relation map \"fulfillment\": required field \"order\" "
       "references missing relation \"nothing\""},
      {"app:module:add --name=store --type=shop --entity:item=product "
       "--entity:fulfillment=fulfillment",
       "application module \"store\" requires property \"contact\""},
      {store + " --contact=bad",
       "application module \"store\" property \"contact\": invalid value"},
      {"app:module:add --name=store --type=shop --entity:item=product --entity:fulfillment=parcel "
       "--contact=a@b.cd",
       "application module \"store\" fulfillment entity \"parcel\" must declare unique:add "
       "--fields=order,type"},
      {"app:module:add --name=people --type=base", "name used"},
      {store + " --entity:", "flag provided but not defined: -entity:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new sink per row, so nothing carries over from one refusal to the next.
    FakeSink sink;
    ASSERT_THAT(RunLines(sink, kShop), IsOk());
    const Status ran = RunLines(sink, c.line);
    ASSERT_FALSE(ran.has_value());
    EXPECT_THAT(ran.error().message(), ::testing::StartsWith("m.vorn:1: " + c.want));
    // "people" from kShop must be the sole instance left: a refused line may not register a partly
    // built one.
    EXPECT_THAT(sink.model.AppModules, ElementsAre(Pair("people", ::testing::_)));
  }
}

// The role of "base" is optional, so the line is complete without it and the name is its one
// fault. That fault arrives as a raised failure, hence the "command panic" prefix.
TEST(AppModuleAddTest, NameMustBeginWithALetter) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink, kShop), IsOk());
  // This bare terminal puts no location before a raised failure; the model terminal does.
  EXPECT_THAT(RunLines(sink, "app:module:add --name=1store --type=base"),
              ErrorIs("command panic: name first char must be a letter for name '1store'"));
}

// A relation may target a role that the instance does not bind itself but gets from a referenced
// instance. Both "left" and "right" offer "buyer", bound to customer in l and to product in r. The
// relation customer of order fits the first binding alone, so "sales" would be refused if
// reference "b" took precedence.
TEST(AppModuleAddTest, ReferencedRolesAndTheirOrder) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink, R"(app:module:def --type=left --entity:buyer=
app:module:def --type=right --entity:buyer=
app:module:def --type=orders --entity:sale= --module:a="--type=left" --module:b="--type=right" \
  --relation:map:sale="def --name=customer --to=buyer --required"
app:module:add --name=l --type=left --entity:buyer=customer
app:module:add --name=r --type=right --entity:buyer=product
app:module:add --name=sales --type=orders --entity:sale=order --module:a=l --module:b=r
)"),
              IsOk());
  // Reference "a" comes first in byte order: its customer serves the role.
  EXPECT_EQ(sink.model.AppModules.at("sales").RelationMap.at("sale").at("customer").Name.SnakeCase,
            "customer");
  // Both references are optional, so leaving them out is accepted as such; the line fails later,
  // when "buyer" is found neither in the instance nor in a reference.
  EXPECT_THAT(
      RunLines(sink, "app:module:add --name=lone --type=orders --entity:sale=order"),
      ErrorIs("m.vorn:1: application module \"lone\" relation map \"sale\": relation \"customer\" "
              "requires unresolved entity role \"buyer\""));
  // The instance r exists but is of type "right", and a reference must match the type named in the
  // definition.
  EXPECT_THAT(
      RunLines(sink, "app:module:add --name=wrong --type=orders --entity:sale=order --module:a=r"),
      ErrorIs("m.vorn:1: application module \"wrong\" module reference \"a\" requires type "
              "\"left\", got \"right\""));
}

// Definitions with such a variable are accepted; the clash shows when an instance is added. It
// does not take the option being written: the dashboard line has no --route and still fails. The
// set of reserved words depends on the type, with "properties" taken for settings and "route" for
// dashboards, while "type" is taken for every type.
TEST(AppModuleAddTest, VariableNamedLikeAnOption) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink, "app:module:def --type=settings --short_text:properties="), IsOk());
  EXPECT_THAT(RunLines(sink, "app:module:add --name=s --type=settings --properties=x"),
              ErrorIs("m.vorn:1: application module type \"settings\" variable \"properties\" "
                      "clashes with option --properties"));
  ASSERT_THAT(RunLines(sink, "app:module:def --type=dashboard --short_text:route="), IsOk());
  EXPECT_THAT(RunLines(sink, "app:module:add --name=x --type=dashboard"),
              ErrorIs("m.vorn:1: application module type \"dashboard\" variable \"route\" "
                      "clashes with option --route"));
  ASSERT_THAT(RunLines(sink, "app:module:def --type=t --short_text:type="), IsOk());
  EXPECT_THAT(RunLines(sink, "app:module:add --name=x --type=t"),
              ErrorIs("m.vorn:1: application module type \"t\" variable \"type\" clashes with "
                      "option --type"));
}

// A settings instance is built from its form options and skips the binding of roles:
// "--entity:ignored=x" names a role the type never defined, yet the line passes and Entities stays
// empty. For a shop the same kind of option is refused.
TEST(AppModuleAddTest, SettingsInstance) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink, R"(app:module:def --type=settings
app:module:def --type=plain
app:module:add --name=site --type=settings --entity:ignored=x --properties=<<END
def --read=admin --write=admin
add --name=title --type=web_title
END --relations="add --name=home --to=product"
)"),
              IsOk());
  const gentypes::AppModule& site = sink.model.AppModules.at("site");
  ASSERT_TRUE(site.Settings.has_value());
  EXPECT_THAT(site.Entities, IsEmpty());
  EXPECT_TRUE(site.Settings->Fields.Properties.contains("title"));
  EXPECT_TRUE(site.Settings->Fields.Relations.contains("home"));
  // Without --properties and --relations the form would be empty, which is an error of the
  // settings step and carries its wrapping.
  EXPECT_THAT(RunLines(sink, "app:module:add --name=other --type=settings"),
              ErrorIs("m.vorn:1: application module \"other\" settings: settings form requires at "
                      "least one property or relation"));
  // The settings options are declared only for the type "settings" written as is.
  EXPECT_THAT(RunLines(sink, "app:module:add --name=p --type=plain --properties=x"),
              ::vorn::testing::ErrorContains("flag provided but not defined: -properties"));
}

// The options that belong to a type are chosen from the type as written, before any trimming. With
// blanks inside the quotes the text is not equal to "settings", so --properties stays undeclared
// and parsing fails.
TEST(AppModuleAddTest, TypeWithBlanksDeclaresNoTypeOptions) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink, "app:module:def --type=settings"), IsOk());
  EXPECT_THAT(RunLines(sink, "app:module:add --name=s --type=\" settings \" --properties=x"),
              ::vorn::testing::ErrorContains("flag provided but not defined: -properties"));
  // Joined by a blank instead of "=", the type is recognised.
  EXPECT_THAT(RunLines(sink, "app:module:add --name=s --type settings "
                             "--properties=\"add --name=a --type=money\""),
              IsOk());
}

// Defining a money variable works, since the type itself is known. Its values cannot be read by an
// instance, but that matters just when there is one: instance "a" gives none and passes, "b" gives
// 10 and is refused.
TEST(AppModuleAddTest, UnparsedVariableTypeFailsOnlyWithAValue) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink, "app:module:def --type=t --money:price="), IsOk());
  EXPECT_THAT(RunLines(sink, "app:module:add --name=a --type=t"), IsOk());
  EXPECT_THAT(RunLines(sink, "app:module:add --name=b --type=t --price=10"),
              ErrorIs("m.vorn:1: application module \"b\" property \"price\": unsupported module "
                      "property type \"money\""));
}

TEST(AppModuleAddTest, DashboardNeedsItsDefinition) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink, "app:module:def --type=dashboard\napp:module:def --type=settings"),
              IsOk());
  // Set directly in the model because no line can produce this state: the definition command
  // derives the flag from the type's name.
  sink.model.AppModuleDefs["dashboard"].Dashboard = false;
  EXPECT_THAT(RunLines(sink, "app:module:add --name=d --type=dashboard --route=/d"),
              ErrorIs("m.vorn:1: application module type \"dashboard\" is not configured as a "
                      "dashboard"));
  sink.model.AppModuleDefs["settings"].Settings = false;
  EXPECT_THAT(RunLines(sink, "app:module:add --name=s --type=settings"),
              ErrorIs("m.vorn:1: application module type \"settings\" is not configured as "
                      "settings"));
}

// The blanks around the route are trimmed before it is stored, so " /admin " and "/admin" count as
// the same route in the collision check.
TEST(AppModuleAddTest, DashboardRoutes) {
  FakeSink sink;
  ASSERT_THAT(RunLines(sink, R"(app:module:def --type=dashboard
app:module:add --name=admin --type=dashboard --route=" /admin "
)"),
              IsOk());
  EXPECT_EQ(sink.model.AppModules.at("admin").Dashboard->Route, "/admin");
  EXPECT_THAT(RunLines(sink, "app:module:add --name=staff --type=dashboard --route=/admin"),
              ErrorIs("m.vorn:1: dashboard route \"/admin\" is already used by application module "
                      "\"admin\""));
  // A route without the leading slash is refused for its form, and this error carries the
  // instance's name and "dashboard", unlike the collision above.
  EXPECT_THAT(RunLines(sink, "app:module:add --name=staff --type=dashboard --route=admin"),
              ErrorIs("m.vorn:1: application module \"staff\" dashboard: --route must be an "
                      "absolute SPA route"));
}

// Compares the whole text, so an option list appearing after the description would fail here. No
// line is run; the sink is needed just to construct the command.
TEST(AppModuleAddTest, HelpLeavesOptionsOut) {
  FakeSink sink;
  EXPECT_EQ(AddCommand(sink).Doc(),
            "\nCommand: app:module:add\nDescription: Add an application module\n\n");
}

}  // namespace
}  // namespace vorn::appmodulec
