// Entity modules: variable look-ups, deep copies and how templates read them.

#include "scripts/gencommon/gencode/gentypes/entity_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gotemplate/template.h"
#include "platform/gotemplate/testing/render.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

// Turns an underscore name and a built-in type into a property. Group stays null unless one is
// passed; FullModule passes one because the template test reads .Group.Label.
Property Prop(std::string_view name, BuiltinType type,
              std::shared_ptr<const PropertyGroup> group = nullptr) {
  return Property{
      .Name = gencomm::NameFromUnderscore(name), .Type = Builtin(type), .Group = std::move(group)};
}

// The target is a new structure named user, whatever the relation is called. Relation owner
// therefore reads as owner by its own name and as user through To, so a test can tell which of the
// two it reached.
Relation Rel(std::string_view name) {
  return Relation{.Name = gencomm::NameFromUnderscore(name),
                  .To = std::make_shared<const Structure>(NewStructure("user"))};
}

// A leaf of a condition tree, comparing one field with one literal. Only the single Value is set:
// Values and Conditions stay empty, which is why a third-level condition starts with no values in
// Changes.
EntityModuleQueryCondition Eq(std::string field, std::string value) {
  return {.Operator = "eq", .Field = std::move(field), .Value = std::move(value),
          .ValueSource = "literal"};
}

// A CRUD module with every slot filled: lists, maps, a variable, a nested module with a query
// of its own, a query tree three levels deep, a query without a tree and two levels of children.
EntityModule FullModule() {
  // One group object serves the title in the property list and the title in the property map. The
  // clone test compares this pointer between source and copy.
  const auto meta = std::make_shared<const PropertyGroup>(
      PropertyGroup{.Name = gencomm::NameFromUnderscore("meta"), .Label = "Meta"});
  // The variable limit must be held here and not by the outer module, because the look-up test
  // expects the outer module to miss it.
  EntityModule nested{.Type = "crud_cli"};
  nested.Property["limit"] = {.Type = Builtin(BuiltinType::kShortText), .Value = "10"};
  // This query is also called list, like one of the outer module. Its single value, draft, is what
  // the nested query change counts from: one value before, two after.
  nested.Queries["list"].Where = EntityModuleQueryCondition{
      .Operator = "in", .Field = "state", .Values = {"draft"}, .ValueSource = "literal"};

  // The tests below rely on the exact sizes and keys set from here on. Another entry in one of
  // these containers can break an expected template text or a count in the derived structure test.
  EntityModule m{.Type = "crud", .OwnerRelation = "owner"};
  m.PropertyList["list"] = {Prop("title", BuiltinType::kNiceName, meta)};
  m.RelationList["list"] = {Rel("owner")};
  m.PropertyMap["card"]["heading"] = Prop("title", BuiltinType::kNiceName, meta);
  m.RelationMap["card"]["author"] = Rel("owner");
  m.Property["contact"] = {.Type = Builtin(BuiltinType::kEmail), .Value = "a@example.com"};
  // Modules has two keys, the collection exports and then the module name cli, so readers need two
  // look-ups to reach the nested module.
  m.Modules["exports"]["cli"] = nested;
  EntityModuleQueryCondition inner_or{.Operator = "or",
                                      .Conditions = {Eq("state", "open"), Eq("state", "held")}};
  // The tree reads: kind in (a, b) and (state = open or state = held). Operand order matters,
  // since Changes picks operands by index: 0 is the in condition with two values, 1 is the or
  // condition with two leaves of its own.
  m.Queries["list"].Where = EntityModuleQueryCondition{
      .Operator = "and",
      .Conditions = {{.Operator = "in", .Field = "kind", .Values = {"a", "b"},
                      .ValueSource = "literal"},
                     inner_or}};
  // An empty query has no Where at all, which differs from a condition without operands. The clone
  // must keep it absent, and templates print it as <nil>.
  m.Queries["count"] = {};
  // The second level of children. Its property list persist holds one name, so clearing it in a
  // clone is visible as a change from 1 to 0.
  EntityCRUDChild grandchild{.Name = "lines", .Entity = "order_line", .Relation = "item",
                             .PropertyList = {{"persist", {"amount"}}}};
  m.Children["items"] = EntityCRUDChild{.Name = "items",
                                        .Entity = "order_item",
                                        .Relation = "order",
                                        .PropertyList = {{"list", {"title"}}},
                                        .RelationList = {{"list", {"owner"}}},
                                        .Children = {{"lines", grandchild}}};
  return m;
}

// A look-up matches the exact name among the module's own variables. Contact with a capital, the
// empty name and a nested module's variable are all misses.
TEST(EntityModule, ValueFindsOnlyHeldVariables) {
  const EntityModule m = FullModule();
  const struct {
    std::string name;
    bool found;
    std::string value, type;
  } cases[] = {
      {"contact", true, "a@example.com", "email"},
      {"Contact", false, "", ""},
      {"limit", false, "", ""},  // a nested module's variable is not the module's own
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Value reports a miss through its second result and not by failing. The first result is then
    // an empty variable, so both its value and its type name compare equal to the empty string.
    const auto [value, found] = m.Value(c.name);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(value.Value, c.value);
    EXPECT_EQ(value.Type.Name.InnerName, c.type);
  }
}

// One change to the containers of a module, and a reading of what it changes.
struct Change {
  std::string what;
  // Must alter the number that read returns. An edit that keeps the count, such as renaming an
  // entry, would fail the check that the change shows in the copy.
  std::function<void(EntityModule&)> apply;
  // Takes a const module and gives a count, so one comparison serves every kind of container. It
  // looks keys up with at(), which throws for a missing key and never adds one.
  std::function<std::size_t(const EntityModule&)> read;
};

// Each entry aims at a different container or depth, so a clone that shares just one of them fails
// under that entry's name. A new container in the module needs an entry here and a filled slot in
// FullModule.
std::vector<Change> Changes() {
  // Returns a reference into the module, so an edit through it changes the module itself. It needs
  // the query list to have a tree, as the optional is read without a check.
  auto where = [](EntityModule& m) -> EntityModuleQueryCondition& {
    return *m.Queries.at("list").Where;
  };
  auto cwhere = [](const EntityModule& m) -> const EntityModuleQueryCondition& {
    return *m.Queries.at("list").Where;
  };
  // The lambdas below capture where and cwhere by value because the returned functions outlive
  // this call; references to these locals would dangle.
  return {
      {"property list entry",
       [](EntityModule& m) { m.PropertyList.at("list").push_back(Prop("name", BuiltinType::kNiceName)); },
       [](const EntityModule& m) { return m.PropertyList.at("list").size(); }},
      {"property list map",
       [](EntityModule& m) { m.PropertyList["more"]; },
       [](const EntityModule& m) { return m.PropertyList.size(); }},
      {"relation list entry", [](EntityModule& m) { m.RelationList.at("list").clear(); },
       [](const EntityModule& m) { return m.RelationList.at("list").size(); }},
      {"property map inner map",
       [](EntityModule& m) { m.PropertyMap.at("card")["body"] = Prop("body", BuiltinType::kShortText); },
       [](const EntityModule& m) { return m.PropertyMap.at("card").size(); }},
      {"relation map inner map", [](EntityModule& m) { m.RelationMap.at("card").erase("author"); },
       [](const EntityModule& m) { return m.RelationMap.at("card").size(); }},
      {"variables", [](EntityModule& m) { m.Property.erase("contact"); },
       [](const EntityModule& m) { return m.Property.size(); }},
      {"nested module's variables",
       [](EntityModule& m) { m.Modules.at("exports").at("cli").Property["extra"] = {}; },
       [](const EntityModule& m) { return m.Modules.at("exports").at("cli").Property.size(); }},
      {"nested module's query values",
       [](EntityModule& m) {
         // This path crosses a collection, a module, a query and an optional condition, so the
         // clone has to be deep at each of those steps for the source to keep its one value.
         m.Modules.at("exports").at("cli").Queries.at("list").Where->Values.push_back("done");
       },
       [](const EntityModule& m) {
         return m.Modules.at("exports").at("cli").Queries.at("list").Where->Values.size();
       }},
      {"collection", [](EntityModule& m) { m.Modules.at("exports").erase("cli"); },
       [](const EntityModule& m) { return m.Modules.at("exports").size(); }},
      {"root condition's operands", [where](EntityModule& m) { where(m).Conditions.pop_back(); },
       [cwhere](const EntityModule& m) { return cwhere(m).Conditions.size(); }},
      {"operand's values",
       [where](EntityModule& m) { where(m).Conditions.at(0).Values.push_back("c"); },
       [cwhere](const EntityModule& m) { return cwhere(m).Conditions.at(0).Values.size(); }},
      {"third-level condition's values",
       [where](EntityModule& m) {
         where(m).Conditions.at(1).Conditions.at(0).Values.push_back("x");
       },
       [cwhere](const EntityModule& m) {
         // Starts at 0, since Eq fills Value and not Values; pushing x makes it 1 in the changed
         // module only.
         return cwhere(m).Conditions.at(1).Conditions.at(0).Values.size();
       }},
      {"third-level operands",
       [where](EntityModule& m) { where(m).Conditions.at(1).Conditions.push_back(Eq("a", "b")); },
       [cwhere](const EntityModule& m) { return cwhere(m).Conditions.at(1).Conditions.size(); }},
      {"condition tree", [](EntityModule& m) { m.Queries.at("list").Where.reset(); },
       [](const EntityModule& m) {
         // Whether the tree is present is turned into 1 or 0 to fit the count that read returns.
         // Resetting the optional moves it from 1 to 0.
         return static_cast<std::size_t>(m.Queries.at("list").Where.has_value());
       }},
      {"queries", [](EntityModule& m) { m.Queries.erase("count"); },
       [](const EntityModule& m) { return m.Queries.size(); }},
      {"child's relation list",
       [](EntityModule& m) { m.Children.at("items").RelationList.at("list").push_back("buyer"); },
       [](const EntityModule& m) { return m.Children.at("items").RelationList.at("list").size(); }},
      {"grandchild's property list",
       [](EntityModule& m) {
         // Two look-ups in Children lead to the grandchild. A clone that copied only the first
         // level deeply would lose the name amount from its source here.
         m.Children.at("items").Children.at("lines").PropertyList.at("persist").clear();
       },
       [](const EntityModule& m) {
         return m.Children.at("items").Children.at("lines").PropertyList.at("persist").size();
       }},
      {"child's children", [](EntityModule& m) { m.Children.at("items").Children.clear(); },
       [](const EntityModule& m) { return m.Children.at("items").Children.size(); }},
      {"children", [](EntityModule& m) { m.Children["more"]; },
       [](const EntityModule& m) { return m.Children.size(); }},
  };
}

// Runs every change in both directions, each time on newly built modules, so that no change can
// hide or cause the effect of another.
TEST(EntityModule, CloneIsIndependentAtEveryLevel) {
  for (const Change& c : Changes()) {
    SCOPED_TRACE(c.what);
    // A change to the copy never reaches the source ...
    const EntityModule source = FullModule();
    const std::size_t before = c.read(source);
    EntityModule copy = source.Clone();
    // The copy must first equal the source in this reading. Without this check, a clone that
    // dropped the container's entries could differ from before for the wrong reason and still
    // satisfy the comparison after the change.
    ASSERT_EQ(c.read(copy), before);
    c.apply(copy);
    EXPECT_NE(c.read(copy), before) << "the change must show in the copy";
    EXPECT_EQ(c.read(source), before);
    // ... and a change to the source never reaches an earlier copy.
    EntityModule changed = FullModule();
    // The copy is taken before the source changes. Its reading has to stay at the old count, for
    // example two root operands after the source has dropped to one.
    const EntityModule earlier = changed.Clone();
    c.apply(changed);
    EXPECT_EQ(c.read(earlier), before);
  }
}

// Complements the independence test: it checks that the contents arrive in the copy, and that
// property groups are the one thing expected to be the same object in both modules.
TEST(EntityModule, CloneCopiesScalarsAndSharesGroups) {
  const EntityModule source = FullModule();
  const EntityModule copy = source.Clone();
  EXPECT_EQ(copy.Type, "crud");
  EXPECT_EQ(copy.OwnerRelation, "owner");
  EXPECT_EQ(copy.Value("contact").first.Value, "a@example.com");
  // Compares addresses and not contents. The groups are held as pointers to const, so neither
  // module can change a group through them, and sharing does not break the independence tested
  // above.
  EXPECT_EQ(copy.PropertyList.at("list").at(0).Group.get(),
            source.PropertyList.at("list").at(0).Group.get());
  // The query must still exist in the copy, as at() would throw otherwise, while its condition
  // stays absent and is not replaced by an empty one.
  EXPECT_FALSE(copy.Queries.at("count").Where.has_value());
  EXPECT_EQ(copy.Modules.at("exports").at("cli").Type, "crud_cli");
  EXPECT_EQ(copy.Children.at("items").Children.at("lines").Entity, "order_line");

  // A module with only a type has nothing to copy. Its clone must come out with empty containers
  // and no entries made along the way.
  const EntityModule empty = EntityModule{.Type = "crud"}.Clone();
  EXPECT_TRUE(empty.Children.empty());
  EXPECT_TRUE(empty.Queries.empty());
  EXPECT_TRUE(empty.Modules.empty());
}

// Extending a structure carries its modules over, and the result must own them: edits to the
// derived structure may not reach the one it came from.
TEST(EntityModule, DerivedStructureOwnsItsModules) {
  Structure source = NewStructure("order", std::vector{Prop("title", BuiltinType::kNiceName)});
  source.Modules["crud"] = FullModule();
  // The derived structure keeps the name order and is given one property of its own. No modules
  // are passed, so the crud module found below can only come from source.
  Structure derived = source.NewExtended("order", std::vector{Prop("name", BuiltinType::kNiceName)}, {});
  ASSERT_TRUE(derived.Modules.contains("crud"));
  // Three edits at three depths: a property list, a condition tree and the module map itself. The
  // source must afterwards still show 1 module, 1 listed property and 2 root operands.
  derived.Modules.at("crud").PropertyList.at("list").clear();
  derived.Modules.at("crud").Queries.at("list").Where->Conditions.clear();
  derived.Modules["my_crud"];
  EXPECT_EQ(source.Modules.size(), 1u);
  EXPECT_EQ(source.Modules.at("crud").PropertyList.at("list").size(), 1u);
  EXPECT_EQ(source.Modules.at("crud").Queries.at("list").Where->Conditions.size(), 2u);
}

using ::vorn::gotemplate::testing::Render;

// Templates reach the members by the names used in the C++ structs, and type names print in Go's
// form with the package in front. Where prints as a pointer type although it is an optional here,
// and as <nil> when absent.
TEST(EntityModuleTemplate, ReadsModulesByTheirGoNames) {
  const EntityModule m = FullModule();
  const struct {
    std::string text, want;
  } cases[] = {
      {R"({{printf "%T" .}})", "gentypes.EntityModule"},
      {"{{.Type}} {{.OwnerRelation}}", "crud owner"},
      {"{{range $k, $v := .PropertyList}}{{$k}}:{{range $v}}{{.Name.SnakeCase}}"
       " {{.Group.Label}}{{end}}{{end}}",
       "list:title Meta"},
      {R"({{(index (index .RelationMap "card") "author").To.Name.SnakeCase}})", "user"},
      {R"({{with index .Property "contact"}}{{.Value}} {{.Type.Name.SnakeCase}}{{end}})",
       "a@example.com email"},
      {R"({{printf "%T" (index .Queries "list").Where}})", "*gentypes.EntityModuleQueryCondition"},
      {R"({{(index .Queries "count").Where}})", "<nil>"},
      {R"({{with (index .Queries "list").Where}}{{.Operator}}{{range .Conditions}})"
       R"( {{.Operator}}{{.Values}}{{range .Conditions}}{{.Field}}={{.Value}};{{end}}{{end}}{{end}})",
       "and in[a b] or[]state=open;state=held;"},
      {R"({{(index (index .Modules "exports") "cli").Type}})", "crud_cli"},
      {R"({{with index .Children "items"}}{{.Entity}} {{index .RelationList "list"}})"
       R"( {{(index .Children "lines").Relation}}{{end}})",
       "order_item [owner] item"},
      {"{{.Clone.Type}} {{len .Clone.Children}}", "crud 1"},
  };
  // The condition row shows the nesting: the root prints and, its first operand prints in[a b]
  // with no operands below it, and the second prints or[] because its Values are empty, followed
  // by state=open;state=held; from its two leaves.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<std::string> got = Render(c.text, gotemplate::Value::Borrow(m));
    // The assertion has to come before the dereference below, because a failed rendering holds no
    // text.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
  // Value has a second result that is not an error, so templates cannot call it.
  EXPECT_THAT(Render(R"({{.Value "contact"}})", gotemplate::Value::Borrow(m)),
              ErrorContains("Value"));
}

// Reads the definition side of modules, and the module map of a structure, through templates. Map
// keys are visited in sorted order, so limit comes before title and audit before crud, whatever
// the order of insertion.
TEST(EntityModuleTemplate, ReadsDefinitionsAndEmbeddedFlags) {
  EntityModuleDef def{.OwnerRelationRequired = true};
  // Required lies in the embedded EntityModuleVarFlags. Templates can read it directly as
  // .Required or through the embedded struct, which prints as {true}. HasDefault is not set here
  // and reads as false.
  def.PropertyVars["title"] = {.Type = Builtin(BuiltinType::kNiceName),
                               .EntityModuleVarFlags = {.Required = true}};
  def.PropertyVars["limit"] = {.Type = Builtin(BuiltinType::kShortText), .HasDefault = true};
  def.PropertyMap["card"].Field["heading"] = {.Required = true, .DefaultPropertyName = "title"};
  def.Modules["exports"] = {.Types = {"crud_cli"}, .Required = true};
  def.Queries["list"] = {.Required = true};
  Structure s = NewStructure("order");
  s.Modules["crud"] = FullModule();
  // Added after crud but expected first in the output, which makes the sorted visit of the map
  // visible.
  s.Modules["audit"] = EntityModule{.Type = "audit"};
  const struct {
    std::string text, want;
    // Each row brings its own data, as most rows read the definition and the last one reads the
    // structure.
    gotemplate::Value data;
  } cases[] = {
      {R"({{printf "%T" .}})", "gentypes.EntityModuleDef", gotemplate::Value::Borrow(def)},
      {"{{range $k, $v := .PropertyVars}}{{$k}}:{{$v.Required}},{{$v.HasDefault}} {{end}}",
       "limit:false,true title:true,false ", gotemplate::Value::Borrow(def)},
      {R"({{(index .PropertyVars "title").EntityModuleVarFlags}})", "{true}",
       gotemplate::Value::Borrow(def)},
      {R"({{with index (index .PropertyMap "card").Field "heading"}})"
       R"({{.Required}} {{.DefaultPropertyName}}{{end}})",
       "true title", gotemplate::Value::Borrow(def)},
      {R"({{(index .Modules "exports").Types}} {{(index .Queries "list").Required}} )"
       "{{.OwnerRelationRequired}} {{.ChildrenAllowed}}",
       "[crud_cli] true true false", gotemplate::Value::Borrow(def)},
      {"{{range $k, $v := .Modules}}{{$k}}={{$v.Type}} {{end}}", "audit=audit crud=crud ",
       gotemplate::Value::Borrow(s)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<std::string> got = Render(c.text, c.data);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace vorn::gentypes
