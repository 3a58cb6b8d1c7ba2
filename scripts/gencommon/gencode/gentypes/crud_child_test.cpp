/*
 * Checks the look-up of an entity's module, the resolution of declared children into a tree, the
 * PascalCase form of an alias and the reading of the tree from templates. The resolution cases
 * start from Fixture, whose Top gives the order entity a module with the declarations under test,
 * except for two that build a node entity referring to itself and run into the depth bound and the
 * child bound. Small helpers reduce results to lists of names, so one matcher checks content and
 * order together. The code point sweep first builds a Go program and takes its output as the
 * expected values.
 */
#include "scripts/gencommon/gencode/gentypes/crud_child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/gosem/testing/oracle.h"
#include "platform/gosem/utf8.h"
#include "platform/gotemplate/template.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::IsOk;

// `name` is given in snake case. Structure keys its properties by the inner name instead, so the
// property made from "created_at" is looked up as "createdat" below.
Property Prop(std::string_view name, BuiltinType type) {
  return Property{.Name = gencomm::NameFromUnderscore(name), .Type = Builtin(type)};
}

// The target is copied when the call is made, so what is added to `to` afterwards does not show in
// the relation's To. A node that relates to itself therefore points at a copy of the node without
// that relation or any module.
Relation Rel(std::string_view name, const Structure& to) {
  return Relation{.Name = gencomm::NameFromUnderscore(name),
                  .To = std::make_shared<const Structure>(to)};
}

// Keeps the order of `children`, so comparing the result with ElementsAre also proves the sorting
// by Alias.
std::vector<std::string> Aliases(const std::vector<CRUDChild>& children) {
  std::vector<std::string> out;
  for (const CRUDChild& c : children) out.push_back(c.Alias);
  return out;
}

// Returns snake case names in list order, which lets a test see both which fields were kept and
// that the declared order survived.
std::vector<std::string> PropNames(const std::vector<Property>& properties) {
  std::vector<std::string> out;
  for (const Property& p : properties) out.push_back(p.Name.SnakeCase);
  return out;
}

std::vector<std::string> RelNames(const std::vector<Relation>& relations) {
  std::vector<std::string> out;
  for (const Relation& r : relations) out.push_back(r.Name.SnakeCase);
  return out;
}

// Leaves the field lists and children of the declaration empty, which makes the resolution fall
// back on the child entity's own CRUD module. Tests that want to override the module fill these
// members in afterwards.
EntityCRUDChild Decl(std::string_view entity, std::string_view relation) {
  return EntityCRUDChild{.Entity = std::string(entity), .Relation = std::string(relation)};
}

// An order with items (each with a product) and notes; the item entity has a
// CRUD module of its own whose lists and children a declaration falls back on.
struct Fixture {
  // Members are initialised in the order of their declaration, and the initialisers of item and
  // note read `order` and `product` through `this`. These two must therefore stay above them.
  Structure product = NewStructure(
      "product", std::vector{Prop("id", BuiltinType::kID), Prop("sku", BuiltinType::kSku)});
  Structure order = NewStructure("order", std::vector{Prop("id", BuiltinType::kID),
                                                      Prop("number", BuiltinType::kOrderNumber)});
  Structure item = [this] {
    Structure s = NewStructure(
        "order_item", std::vector{Prop("id", BuiltinType::kID), Prop("qty", BuiltinType::kQuantity),
                                  Prop("created_at", BuiltinType::kCreatedAt)});
    // Both relations have to be added before the module is built: it copies them out of
    // s.Relations with at(), which throws for a missing key.
    s.AddRelation(Rel("order", order));
    s.AddRelation(Rel("product", product));
    s.Modules["crud"] = EntityModule{
        .Type = "crud",
        .PropertyList = {{"list", {s.Properties.at("qty")}},
                         {"persist", {s.Properties.at("qty"), s.Properties.at("createdat")}}},
        .RelationList = {{"list", {s.Relations.at("product")}},
                         {"persist", {s.Relations.at("product")}}},
        .Children = {{"parts", Decl("product", "nothing")}},
    };
    return s;
  }();
  Structure note = [this] {
    Structure s = NewStructure(
        "note", std::vector{Prop("id", BuiltinType::kID), Prop("text", BuiltinType::kShortText)});
    s.AddRelation(Rel("order", order));
    return s;
  }();

  // `order` with a CRUD module declaring `children`.
  Structure Top(TextMap<EntityCRUDChild> children) const {
    // Works on a copy, so `order` itself stays without a module. All() lists that plain order,
    // which means the declarations can only come from the `top` argument and not from the entity
    // list.
    Structure s = order;
    s.Modules["crud"] = EntityModule{.Type = "crud", .Children = std::move(children)};
    return s;
  }
  std::vector<Structure> All() const { return {product, order, item, note}; }
};

TEST(ModuleForType, PrefersTheKeyThenTheFirstKeyOfTheType) {
  // OwnerRelation only serves as a marker here: it tells which of the stored modules came back.
  Structure s = NewStructure("thing", std::vector{Prop("id", BuiltinType::kID)});
  s.Modules["a"] = EntityModule{.Type = "crud", .OwnerRelation = "a"};
  s.Modules["b"] = EntityModule{.Type = "crud", .OwnerRelation = "b"};
  {
    const auto [module, found] = ModuleForType(s, "crud");
    EXPECT_TRUE(found);
    EXPECT_EQ(module.OwnerRelation, "a");
  }
  // A module whose key matches wins although its own Type is "other" and two modules of type
  // "crud" are still stored under "a" and "b".
  s.Modules["crud"] = EntityModule{.Type = "other", .OwnerRelation = "keyed"};
  {
    const auto [module, found] = ModuleForType(s, "crud");
    EXPECT_TRUE(found);
    EXPECT_EQ(module.OwnerRelation, "keyed");
    EXPECT_EQ(module.Type, "other");
  }
  // Neither a key nor a Type matches, so the module handed back must be a default one and the flag
  // is the only sign of failure.
  const auto [module, found] = ModuleForType(s, "dashboard");
  EXPECT_FALSE(found);
  EXPECT_EQ(module.Type, "");
  EXPECT_EQ(module.OwnerRelation, "");
}

// A module keeps copies of the fields it was made with; the look-up hands back
// the entity's current definitions after a later overwrite, in lists and maps,
// and leaves the stored module.
TEST(ModuleForType, ReturnsFieldsAsALaterOverwriteLeftThem) {
  const Structure user = NewStructure("user", std::vector{Prop("id", BuiltinType::kID)});
  Structure s = NewStructure(
      "post", std::vector{Prop("id", BuiltinType::kID), Prop("title", BuiltinType::kShortText),
                          Prop("gone", BuiltinType::kShortText)});
  s.AddRelation(Rel("author", user));
  // Copies taken before the overwrite. The module below is filled with them and so carries the old
  // definitions, which the look-up has to replace.
  const Property title = s.Properties.at("title");
  const Property gone = s.Properties.at("gone");
  const Relation author = s.Relations.at("author");
  s.Modules["crud"] = EntityModule{
      .Type = "crud",
      .PropertyList = {{"list", {title, gone}}, {"persist", {title}}},
      .RelationList = {{"list", {author}}},
      .PropertyMap = {{"label", {{"value", title}}}},
      .RelationMap = {{"owner", {{"rel", author}}}},
  };
  // Changes both the type and a flag, so the checks below can tell a fully replaced property from
  // one that was only partly updated.
  Property new_title = Prop("title", BuiltinType::kWebTitle);
  new_title.Flags.Required = true;
  Relation new_author = Rel("author", user);
  new_author.Flags.Required = true;
  Structure changed = s.NewOverwrited("post", std::vector{new_title}, std::vector{new_author});
  // The module still lists "gone" while the structure has lost it, which sets up the case of an
  // entry without a current definition.
  changed.Properties.erase("gone");

  const auto [module, found] = ModuleForType(changed, "crud");
  ASSERT_TRUE(found);
  const auto& list = module.PropertyList.at("list");
  ASSERT_EQ(list.size(), 2u);
  // The title sits in two lists and one map of the module; all three places must show the new type
  // and flag.
  for (const Property* p : {&list[0], &module.PropertyList.at("persist")[0],
                            &module.PropertyMap.at("label").at("value")}) {
    EXPECT_EQ(p->Type.Name.SnakeCase, "web_title");
    EXPECT_TRUE(p->Flags.Required);
  }
  EXPECT_EQ(list[1].Name.SnakeCase,
            "gone");  // no longer held: the module's copy stays
  EXPECT_TRUE(module.RelationList.at("list")[0].Flags.Required);
  EXPECT_TRUE(module.RelationMap.at("owner").at("rel").Flags.Required);

  // Read after the look-up on purpose: had ModuleForType refreshed the fields in place, the stored
  // module would now show web_title and a required author.
  const EntityModule& stored = changed.Modules.at("crud");
  EXPECT_EQ(stored.PropertyList.at("list")[0].Type.Name.SnakeCase, "short_text");
  EXPECT_FALSE(stored.RelationList.at("list")[0].Flags.Required);
}

// Covers two different ways to have no children: an entity without any CRUD module, and one whose
// module declares none.
TEST(ResolveCRUDChildren, EmptyWithoutCRUDModuleOrChildren) {
  const Fixture f;
  EXPECT_THAT(ResolveCRUDChildren(f.All(), f.order), IsEmpty());
  EXPECT_THAT(ResolveCRUDChildren(f.All(), f.Top({})), IsEmpty());
}

TEST(ResolveCRUDChildren, FieldListsAndSkippedDeclarations) {
  const Fixture f;
  EntityCRUDChild declared = Decl("OrderItem", "Order");  // matched by inner name
  // "missing" matches no property and is dropped, while "createdAt" reaches created_at through the
  // inner name. "persist" is present but empty, which counts as declared and blocks the fallback;
  // the absent RelationList does not.
  declared.PropertyList = {{"list", {"qty", "missing", "createdAt"}}, {"persist", {}}};
  declared.Children = {{"x", Decl("note", "order")}};
  const std::vector<CRUDChild> got =
      ResolveCRUDChildren(f.All(), f.Top({{"declared", declared},
                                          {"inherited", Decl("order_item", "order")},
                                          {"bad_relation", Decl("order_item", "owner")},
                                          {"bad_entity", Decl("invoice", "order")},
                                          {"notes", Decl("note", "order")}}));
  // Five declarations go in and three come out: an unknown relation ("owner") or an unknown entity
  // ("invoice") drops just its own declaration and leaves the others alone.
  ASSERT_THAT(Aliases(got), ElementsAre("declared", "inherited", "notes"));

  const CRUDChild& d = got[0];
  EXPECT_EQ(d.Parent.Name.SnakeCase, "order");
  EXPECT_EQ(d.Entity.Name.SnakeCase, "order_item");
  EXPECT_EQ(d.Relation.Name.SnakeCase, "order");
  EXPECT_THAT(PropNames(d.ListProperties), ElementsAre("qty", "created_at"));
  EXPECT_THAT(PropNames(d.PersistProperties), IsEmpty());  // declared empty
  EXPECT_THAT(RelNames(d.ListRelations),
              ElementsAre("product"));  // from the item's module
  EXPECT_THAT(Aliases(d.Children),
              ElementsAre("x"));  // its own, not the module's
  EXPECT_THAT(d.AncestorList(), IsEmpty());

  // This declaration has no lists of its own, so the fields checked here come from the CRUD module
  // that Fixture gives the item.
  const CRUDChild& i = got[1];
  EXPECT_THAT(PropNames(i.ListProperties), ElementsAre("qty"));
  EXPECT_THAT(PropNames(i.PersistProperties), ElementsAre("qty", "created_at"));
  EXPECT_THAT(RelNames(i.PersistRelations), ElementsAre("product"));
  // The module's "parts" names a relation product lacks, so nothing is
  // inherited.
  EXPECT_THAT(i.Children, IsEmpty());

  const CRUDChild& n = got[2];  // no CRUD module: every list empty
  EXPECT_THAT(n.ListProperties, IsEmpty());
  EXPECT_THAT(n.PersistProperties, IsEmpty());
  EXPECT_THAT(n.ListRelations, IsEmpty());
  EXPECT_THAT(n.PersistRelations, IsEmpty());
}

TEST(ResolveCRUDChildren, SortedAtEveryLevelWithAncestorCopies) {
  const Fixture f;
  // Nothing depends on the order written here, since TextMap is a std::map and iterates by key.
  // Three children with three each make 12 in all, far below kMaxCRUDChildren.
  TextMap<EntityCRUDChild> notes = {
      {"c", Decl("note", "order")}, {"a", Decl("note", "order")}, {"b", Decl("note", "order")}};
  EntityCRUDChild middle = Decl("note", "order");
  middle.Children = notes;
  TextMap<EntityCRUDChild> top = {{"c", middle}, {"a", middle}, {"b", middle}};
  const std::vector<CRUDChild> got = ResolveCRUDChildren(f.All(), f.Top(top));
  ASSERT_THAT(Aliases(got), ElementsAre("a", "b", "c"));
  for (const CRUDChild& child : got) {
    SCOPED_TRACE(child.Alias);
    ASSERT_THAT(Aliases(child.Children), ElementsAre("a", "b", "c"));
    for (const CRUDChild& grandchild : child.Children) {
      // The parent is the enclosing child's entity, not the top order.
      EXPECT_EQ(grandchild.Parent.Name.SnakeCase, "note");
      ASSERT_EQ(grandchild.AncestorList().size(), 1u);
      EXPECT_EQ(grandchild.AncestorList()[0].Alias, child.Alias);
      // The chain holds a copy of the enclosing child from before its children were resolved. That
      // child has three children in the tree, but its copy here shows none.
      EXPECT_THAT(grandchild.AncestorList()[0].Children, IsEmpty());
    }
  }
}

// A node entity whose CRUD module declares a child of its own kind: every level
// inherits the declaration again, and only the depth bound ends it.
TEST(ResolveCRUDChildren, SelfInheritingChainStopsAfter41Levels) {
  Structure node = NewStructure("node", std::vector{Prop("id", BuiltinType::kID)});
  node.AddRelation(Rel("parent", node));
  node.Modules["crud"] =
      EntityModule{.Type = "crud", .Children = {{"sub", Decl("node", "parent")}}};
  const std::vector<Structure> all{node};

  // The time limit at the end guards the sharing of ancestor chains: if each ancestor held its
  // chain by value, the work would grow exponentially with the depth and 41 levels would not
  // finish in time.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<CRUDChild> got = ResolveCRUDChildren(all, node);
  int levels = 0;
  const CRUDChild* deepest = nullptr;
  // Follows the only child of each level down to the first empty list. The child at depth n,
  // counted from 0, must have exactly n enclosing children.
  for (const std::vector<CRUDChild>* level = &got; !level->empty();
       level = &level->front().Children) {
    ASSERT_EQ(level->size(), 1u);
    deepest = &level->front();
    EXPECT_EQ(deepest->AncestorList().size(), static_cast<std::size_t>(levels));
    ++levels;
  }
  // The first level has 0 ancestors and the last has 40, the value of kMaxCRUDAncestors, which
  // makes 41 levels.
  EXPECT_EQ(levels, 41);
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->AncestorList().size(), kMaxCRUDAncestors);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Two children of itself at every level would ask for about 2^41 of them: the resolution
// stops at the bound with a raised failure instead of exhausting memory and time.
TEST(ResolveCRUDChildren, BranchingSelfReferenceStopsAtTheChildBound) {
  // The depth bound alone would not help here. Nine full levels already hold 2 + 4 + ... + 512 =
  // 1022 children, more than the 1000 allowed.
  Structure node = NewStructure("node", std::vector{Prop("id", BuiltinType::kID)});
  node.AddRelation(Rel("parent", node));
  node.Modules["crud"] = EntityModule{
      .Type = "crud",
      .Children = {{"left", Decl("node", "parent")}, {"right", Decl("node", "parent")}}};
  const std::vector<Structure> all{node};
  try {
    static_cast<void>(ResolveCRUDChildren(all, node));
    // Reached only when the call returns normally. An exception of another type is not caught
    // below and fails the test through the framework.
    ADD_FAILURE() << "no failure raised";
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "nested CRUD children of node exceed " +
                                   std::to_string(kMaxCRUDChildren) + " entries");
  }
}

TEST(CRUDChild, AliasPascal) {
  // Expected values as Go 1.19's strings.Title gives them after "_" becomes a
  // blank.
  const struct {
    // Only "_" disappears from the result; "-" and "." also start a new word but stay. So "a.b_c"
    // becomes "a.b c", then "A.B C" and finally "A.BC". The Georgian result is split into two
    // literals because B is a hex digit and would otherwise be read as part of the escape before
    // it.
    std::string alias, want;
  } cases[] = {
      {"order_items", "OrderItems"},
      {"line_item_2", "LineItem2"},
      {"order-items", "Order-Items"},
      {"items", "Items"},
      {"lineItems", "LineItems"},
      {"a.b_c", "A.BC"},
      {"__x", "X"},
      {"2nd_row", "2ndRow"},
      {"\xc7\x86x_\xc3\xa9", "\xc7\x85xÉ"},  // dž takes its title form, é its upper case
      {"\xe1\x83\x90_b",
       "\xe1\x83\x90"
       "B"},                         // Georgian has no separate title form
      {"x\xffy", "X\xef\xbf\xbdy"},  // an invalid byte becomes U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(CRUDChild{.Alias = c.alias}.AliasPascal(), c.want);
  }
}

// Returns an empty string when the build fails, having recorded the failure with EXPECT_TRUE, as
// the ASSERT macros cannot be used in a function that returns a value. Callers have to check for
// empty before running the binary.
std::string OracleBinary() {
  const Expected<std::string> binary =
      gosem::oracle::BuildOracle(std::string(VORN_SOURCE_DIR) + "/testdata/oracle/main.go",
                                 std::string(VORN_BINARY_DIR) + "/go-oracle", "gentypes_oracle");
  EXPECT_TRUE(binary.has_value()) << binary.error().message();
  return binary.value_or("");
}

// Go answers for every code point of planes 0 and 1 (all cased letters) in aliases that put it at a
// word start, after itself (so it shows whether it breaks a word) and after a letter.
TEST(CRUDChild, AliasPascalMatchesGoForEveryCodePoint) {
  const std::string binary = OracleBinary();
  ASSERT_FALSE(binary.empty());
  const Expected<std::vector<std::string>> go = gosem::oracle::RunOracle(binary, {"sweep"});
  ASSERT_TRUE(go.has_value()) << go.error().message();
  std::size_t line = 0;
  int mismatches = 0;
  CRUDChild child;
  // One alias and one line of Go output for each 256 code points, 512 in total. Both sides must
  // walk the blocks in the same order, because lines are matched by position alone.
  for (char32_t block = 0; block <= 0x1FFFF; block += 256) {
    child.Alias.clear();
    for (char32_t r = block; r < block + 256; ++r) {
      // Surrogates are not characters and have no valid UTF-8 form. Their eight blocks give an
      // empty alias but still use up a line each.
      if (r >= 0xD800 && r <= 0xDFFF) continue;
      std::string s;
      gosem::EncodeRune(s, r);
      // For b this adds "_bb_b.aba", which becomes "BbB.Aba": the b after a letter stays small.
      // For "-" it adds "_--_-.a-a", which becomes "---.A-A", where the last capital shows that
      // "-" breaks a word.
      child.Alias += "_" + s + s + "_" + s + ".a" + s + "a";
    }
    // Ends the test when the output is too short, before the index below would run past its end.
    ASSERT_LT(line, go->size());
    const std::string want = gosem::oracle::Unescape((*go)[line++]);
    // The increment comes before the comparison with 5, so every mismatch is counted while only
    // the first five are printed.
    if (child.AliasPascal() != want && ++mismatches <= 5) {
      ADD_FAILURE() << "block U+" << std::hex << static_cast<uint32_t>(block) << ": want " << want;
    }
  }
  EXPECT_EQ(line, go->size());
  EXPECT_EQ(mismatches, 0);
}

TEST(CRUDChildTemplate, ReadsChildren) {
  const Fixture f;
  EntityCRUDChild items = Decl("order_item", "order");
  // The nested declaration gives the last template a child with one ancestor, and through it the
  // ancestor's empty Children.
  items.Children = {{"order_notes", Decl("note", "order")}};
  const std::vector<CRUDChild> children =
      ResolveCRUDChildren(f.All(), f.Top({{"order_items", items}}));
  const struct {
    std::string text, want;
  } cases[] = {
      {R"({{range .}}{{printf "%T" .}} {{.Alias}} {{.AliasPascal}}{{end}})",
       "gentypes.CRUDChild order_items OrderItems"},
      {"{{range .}}{{.Parent.Name.PascalCase}} {{.Entity.Name.PascalCase}} "
       "{{.Relation.Name.SnakeCase}} {{.Relation.To.Name.SnakeCase}}{{end}}",
       "Order OrderItem order order"},
      {"{{range .}}{{range .PersistProperties}}{{.Name.SnakeCase}} {{end}}"
       "{{range .ListRelations}}{{.Name.SnakeCase}}{{end}}{{end}}",
       "qty created_at product"},
      {"{{range .}}{{range .Children}}{{.AliasPascal}} {{len .Ancestors}} "
       "{{range .Ancestors}}{{.Alias}} {{len .Children}}{{end}}{{end}}{{end}}",
       "OrderNotes 1 order_items 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new template for each case, so that nothing parsed for one text can carry over to the
    // next.
    gotemplate::Template t = gotemplate::Template::New("t");
    ASSERT_THAT(t.Parse(c.text), IsOk());
    std::string out;
    ASSERT_THAT(t.Execute(out, gotemplate::Value::Borrow(children)), IsOk());
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace vorn::gentypes
