// The system block on in-memory entities and definitions: module:add lines, their key checks,
// lists, maps, variables, collections and children blocks, each refusal with its location.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/context.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_add.h"
#include "testing/expected_matchers.h"

namespace vorn::moduleaddc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Dereferences the lookup result unchecked, so `type` has to name a built-in type; a misspelt one
// is undefined behaviour here rather than a test failure.
gentypes::Property Prop(std::string_view name, std::string_view type) {
  return gentypes::Property{.Name = gencomm::NameFromUnderscore(name),
                            .Type = *gentypes::LookupBuiltinType(type)};
}

// The entity every test attaches modules to. Its property types matter as much as its names:
// `created` is the date-time a `when` field accepts, while `title`, a web_title, is what the field
// type check and the `lt` query refuse.
gentypes::Structure Post() {
  gentypes::Structure user = gentypes::NewStructure("user", std::vector{Prop("id", "id")});
  static_cast<void>(user.SetLabel("id"));
  gentypes::Structure post = gentypes::NewStructure(
      "post", std::vector{Prop("id", "id"), Prop("title", "web_title"), Prop("web_slug", "web_slug"),
                          Prop("created", "created_at")});
  // The relation holds its own copy of `user`, so it outlives this function. Because `author`
  // exists on the entity, the owner and relation list refusals come from what the crud definition
  // lacks, not from an unknown relation.
  post.AddRelation(gentypes::Relation{.Name = gencomm::NameFromUnderscore("author"),
                                      .To = std::make_shared<const gentypes::Structure>(user)});
  return post;
}

// Three module types that split the features between them, so that a flag valid for one is refused
// on another: `--children` and `--for` belong to crud, maps and variables to card, nested modules
// to board.
gentypes::TextMap<gentypes::EntityModuleDef> Definitions() {
  gentypes::TextMap<gentypes::EntityModuleDef> defs;
  gentypes::EntityModuleDef crud;
  crud.PropertyList["list"] = {};
  // Being required, this list has to be given by any crud line that should get as far as its
  // children or queries, hence the `--property:list:persist=title` repeated in those cases.
  crud.PropertyList["persist"] = {.Required = true};
  crud.ChildrenAllowed = true;
  crud.Queries["for"] = {};
  defs["crud"] = crud;
  gentypes::EntityModuleDef card;
  card.PropertyMap["card"].Field["slug"] = {};
  // Required, yet it may be left out: the default property fills it. That is why a bare
  // `module:add --name=w --type=card` succeeds on an entity that has a `title`.
  card.PropertyMap["card"].Field["title"] = {.Required = true, .DefaultPropertyName = "title"};
  // The type check accepts more than an exact match: `created` has type created_at and passes,
  // whereas `title` is refused with got "web_title".
  card.PropertyMap["card"].Field["when"] = {.Type = *gentypes::LookupBuiltinType("date_time")};
  card.PropertyVars["contact"] = {.Type = *gentypes::LookupBuiltinType("email"),
                                  .Default = "A@B.co",
                                  .HasDefault = true};
  card.PropertyVars["nick"] = {.Type = *gentypes::LookupBuiltinType("username")};
  defs["card"] = card;
  gentypes::EntityModuleDef board;
  // Omitting the flag and passing it empty are separate errors: "requires module collection" for
  // the first, "requires non-empty module collection" for the second.
  board.Modules["widgets"] = {.Types = {"card"}, .Required = true};
  defs["board"] = board;
  return defs;
}

Status RunSystem(gentypes::Structure& entity, std::string_view text) {
  const auto defs = Definitions();
  return ParseSystemAt(Context::Background(), text, {"m.vorn", 1}, entity, defs, {});
}

TEST(ModuleAddTest, WhatAModuleStores) {
  gentypes::Structure post = Post();
  ASSERT_THAT(RunSystem(post, R"(module:add --name=" crud " --property:list:list="title, title ,Title,,web_slug," --property:list:persist=title --children=<<END
add --name=Top-Comments --entity=BlogComment --relation=post --property:list:list="b, B ,a" --children=<<INNER
add --name=likes --entity=like --relation=comment
INNER
END
module:add --name=c1 --type=card --property:map:card="slug=web_slug,when=created" --nick=" x"
module:add --name=board --modules:widgets="module:add --name=w --type=card"
module:add --name=empty --type=board --modules:widgets=)"),
              ErrorIs("m.vorn:8: module \"empty\" requires non-empty module collection \"widgets\""));
  // The lines before the failing one keep their modules.
  ASSERT_THAT(post.Modules, ::testing::SizeIs(3));
  const gentypes::EntityModule& crud = post.Modules.at("crud");
  // The line has no `--type`, so the trimmed name " crud " also selects the definition.
  EXPECT_EQ(crud.Type, "crud");
  // Of "title, title ,Title,,web_slug," two entries remain: spaces are trimmed, blanks dropped,
  // and the repeats, `Title` included, fold into the first `title`.
  ASSERT_EQ(crud.PropertyList.at("list").size(), 2u);
  EXPECT_EQ(crud.PropertyList.at("list")[1].Name.SnakeCase, "web_slug");
  const gentypes::EntityCRUDChild& child = crud.Children.at("top_comments");
  // Names are normalized differently: `--name=Top-Comments` becomes the key "top_comments", but
  // `--entity=BlogComment` is lowercased with no underscore.
  EXPECT_EQ(child.Entity, "blogcomment");
  // Child lists stay plain strings, not checked against Post, which has neither `a` nor `b`.
  // First-seen order is kept, not sorted: "b, B ,a" gives b, a.
  EXPECT_THAT(child.PropertyList.at("list"), ElementsAre("b", "a"));
  EXPECT_EQ(child.Children.at("likes").Relation, "comment");
  const gentypes::EntityModule& card = post.Modules.at("c1");
  EXPECT_EQ(card.PropertyMap.at("card").at("slug").Name.SnakeCase, "web_slug");
  EXPECT_EQ(card.PropertyMap.at("card").at("title").Name.SnakeCase, "title");
  EXPECT_EQ(card.PropertyMap.at("card").at("when").Type.Name.SnakeCase, "created_at");
  EXPECT_EQ(card.Property.at("contact").Value, "a@b.co");
  EXPECT_EQ(card.Property.at("nick").Value, "x");
  EXPECT_EQ(post.Modules.at("board").Modules.at("widgets").at("w").Type, "card");
}

TEST(ModuleAddTest, Refusals) {
  const struct {
    // An undeclared flag is refused even with an empty value, as in `--for=` on card, and before
    // missing required lists are reported: `--query:list=` on crud fails for the query although
    // `persist` is absent too.
    std::string text;
    // A prefix of the message. Where it ends in ": ", the reason that follows is left open, so its
    // wording may change freely.
    std::string want;
  } cases[] = {
      {"module:add --type=crud", "m.vorn:1: module:add requires --name"},
      {"module:add --name=nothing", "m.vorn:1: module type \"nothing\" is not defined"},
      {"module:add --name=x --contact=a", "m.vorn:1: entity \"post\", module \"x\": "},
      {"module:add --name=crud --property:list:Main=title", "m.vorn:1: entity \"post\", module \"crud\": "},
      {"module:add --name=crud --property:list:persist=title\nmodule:add --name=crud --property:list:persist=title",
       "m.vorn:2: module name \"crud\" is already used in this collection"},
      {"module:add --name=crud --owner:relation=author", "m.vorn:1: module \"crud\" does not define owner relation"},
      {"module:add --name=card --children=x", "m.vorn:1: module \"card\" does not define children"},
      {"module:add --name=crud --relation:list:x=author", "m.vorn:1: module \"crud\" does not define relation list \"x\""},
      {"module:add --name=crud --property:map:x=a", "m.vorn:1: module \"crud\" does not define property map \"x\""},
      {"module:add --name=crud --query:list=", "m.vorn:1: module \"crud\" does not define query \"list\""},
      {"module:add --name=card --for=", "m.vorn:1: module \"card\" does not define query \"for\""},
      {"module:add --name=crud --owner:x=1", "m.vorn:1: module \"crud\" does not define property \"owner:x\""},
      {"module:add --name=crud --property:list:persist=body",
       "m.vorn:1: module \"crud\" property list \"persist\": property \"body\" does not exist on entity \"Post\""},
      {"module:add --name=crud --property:list:persist=\" , \"", "m.vorn:1: module \"crud\" requires property list \"persist\""},
      {"module:add --name=card --property:map:card=title=nothing",
       "m.vorn:1: module \"card\" property map \"card\": field \"title\" references missing property \"nothing\""},
      {"module:add --name=card --property:map:card=when=title",
       "m.vorn:1: module \"card\" property map \"card\": field \"when\" requires property type \"date_time\", got \"web_title\" for property \"title\""},
      {"module:add --name=card --property:map:card=other",
       "m.vorn:1: module \"card\" property map \"card\": does not define field \"other\""},
      {"module:add --name=card --nick=a-b", "m.vorn:1: module \"card\" property \"nick\": invalid value: "},
      {"module:add --name=board", "m.vorn:1: module \"board\" requires module collection \"widgets\""},
      {"module:add --name=board --modules:widgets=\"module:add --name=w --type=crud --property:list:persist=title\"",
       "m.vorn:1: module \"board\" collection \"widgets\": module \"w\" has disallowed type \"crud\" (allowed: card)"},
      {"module:add --name=board --modules:widgets=<<END\nmodule:add --name=w --type=card\nmodule:add --name=w --type=card\nEND",
       "module \"board\" collection \"widgets\": m.vorn:3: module name \"w\" is already used in this collection"},
      {"module:add --name=crud --property:list:persist=title --for=\"lt --field=title --value=1\"",
       "module \"crud\" query \"for\": m.vorn:1: lt property \"title\" must be numeric or date-time"},
      // Children blocks.
      {"module:add --name=crud --property:list:persist=title --children=\"add --name=a --entity=b\"",
       "module \"crud\" children: m.vorn:1: children add requires --name, --entity and --relation"},
      {"module:add --name=crud --property:list:persist=title --children=<<END\nadd --name=a-b --entity=c --relation=d\nadd --name=A_B --entity=c --relation=d\nEND",
       "module \"crud\" children: m.vorn:3: child name \"a_b\" is already used"},
      {"module:add --name=crud --property:list:persist=title --children=<<END\nadd --name=a --entity=c --relation=d --property:list:form=x\nEND",
       "module \"crud\" children: m.vorn:2: child \"a\" does not support property list \"form\""},
      {"module:add --name=crud --property:list:persist=title --children=<<END\nadd --name=a --entity=c --relation=d --relation:list:all=x\nEND",
       "module \"crud\" children: m.vorn:2: child \"a\" does not support relation list \"all\""},
      {"module:add --name=crud --property:list:persist=title --children=<<END\nadd --name=a --entity=1c --relation=d\nEND",
       "module \"crud\" children: m.vorn:2: children add --entity must start with a letter"},
      {"module:add --name=crud --property:list:persist=title --children=<<END\nadd --name=a --entity=c --relation=d --Property:list:list=x\nEND",
       "module \"crud\" children: m.vorn:2: flag provided but not defined: -Property:list:list"},
  };
  // An error of a nested block keeps the location of its own line, inside the wrapping.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh entity per case, since modules from earlier lines stay: the duplicate name case
    // leaves "crud" behind, and later crud lines would then fail as already used.
    gentypes::Structure post = Post();
    const Status ran = RunSystem(post, c.text);
    // Must come before `error()`, which is valid only on a failed status. A case that unexpectedly
    // succeeds ends the whole test, so the cases after it do not run.
    ASSERT_FALSE(ran.has_value());
    EXPECT_THAT(ran.error().message(), StartsWith(c.want));
  }
}

TEST(ModuleAddTest, BlankSystemBlockAddsNothing) {
  gentypes::Structure post = Post();
  // Spaces and a newline count as blank, not as a malformed statement.
  EXPECT_THAT(RunSystem(post, " \n "), IsOk());
  EXPECT_THAT(post.Modules, IsEmpty());
}

}  // namespace
}  // namespace vorn::moduleaddc
