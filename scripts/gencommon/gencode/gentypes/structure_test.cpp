/*
 * Checks how a structure is built, derived and queried, using a small user and content pair that
 * most tests create afresh. Names are compared by inner name, so different spellings of one name
 * collide, and properties and relations share one key set. Failures arrive in two ways: some calls
 * raise a Panic, whose text the Raised helper returns, while others return a Status. Many tests
 * also look at the structure after a failure, because a refused change must leave it as it was.
 * Grouping, list order, checkbox persistence and role permissions are covered towards the end.
 */
#include "scripts/gencommon/gencode/gentypes/structure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

Property Prop(std::string_view name, BuiltinType type, PropertyFlags flags = {},
              std::shared_ptr<const PropertyGroup> group = nullptr) {
  return Property{.Name = gencomm::NameFromUnderscore(name),
                  .Type = Builtin(type),
                  .Flags = flags,
                  .Group = std::move(group)};
}

// Copies the target into a new shared structure, so changes made to it afterwards do not reach the
// relation.
Relation Rel(std::string_view name, const Structure& to) {
  return Relation{.Name = gencomm::NameFromUnderscore(name),
                  .To = std::make_shared<const Structure>(to)};
}

// The message `f` raises, or "" when it raises nothing.
std::string Raised(const std::function<void()>& f) {
  // Catches Panic alone; another exception type would escape and fail the test. As "" stands for
  // no raise, a Panic with an empty message could not be told apart from success.
  try {
    f();
    return "";
  } catch (const Panic& p) {
    return p.message();
  }
}

// Keeps the order and the repeats of the input, so that tests can compare both.
std::vector<std::string> SnakeNames(const std::vector<Property>& properties) {
  std::vector<std::string> names;
  for (const auto& p : properties) names.push_back(p.Name.SnakeCase);
  return names;
}

// A user entity with an email and a user name, and a content entity owned by a user.
struct Entities {
  // Declared before content, whose initialiser copies it into the owner relation.
  Structure user = NewStructure(
      "user", std::vector{Prop("id", BuiltinType::kID), Prop("email", BuiltinType::kEmail),
                          Prop("user_name", BuiltinType::kUsername)});
  Structure content = [this] {
    Structure s = NewStructure(
        "content", std::vector{Prop("id", BuiltinType::kID), Prop("title", BuiltinType::kWebTitle),
                               Prop("created_at", BuiltinType::kCreatedAt)});
    s.AddRelation(Rel("owner", user));
    return s;
  }();
};

// The cases share one Entities, so a refused addition that left something behind would upset later
// cases and the final counts. A clash within one kind names the structure, while a clash between a
// property and a relation is reported by the shared key set as a duplicate value. "Created-At"
// clashes with created_at because both have the inner name createdat; the message shows the camel
// form.
TEST(Structure, TakenNamesRaise) {
  Entities e;
  const struct {
    std::string name;
    std::function<void()> f;
    std::string want;
  } cases[] = {
      {"property twice", [&] { e.content.AddProperty(Prop("title", BuiltinType::kShortText)); },
       "name title is duplicated for Content structure"},
      {"property by another spelling",
       [&] { e.content.AddProperty(Prop("Created-At", BuiltinType::kShortText)); },
       "name createdAt is duplicated for Content structure"},
      {"relation twice", [&] { e.content.AddRelation(Rel("owner", e.user)); },
       "name owner of relation is duplicated for Content structure"},
      {"property named like a relation",
       [&] { e.content.AddProperty(Prop("owner", BuiltinType::kShortText)); },
       R"(duplicate value detected: "owner")"},
      {"relation named like a property", [&] { e.content.AddRelation(Rel("title", e.user)); },
       R"(duplicate value detected: "title")"},
      {"bad structure name", [] { NewStructure("1st"); },
       "name first char must be a letter for name '1st'"},
      {"repeat among the initial properties",
       [] {
         // The initial properties pass the same duplicate check as AddProperty, so the second x
         // raises during construction.
         NewStructure("a",
                      std::vector{Prop("x", BuiltinType::kBool), Prop("x", BuiltinType::kBool)});
       },
       "name x is duplicated for A structure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Raised(c.f), c.want);
  }
  // Three properties and one relation make four keys, the same as before the refused additions.
  EXPECT_THAT(e.content.Keys.Values(), ElementsAre("createdat", "id", "owner", "title"));
  EXPECT_EQ(e.content.Properties.size(), 3u);
  EXPECT_EQ(e.content.Relations.size(), 1u);
}

// The order of the checks shows in the messages. {"email"} fails on the number of fields although
// Content has no email, and {"title", "title", "nope"} reports the repeat before it gets to the
// missing field. Messages quote a field as the caller spelled it.
TEST(Structure, AddUniqueConstraint) {
  const struct {
    std::string name;
    std::vector<std::string> fields;
    std::string error;  // "" for success
    std::vector<std::string> snake;
    std::vector<bool> is_relation;
  } cases[] = {
      {"one field", {"email"}, "unique constraint on Content must contain at least two fields"},
      {"none", {}, "unique constraint on Content must contain at least two fields"},
      {"same field twice", {"title", "Title"}, R"(unique constraint field "Title" is duplicated)"},
      {"duplicate before a missing one",
       {"title", "title", "nope"},
       R"(unique constraint field "title" is duplicated)"},
      {"missing field",
       {"title", "Nope"},
       R"(unique constraint field "Nope" does not exist on Content)"},
      {"property and relation", {"title", "owner"}, "", {"title", "owner"}, {false, true}},
      {"name as written", {"CreatedAt", "owner"}, "", {"createdat", "owner"}, {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each case, so that the count of stored constraints starts from zero.
    Entities e;
    const Status got = e.content.AddUniqueConstraint(c.fields);
    if (!c.error.empty()) {
      EXPECT_THAT(got, ErrorIs(c.error));
      // A refused constraint must not be stored, not even in part.
      EXPECT_THAT(e.content.UniqueConstraints, IsEmpty());
      continue;
    }
    ASSERT_THAT(got, IsOk());
    ASSERT_EQ(e.content.UniqueConstraints.size(), 1u);
    std::vector<std::string> snake;
    std::vector<bool> is_relation;
    // A stored field takes its name from the caller's text, not from the property it matched:
    // "CreatedAt" is found through createdat and keeps the snake form createdat, not created_at.
    // IsRelation records which of the two maps held the name.
    for (const auto& f : e.content.UniqueConstraints[0].Fields) {
      snake.push_back(f.Name.SnakeCase);
      is_relation.push_back(f.IsRelation);
    }
    EXPECT_EQ(snake, c.snake);
    EXPECT_EQ(is_relation, c.is_relation);
  }
}

TEST(Structure, UniqueConstraintOnUser) {
  Entities e;
  // The two spellings share the inner name email, so they count as one field.
  EXPECT_THAT(e.user.AddUniqueConstraint(std::vector<std::string>{"email", "Email"}),
              ErrorIs(R"(unique constraint field "Email" is duplicated)"));
  // "UserName" finds user_name because both reduce to username. The stored snake name again
  // follows the text given.
  ASSERT_THAT(e.user.AddUniqueConstraint(std::vector<std::string>{"UserName", "email"}), IsOk());
  EXPECT_EQ(e.user.UniqueConstraints.at(0).Fields.at(0).Name.SnakeCase, "username");
  // A malformed name raises a Panic instead of coming back as a Status, so the result is discarded
  // and the raised message is checked.
  EXPECT_EQ(Raised([&] {
              (void)e.user.AddUniqueConstraint(std::vector<std::string>{"email", "_x"});
            }),
            "name first char must be a letter for name '_x'");
  // Neither the returned error nor the raise added a constraint; the successful call accounts for
  // the one that is there.
  EXPECT_EQ(e.user.UniqueConstraints.size(), 1u);
}

// A match needs the same set of fields in any order. Two of the three fields are not enough, and a
// field with the right name but the wrong IsRelation value does not match. createdAt still matches
// created_at, so spelling does not matter here.
TEST(Structure, HasUniqueConstraint) {
  Entities e;
  ASSERT_THAT(
      e.content.AddUniqueConstraint(std::vector<std::string>{"title", "created_at", "owner"}),
      IsOk());
  auto field = [](std::string_view name, bool is_relation) {
    return UniqueConstraintField{gencomm::NameFromUnderscore(name), is_relation};
  };
  const struct {
    std::string name;
    std::vector<UniqueConstraintField> fields;
    bool want;
  } cases[] = {
      {"as added", {field("title", false), field("created_at", false), field("owner", true)}, true},
      {"reversed", {field("owner", true), field("createdAt", false), field("title", false)}, true},
      {"one fewer", {field("title", false), field("owner", true)}, false},
      {"property given as relation",
       {field("title", true), field("created_at", false), field("owner", true)},
       false},
      {"none", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e.content.HasUniqueConstraint(c.fields), c.want);
  }
}

// Unlike the constraint lookup, SetLabel does not normalise its argument: "created_at" is refused
// although it is the property's snake name, and "createdat" is accepted.
TEST(Structure, LabelIsSetByExactInnerName) {
  Entities e;
  EXPECT_EQ(Raised([&] { e.content.LabelProperty(); }), "Label is not defined for entity content");
  ASSERT_THAT(e.content.SetLabel("title"), IsOk());
  EXPECT_EQ(e.content.LabelProperty().Name.SnakeCase, "title");
  EXPECT_THAT(e.content.SetLabel("created_at"),
              ErrorIs(R"(label field "created_at" not found in content structure)"));
  // The refused call left the earlier label in place.
  EXPECT_EQ(e.content.Label, "title");
  ASSERT_THAT(e.content.SetLabel("createdat"), IsOk());
  EXPECT_EQ(e.content.LabelProperty().Name.SnakeCase, "created_at");
  // A relation key is accepted as a label too. LabelProperty then finds no property under it and
  // returns an empty one, with a default name and a null group, instead of raising.
  ASSERT_THAT(e.content.SetLabel("owner"), IsOk());
  const Property of_relation = e.content.LabelProperty();
  EXPECT_EQ(of_relation.Name, gencomm::Name{});
  EXPECT_EQ(of_relation.Group, nullptr);
  ASSERT_THAT(e.content.SetLabel(""), IsOk());
  EXPECT_EQ(e.content.Label, "");
}

// Compares the three ways to derive a structure when names clash. With title already held as
// web_title, overwriting gives short_text, completing keeps web_title and extending raises. For a
// name repeated within the additions, overwriting keeps the last and completing the first.
// Replacement works within one kind: a property named like an existing relation raises even when
// overwriting.
TEST(Structure, Derivations) {
  Entities e;
  // Holds title as a relation and not as a property, which is what the clashes between kinds need.
  Structure titled = NewStructure("page", std::vector{Prop("id", BuiltinType::kID)});
  titled.AddRelation(Rel("title", e.user));
  const std::vector<Property> new_title = {Prop("title", BuiltinType::kShortText)};
  // The repeats differ in type, so the type of body afterwards tells which one was kept.
  const std::vector<Property> body_twice = {Prop("body", BuiltinType::kShortText),
                                            Prop("body", BuiltinType::kBlockContent)};
  const std::vector<Relation> owner = {Rel("owner", e.user)};
  const std::vector<Relation> no_relations;
  const struct {
    std::string name;
    std::function<Structure()> derive;
    std::string raised;
    std::string title_type;  // the snake type name of "title" afterwards
    std::string body_type;   // "" when there is no "body"
  } cases[] = {
      {"overwrite replaces",
       [&] { return e.content.NewOverwrited("post", new_title, no_relations); }, "", "short_text",
       ""},
      {"complete keeps", [&] { return e.content.NewCompleted("post", new_title, no_relations); },
       "", "web_title", ""},
      {"extend refuses a held property",
       [&] { return e.content.NewExtended("post", new_title, no_relations); },
       "property title is duplicated in extension of Content structure"},
      {"extend refuses a held relation", [&] { return e.content.NewExtended("post", {}, owner); },
       "relation owner is duplicated in extension of Content structure"},
      {"extend refuses a property named like a relation",
       [&] { return titled.NewExtended("post", new_title, no_relations); },
       R"(duplicate value detected: "title")"},
      {"overwrite refuses a property named like a relation",
       [&] { return titled.NewOverwrited("post", new_title, no_relations); },
       R"(duplicate value detected: "title")"},
      {"overwrite keeps the last repeat",
       [&] { return e.content.NewOverwrited("post", body_twice, no_relations); }, "", "web_title",
       "block_content"},
      {"complete keeps the first repeat",
       [&] { return e.content.NewCompleted("post", body_twice, no_relations); }, "", "web_title",
       "short_text"},
      {"extend refuses a repeat",
       [&] { return e.content.NewExtended("post", body_twice, no_relations); },
       "property body is duplicated in extension of Content structure"},
      {"bad name", [&] { return e.content.NewExtended("9", {}, {}); },
       "name first char must be a letter for name '9'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts empty and is assigned inside the lambda; when derive raises it stays empty, which is
    // why the checks below are skipped for those cases.
    Structure got;
    EXPECT_EQ(Raised([&] { got = c.derive(); }), c.raised);
    if (!c.raised.empty()) continue;
    EXPECT_EQ(got.Name.PascalCase, "Post");
    EXPECT_EQ(got.Properties.at("title").Type.Name.SnakeCase, c.title_type);
    if (c.body_type.empty()) {
      // The owner relation is in the expected keys because a derived structure also takes over the
      // relations of its source.
      EXPECT_THAT(got.Keys.Values(), ElementsAre("createdat", "id", "owner", "title"));
    } else {
      EXPECT_EQ(got.Properties.at("body").Type.Name.SnakeCase, c.body_type);
      EXPECT_THAT(got.Keys.Values(), ElementsAre("body", "createdat", "id", "owner", "title"));
    }
  }
}

// Guards against a derived structure sharing its maps or key set with its source. Each way of
// deriving is followed by changes to the result, after which the source must look as it did.
TEST(Structure, DerivedThenChangedLeavesItsSourceUntouched) {
  using Derive = Structure (Structure::*)(std::string_view, std::span<const Property>,
                                          std::span<const Relation>) const;
  const struct {
    std::string name;
    Derive derive;
  } cases[] = {{"overwrite", &Structure::NewOverwrited},
               {"extend", &Structure::NewExtended},
               {"complete", &Structure::NewCompleted}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entities e;
    ASSERT_THAT(e.content.AddUniqueConstraint(std::vector<std::string>{"title", "owner"}), IsOk());
    ASSERT_THAT(e.content.SetLabel("title"), IsOk());
    // A copy taken before deriving, used as the reference for the key set.
    const Structure before = e.content;
    Structure derived =
        (e.content.*c.derive)("post", std::vector{Prop("slug", BuiltinType::kWebSlug)},
                              std::vector{Rel("editor", e.user)});
    derived.AddProperty(Prop("extra", BuiltinType::kBool));
    ASSERT_THAT(derived.AddUniqueConstraint(std::vector<std::string>{"slug", "extra"}), IsOk());
    ASSERT_THAT(derived.SetLabel("slug"), IsOk());
    // The source brings four keys, slug and editor are added while deriving, and extra comes
    // afterwards, which makes seven.
    EXPECT_EQ(derived.Keys.Values().size(), 7u);
    EXPECT_EQ(e.content.Keys, before.Keys);
    EXPECT_THAT(e.content.Keys.Values(), ElementsAre("createdat", "id", "owner", "title"));
    EXPECT_EQ(e.content.Properties.size(), 3u);
    EXPECT_EQ(e.content.Relations.size(), 1u);
    EXPECT_EQ(e.content.UniqueConstraints.size(), 1u);
    EXPECT_EQ(e.content.Label, "title");
    EXPECT_EQ(e.content.Name.PascalCase, "Content");
  }
}

// The owner relation was built from a copy of user, so the language added here does not show in
// its target, which still has three properties.
TEST(Structure, RelationKeepsItsTargetAsItStood) {
  Entities e;
  e.user.AddProperty(Prop("language", BuiltinType::kLanguage));
  const Structure& target = *e.content.Relations.at("owner").To;
  EXPECT_FALSE(target.Properties.contains("language"));
  EXPECT_EQ(target.Properties.size(), 3u);
}

// Grouping returns a list of groups, and a group with no entries keeps its place. The simple form
// puts id in the first group and the rest, sorted by name, in the second, so callers can rely on
// two groups even for an empty map.
TEST(GroupAndOrder, GroupsAndSorts) {
  const PropertyMap three =
      NewStructure("x", std::vector{Prop("b", BuiltinType::kBool), Prop("id", BuiltinType::kID),
                                    Prop("a", BuiltinType::kBool)})
          .Properties;
  const PropertyMap no_id =
      NewStructure("x", std::vector{Prop("b", BuiltinType::kBool), Prop("a", BuiltinType::kBool)})
          .Properties;
  auto names = [](const std::vector<std::vector<Property>>& groups) {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : groups) out.push_back(SnakeNames(g));
    return out;
  };
  using Groups = std::vector<std::vector<std::string>>;
  EXPECT_EQ(names(SimpleGroups(three)), (Groups{{"id"}, {"a", "b"}}));
  EXPECT_EQ(names(SimpleGroups(no_id)), (Groups{{}, {"a", "b"}}));
  EXPECT_EQ(names(SimpleGroups({})), (Groups{{}, {}}));
  // A key that is not in the map is skipped and a repeated key is repeated in the result. The
  // empty second list still yields an empty group.
  const std::vector<std::string> key_groups[] = {{"b", "missing", "b"}, {}};
  // Orders the leftover properties, which form one extra group at the end: b was named above, so a
  // and id remain.
  const auto by_name = [](const Property& a, const Property& b) {
    return a.Name.InnerName < b.Name.InnerName;
  };
  EXPECT_EQ(names(GroupAndOrder(three, key_groups, by_name)),
            (Groups{{"b", "b"}, {}, {"a", "id"}}));
  Entities e;
  const auto relation_groups = SimpleRelationGroups(e.content.Relations);
  ASSERT_EQ(relation_groups.size(), 2u);
  // The relations include no id, so the first group is empty and owner falls into the second.
  EXPECT_THAT(relation_groups[0], IsEmpty());
  ASSERT_EQ(relation_groups[1].size(), 1u);
  EXPECT_EQ(relation_groups[1][0].Name.SnakeCase, "owner");
}

// Listed properties come with id first and then by name, whatever the order of declaration. The
// types are gathered from unlisted properties as well, each once and sorted by name, so the two
// short_text properties give one entry.
TEST(Structure, ListedPropertiesAndTypes) {
  const PropertyFlags listed{.List = true};
  const Structure s =
      NewStructure("item", std::vector{Prop("zeta", BuiltinType::kShortText, listed),
                                       Prop("id", BuiltinType::kID, listed),
                                       Prop("alpha", BuiltinType::kShortText, listed),
                                       Prop("hidden", BuiltinType::kBool),
                                       Prop("nice", BuiltinType::kNiceName)});
  EXPECT_THAT(SnakeNames(s.ListProperties()), ElementsAre("id", "alpha", "zeta"));
  std::vector<std::string> types;
  for (const auto& t : s.UniquePropertyTypes()) types.push_back(t.Name.SnakeCase);
  EXPECT_THAT(types, ElementsAre("bool", "id", "nice_name", "short_text"));
  // The argument is matched against property names; short_text is the type of two properties here
  // but the name of none.
  EXPECT_TRUE(s.HasType("zeta"));
  EXPECT_FALSE(s.HasType("short_text"));
  EXPECT_THAT(NewStructure("empty").ListProperties(), IsEmpty());
}

// Saving part of a grouped form also needs the group's checkbox. Given properties keep their order
// with later repeats dropped, and missing checkboxes are appended in order of the group's inner
// name: with billing_code given before address_street, address_checkbox still precedes
// billing_checkbox.
TEST(PersistProperties, AddsTheCheckboxesOfGivenGroups) {
  const auto address = std::make_shared<const PropertyGroup>(
      PropertyGroup{.Name = gencomm::NameFromUnderscore("address"), .Checkbox = "Has address"});
  const auto billing = std::make_shared<const PropertyGroup>(
      PropertyGroup{.Name = gencomm::NameFromUnderscore("billing"), .Checkbox = "Bill"});
  // Has no checkbox label, so plain_checkbox is not added even though the structure has a property
  // of that name.
  const auto plain = std::make_shared<const PropertyGroup>(
      PropertyGroup{.Name = gencomm::NameFromUnderscore("plain")});
  const Structure s = NewStructure(
      "customer",
      std::vector{Prop("name", BuiltinType::kPersonName),
                  Prop("address_street", BuiltinType::kShortText, {}, address),
                  Prop("address_checkbox", BuiltinType::kBool, {.Required = true}, address),
                  Prop("billing_code", BuiltinType::kShortText, {}, billing),
                  Prop("billing_checkbox", BuiltinType::kBool, {.Required = true}, billing),
                  Prop("plain_note", BuiltinType::kShortText, {}, plain),
                  Prop("plain_checkbox", BuiltinType::kBool, {}, plain)});
  // Looks up by inner name, so address_street is asked for as addressstreet.
  auto p = [&](std::string_view key) { return s.Properties.at(std::string(key)); };
  const struct {
    std::string name;
    std::vector<Property> given;
    std::vector<std::string> want;
  } cases[] = {
      {"repeat dropped, checkbox added",
       {p("addressstreet"), p("name"), p("addressstreet")},
       {"address_street", "name", "address_checkbox"}},
      {"checkbox given stays where given",
       {p("addresscheckbox"), p("addressstreet")},
       {"address_checkbox", "address_street"}},
      {"two groups by inner name",
       {p("billingcode"), p("addressstreet")},
       {"billing_code", "address_street", "address_checkbox", "billing_checkbox"}},
      {"group without checkbox label", {p("plainnote")}, {"plain_note"}},
      {"no groups", {p("name")}, {"name"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SnakeNames(PersistProperties(c.given, s)), c.want);
  }
}

// Being in RW grants reading as well, so the editor reads without being in R. A super role passes
// with both lists empty, while a plain role is refused there.
TEST(NodePermissions, ChecksRolesByInnerName) {
  const Role editor{gencomm::NameFromUnderscore("editor")};
  const Role reader{gencomm::NameFromUnderscore("reader")};
  const Role super{gencomm::NameFromUnderscore("super_admin"), {.Super = true}};
  // Another spelling of editor with the same inner name, which has to be treated as the same role.
  const Role editor_again{gencomm::NameFromUnderscore("Editor")};
  const NodePermissions perms{.R = {reader}, .RW = {editor}};
  const struct {
    std::string name;
    NodePermissions perms;
    Role role;
    bool read, write;
  } cases[] = {
      {"only in RW", perms, editor, true, true},
      {"same inner name", perms, editor_again, true, true},
      {"only in R", perms, reader, true, false},
      {"in neither", {.R = {reader}}, editor, false, false},
      {"super with empty lists", {}, super, true, true},
      {"plain with empty lists", {}, reader, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.perms.CanRead(c.role), c.read);
    EXPECT_EQ(c.perms.CanWrite(c.role), c.write);
  }
}

TEST(Structure, IteratorsWalkEveryEntryOnce) {
  Entities e;
  std::vector<std::string> keys;
  // The loop has no step expression because Next both returns the current entry and moves on; call
  // it after HasNext has returned true.
  for (auto it = e.content.PropertyIterator(); it.HasNext();) keys.push_back(it.Next().first);
  EXPECT_THAT(keys, ElementsAre("createdat", "id", "title"));
  auto relations = e.content.RelationIterator();
  ASSERT_TRUE(relations.HasNext());
  EXPECT_EQ(relations.Next().second.To->Name.PascalCase, "User");
  EXPECT_FALSE(relations.HasNext());
}

}  // namespace
}  // namespace vorn::gentypes
