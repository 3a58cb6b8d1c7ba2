// The six entity statements over small model texts on a provider: what an entity takes over
// from its base, where it is stored, and the refusals with their locations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "scripts/sservices/smodel/provider.h"
#include "testing/expected_matchers.h"

namespace vorn::smodel {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Makes a new terminal for each text, so what carries over between two calls is held by the
// provider. Line numbers start again at 1 with each call.
Status RunText(Provider& provider, std::string_view text) {
  const std::unique_ptr<terminal::Terminal> term = provider.Terminal();
  return term->RunCommandsStringAt(terminal::testing::RealDiskContext(), text, {"m.vorn", 1});
}

// Keeps the order of the list, so comparisons check positions as well as names.
std::vector<std::string> Names(const std::vector<gentypes::Structure>& entities) {
  std::vector<std::string> names;
  for (const gentypes::Structure& e : entities) names.push_back(e.Name.SnakeCase);
  return names;
}

// Renders a property as "title:web_title" and a relation as "author->user", properties first. The
// entries follow the containers' own order, which the table test below relies on when it compares
// whole vectors.
std::vector<std::string> Fields(const gentypes::Structure& entity) {
  std::vector<std::string> names;
  for (const auto& [key, p] : entity.Properties) names.push_back(key + ":" + p.Type.Name.SnakeCase);
  for (const auto& [key, r] : entity.Relations) names.push_back(key + "->" + r.To->Name.SnakeCase);
  return names;
}

constexpr std::string_view kBase =
    "entity:base:add --name=page_base --label=title --doc=\"A page\" "
    "--properties=title:web_title,body:short_text,slug:web_slug "
    "--constraints=\"unique:add --fields=title,slug\"\n";

TEST(EntityStatementsTest, StoresOrdinaryAndBaseEntitiesByInnerName) {
  Provider provider;
  ASSERT_THAT(RunText(provider, std::string(kBase) +
                                    "entity:add --name=user --properties=id:id,email:email\n"
                                    "entity:add --name=post --properties=id:id "
                                    "--relations=author:user\n"
                                    "entity:add --name=User --properties=id:id,name:nice_name\n"),
              IsOk());
  const appdef::Model model = provider.Model();
  // page_base is missing here because entity:base:add stores in the base list only. User replaced
  // user and did not become a third entry.
  EXPECT_THAT(Names(model.Entities), ElementsAre("user", "post"));
  EXPECT_THAT(Names(model.BaseEntities), ElementsAre("page_base", "user", "post"));
  // The redefinition keeps the first position and replaces the entity in both lists.
  EXPECT_THAT(Fields(model.Entities[0]), UnorderedElementsAre("id:id", "name:nice_name"));
  EXPECT_THAT(Fields(model.BaseEntities[1]), UnorderedElementsAre("id:id", "name:nice_name"));
  // post was declared while the first user stood, and its relation still leads to an entity named
  // user.
  EXPECT_THAT(Fields(model.Entities[1]), UnorderedElementsAre("id:id", "author->user"));
}

TEST(EntityStatementsTest, WhatADerivedEntityTakesOver) {
  // The fields are listed in key order, as Fields returns them, and `constraints` counts those of
  // the base together with the statement's own.
  const struct {
    std::string statement;
    std::vector<std::string> fields;
    std::string label;
    std::string doc;
    std::size_t constraints;
  } cases[] = {
      // Add with a base: the base's fields and doc, no label unless given.
      {"entity:add --name=page --base=\"Page Base\" --properties=summary:short_text",
       {"body:short_text", "slug:web_slug", "summary:short_text", "title:web_title"}, "", "A page",
       1},
      {"entity:add --name=page --base=page_base --label=slug --doc=Other "
       "--constraints=\"unique:add --fields=body,slug\"",
       {"body:short_text", "slug:web_slug", "title:web_title"}, "slug", "Other", 2},
      // Extended keeps the base's label.
      {"entity:extended --name=page --base=page_base --properties=summary:short_text",
       {"body:short_text", "slug:web_slug", "summary:short_text", "title:web_title"}, "title",
       "A page", 1},
      // Overwrite replaces a repeated name and keeps the rest.
      {"entity:overwrite --name=page --base=page_base --properties=body:web_title,body:nice_name",
       {"body:nice_name", "slug:web_slug", "title:web_title"}, "title", "A page", 1},
      {"entity:base:overwrite --name=page --base=page_base --label=body",
       {"body:short_text", "slug:web_slug", "title:web_title"}, "body", "A page", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    // A new provider for each case, since the cases all declare an entity named page.
    Provider provider;
    // The first case names its base "Page Base" and still finds page_base: the lookup does not
    // need the spelling of the declaration.
    ASSERT_THAT(RunText(provider, std::string(kBase) + c.statement), IsOk());
    const appdef::Model model = provider.Model();
    // The base was stored first, so the last element is the entity of the case. The reference
    // points into the local copy of the model, which has to outlive it.
    const gentypes::Structure& page = model.BaseEntities.back();
    EXPECT_EQ(page.Name.SnakeCase, "page");
    EXPECT_EQ(Fields(page), c.fields);
    EXPECT_EQ(page.Label, c.label);
    EXPECT_EQ(page.Doc, c.doc);
    // One when only the base's constraint is there, two when the statement adds its own.
    EXPECT_EQ(page.UniqueConstraints.size(), c.constraints);
    // A base statement never reaches Entities.
    EXPECT_EQ(model.Entities.size(), c.statement.starts_with("entity:base:") ? 0u : 1u);
  }
}

TEST(EntityStatementsTest, Refusals) {
  // An empty `want` means that the statement must fail but its message is not pinned.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"entity:add --properties=id:id",
       "m.vorn:2: command panic: name first char must be a letter for name ''"},
      {"entity:base:extended --base=page_base",
       "m.vorn:2: command panic: name first char must be a letter for name ''"},
      {"entity:add --name=page --base=nothing", "m.vorn:2: base entity \"nothing\" not found"},
      // The base is looked up before the body for extend and overwrite, after it for add.
      {"entity:extended --name=page --base=nothing --properties=x",
       "m.vorn:2: base entity \"nothing\" not found"},
      {"entity:overwrite --name=page", "m.vorn:2: base entity \"\" not found"},
      {"entity:add --name=page --base=nothing --properties=x",
       "m.vorn:2: invalid property spec \"x\", expected "
       "name:type[:required][:unique][:system][:list]"},
      {"entity:extended --name=page --base=page_base --properties=title:web_title",
       "m.vorn:2: command panic: property title is duplicated in extension of PageBase "
       "structure"},
      {"entity:add --name=page --properties=a:short_text,A:short_text",
       "m.vorn:2: command panic: name a is duplicated for Page structure"},
      // A relation resolves against the ordinary entities declared so far.
      {"entity:add --name=post --relations=author:user\nentity:add --name=user",
       "m.vorn:2: unknown relation entity \"user\""},
      {"entity:add --name=post --relations=page:page_base",
       "m.vorn:2: unknown relation entity \"page_base\""},
      {"entity:add --name=post --properties=web_title:web_title --label=web_title",
       "m.vorn:2: label field \"web_title\" not found in post structure"},
      {"entity:add --name=post --properties=a:short_text --constraints=\"unique:add --fields=a,b\"",
       "m.vorn:2: unique constraint field \"b\" does not exist on Post"},
      {"entity:add --name=post --Properties=a:short_text", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Provider provider;
    // Stored in a run of its own, so the base is already in the model when the refused text
    // starts.
    ASSERT_THAT(RunText(provider, kBase), IsOk());
    const Status ran = RunText(provider, "\n" + c.text);
    if (c.want.empty()) {
      // Reached by the case with --Properties: option names are matched with regard to letter
      // case.
      EXPECT_FALSE(ran.has_value());
    } else {
      // Compares the full message, location included, so the table also shows which check comes
      // first when a statement breaks two rules.
      EXPECT_THAT(ran, ErrorIs(c.want));
    }
    // The failing statement stores nothing.
    EXPECT_EQ(provider.Model().BaseEntities.size(), 1u);
  }
}

}  // namespace
}  // namespace vorn::smodel
