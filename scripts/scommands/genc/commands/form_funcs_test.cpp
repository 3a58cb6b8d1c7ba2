// The form property functions: the configured and fallback property lists, the sections of
// property groups with their checkboxes, and the mask conditions.

#include "scripts/scommands/genc/commands/form_funcs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripts/gencommon/gencode/gentypes/builtin_types.h"

namespace vorn::commands {
namespace {

using gentypes::Builtin;
using gentypes::BuiltinType;
using gentypes::EntityModule;
using gentypes::Property;
using gentypes::PropertyGroup;
using gentypes::Structure;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

gencomm::Name N(std::string_view name) { return gencomm::NameFromUnderscore(name); }

std::shared_ptr<const PropertyGroup> Group(std::string_view name, std::string label = "",
                                           std::string checkbox = "", bool optional = false) {
  return std::make_shared<const PropertyGroup>(PropertyGroup{.Name = N(name),
                                                             .Label = std::move(label),
                                                             .Checkbox = std::move(checkbox),
                                                             .Optional = optional});
}

Property P(std::string_view name, std::shared_ptr<const PropertyGroup> group = nullptr,
           BuiltinType type = BuiltinType::kShortText, bool system = false) {
  return {.Name = N(name),
          .Type = Builtin(type),
          .Flags = {.System = system},
          .Group = std::move(group)};
}

std::vector<std::string> Names(const std::vector<Property>& list) {
  std::vector<std::string> out;
  for (const Property& p : list) out.push_back(p.Name.SnakeCase);
  return out;
}

// Each section as "Name(Label,optional?)[checkbox]:a,b".
std::vector<std::string> Sections(const Structure& entity) {
  std::vector<std::string> out;
  for (const FormPropertyGroup& g : FormPropertyGroups(entity)) {
    std::string s = g.Name + "(" + g.Label + (g.Optional ? ",optional" : "") + ")";
    if (g.Checkbox != nullptr) s += "[" + g.Checkbox->Name.SnakeCase + "]";
    s += ":";
    for (const Property& p : g.Properties) s += p.Name.SnakeCase + ",";
    out.push_back(s);
  }
  return out;
}

// An entity of `properties` whose crud module persists the listed ones in that order.
Structure WithCrud(std::vector<Property> properties, std::vector<std::string> persist) {
  Structure e = gentypes::NewStructure("thing", properties);
  EntityModule crud{.Type = "crud"};
  for (const std::string& name : persist) {
    crud.PropertyList["persist"].push_back(e.Properties.at(N(name).InnerName));
  }
  e.Modules["crud"] = crud;
  return e;
}

TEST(FormFuncs, ConfiguredAndFallbackLists) {
  const auto gift = Group("gift_wrap", "", "Wrap it");
  // No CRUD module: id, then inner-name order (createdat before title).
  const Structure plain = gentypes::NewStructure(
      "post", std::vector{P("title"), P("id", nullptr, BuiltinType::kID),
                          P("created_at", nullptr, BuiltinType::kCreatedAt)});
  EXPECT_FALSE(ConfiguredFormProperties(plain).second);
  EXPECT_THAT(Names(FormProperties(plain)), ElementsAre("id", "created_at", "title"));

  // A crud module with an empty list configures an empty form.
  const Structure empty = WithCrud({P("id", nullptr, BuiltinType::kID), P("title")}, {});
  EXPECT_TRUE(ConfiguredFormProperties(empty).second);
  EXPECT_THAT(FormProperties(empty), IsEmpty());
  EXPECT_THAT(FormPropertyGroups(empty), IsEmpty());

  // crud, then my_crud, without repeats, then the checkbox of a group used.
  Structure both = WithCrud(
      {P("title"), P("note", gift), P("body"), P("gift_wrap_checkbox", gift, BuiltinType::kBool)},
      {"title", "note"});
  both.Modules["mine"] = EntityModule{
      .Type = "my_crud",
      .PropertyList = {{"persist", {both.Properties.at("body"), both.Properties.at("title")}}}};
  EXPECT_THAT(Names(FormProperties(both)),
              ElementsAre("title", "note", "body", "gift_wrap_checkbox"));
  // The crud module counts only under its key.
  Structure other_key = both;
  other_key.Modules["admin"] = other_key.Modules.at("crud");
  other_key.Modules.erase("crud");
  EXPECT_THAT(Names(FormProperties(other_key)), ElementsAre("body", "title"));
}

TEST(FormFuncs, SectionsWhereTheirFirstPropertyStands) {
  const auto g = Group("g");
  const auto home = Group("home", "Home address", "Ship home", /*optional=*/true);
  const struct {
    const char* name;
    Structure entity;
    std::vector<std::string> want;
  } cases[] = {
      {"a, x, b, y",
       WithCrud({P("a", g), P("x"), P("b", g), P("y")}, {"a", "x", "b", "y"}),
       {"g(G):a,b,", "():x,y,"}},
      {"x, a, y",
       WithCrud({P("a", g), P("x"), P("y")}, {"x", "a", "y"}),
       {"():x,", "g(G):a,", "():y,"}},
      // The checkbox stands apart wherever it is listed; of another type it is a member.
      {"checkbox",
       WithCrud({P("street", home), P("home_checkbox", home, BuiltinType::kBool)},
                {"street", "home_checkbox"}),
       {"home(Home address,optional)[home_checkbox]:street,"}},
      {"checkbox of another type",
       WithCrud({P("street", home), P("home_checkbox", home)}, {"home_checkbox", "street"}),
       {"home(Home address,optional):home_checkbox,street,"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sections(c.entity), c.want);
  }
}

TEST(FormFuncs, MaskConditions) {
  const Property checkbox = P("home_checkbox", nullptr, BuiltinType::kBool);
  const Property street = P("street");
  const Property created = P("created_at", nullptr, BuiltinType::kCreatedAt, /*system=*/true);
  const struct {
    const char* name;
    FormPropertyGroup group;
    std::string want;
  } cases[] = {
      {"checkbox and street",
       {.Checkbox = std::make_shared<const Property>(checkbox), .Properties = {street}},
       "mask().write['homeCheckbox'] || mask().write['street']"},
      {"system properties only", {.Properties = {created}}, "false"},
      {"empty", {}, "false"},
      {"system left out",
       {.Properties = {created, street, street}},
       "mask().write['street'] || mask().write['street']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormGroupMaskCondition(c.group), c.want);
  }
}

}  // namespace
}  // namespace vorn::commands
