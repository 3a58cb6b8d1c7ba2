// The nested CRUD model functions over in-memory models: trees, incoming
// collections, one collection per child entity, names and routes, directly and
// through templates.

#include "scripts/scommands/genc/commands/nested_crud_templates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gotemplate/template.h"
#include "scripts/scommands/genc/commands/go_template_funcs.h"
#include "scripts/scommands/genc/commands/nested_crud_test_model.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testmodel::AddCRUD;
using testmodel::BlogModel;
using testmodel::Collection;
using ::vorn::testing::HasValue;

Expected<std::string> Render(const std::shared_ptr<const appdef::Model>& model,
                             std::string_view text) {
  gotemplate::Template t = gotemplate::Template::New("t");
  t.Funcs(NewGoTemplateFuncs(model));
  VORN_TRY(t.Parse(text), "");
  std::string out;
  VORN_TRY(t.Execute(out, gotemplate::Value::Borrow(*model)), "");
  return out;
}

// Each collection as "parent.alias>entity(ancestor count)".
std::vector<std::string> Describe(const std::vector<gentypes::CRUDChild>& children) {
  std::vector<std::string> out;
  for (const auto& c : children) {
    out.push_back(c.Parent.Name.SnakeCase + "." + c.Alias + ">" + c.Entity.Name.SnakeCase + "(" +
                  std::to_string(c.AncestorList().size()) + ")");
  }
  return out;
}

TEST(NestedCRUDTemplates, RoutesAndTreeOfTheBlog) {
  const auto model = BlogModel();
  EXPECT_THAT(
      Render(model, "{{ nestedCRUDRoutes (index .Entities 0) }}"),
      HasValue(std::string("[/comments/:commentId /comments/:commentId/replies/:replyId]")));
  EXPECT_THAT(Render(model,
                     "{{ range flattenNestedCRUDChildren (crudChildren (index .Entities "
                     "0)) }}"
                     "{{ .Alias }}:{{ len .Ancestors }} {{ end }}"
                     "{{ hasCRUDChildren (index .Entities 0) }} {{ hasCRUDChildren (index "
                     ".Entities 2) }} {{ len (nestedCRUDChildren (index .Entities 1)) }}"),
              HasValue(std::string("comments:0 replies:1 true false 1")));
}

TEST(NestedCRUDTemplates, EntitiesWithoutCollectionsGiveNothing) {
  auto model = BlogModel();
  // reply has no crud module; give the post one that declares no collections,
  // and the comment one whose only collection names an entity and a relation
  // the model lacks.
  AddCRUD(model->Entities[0], {});
  AddCRUD(model->Entities[1],
          {{"ghosts", Collection("ghost", "comment")}, {"strays", Collection("reply", "nothing")}});
  for (const auto& entity : model->Entities) {
    SCOPED_TRACE(entity.Name.SnakeCase);
    EXPECT_THAT(CRUDChildren(*model, entity), IsEmpty());
    EXPECT_THAT(NestedCRUDRoutes(*model, entity), IsEmpty());
    EXPECT_THAT(CRUDIncomingChildren(*model, entity), IsEmpty());
  }
  EXPECT_THAT(NestedCRUDEntities(*model), IsEmpty());
  EXPECT_THAT(Render(model,
                     "{{ hasCRUDChildren (index .Entities 1) }}{{ nestedCRUDRoutes "
                     "(index .Entities 1) }}"),
              HasValue(std::string("false[]")));
}

TEST(NestedCRUDTemplates, IncomingChildrenAtAnyDepth) {
  auto model = BlogModel();
  // The reply is reached through the post's tree (below comments) and as the
  // comment's own collection: two records with the same parent and relation, in
  // walk order.
  EXPECT_THAT(Describe(CRUDIncomingChildren(*model, model->Entities[2])),
              ElementsAre("comment.replies>reply(1)", "comment.replies>reply(0)"));
  EXPECT_THAT(CRUDIncomingChildren(*model, model->Entities[0]), IsEmpty());
  // Ordered by parent and relation inner names, not by the walk: an article
  // declared last with a collection of replies sorts first.
  gentypes::Structure article = gentypes::NewStructure(
      "article", std::vector{testmodel::Prop("id", gentypes::BuiltinType::kID)});
  AddCRUD(article, {{"answers", Collection("reply", "article")}});
  model->Entities[2].AddRelation(testmodel::Rel("article", article));
  model->Entities.push_back(article);
  EXPECT_THAT(Describe(CRUDIncomingChildren(*model, model->Entities[2])),
              ElementsAre("article.answers>reply(0)", "comment.replies>reply(1)",
                          "comment.replies>reply(0)"));
}

TEST(NestedCRUDTemplates, OneCollectionPerChildEntity) {
  const auto model = BlogModel();
  // Over the model the last record met wins: the comment's own replies (no
  // ancestors).
  EXPECT_THAT(Describe(NestedCRUDEntities(*model)),
              ElementsAre("blog_post.comments>comment(0)", "comment.replies>reply(0)"));
  // Over a list the first wins and the input order stays.
  std::vector<gentypes::CRUDChild> list = CRUDIncomingChildren(*model, model->Entities[2]);
  const auto comments = CRUDChildren(*model, model->Entities[0]);
  list.push_back(comments[0]);
  EXPECT_THAT(Describe(UniqueNestedCRUDEntities(list)),
              ElementsAre("comment.replies>reply(1)", "blog_post.comments>comment(0)"));
  EXPECT_THAT(Render(model, "{{ range nestedCRUDEntities . }}{{ .Alias }} {{ end }}"),
              HasValue(std::string("comments replies ")));
}

TEST(NestedCRUDTemplates, FlattenIsPreOrder) {
  auto model = BlogModel();
  model->Entities.push_back(gentypes::NewStructure(
      "tag", std::vector{testmodel::Prop("id", gentypes::BuiltinType::kID)}));
  model->Entities.back().AddRelation(testmodel::Rel("post", model->Entities[0]));
  AddCRUD(model->Entities[0],
          {{"comments", Collection("comment", "post")}, {"tags", Collection("tag", "post")}});
  std::vector<std::string> aliases;
  for (const auto& c : FlattenNestedCRUDChildren(CRUDChildren(*model, model->Entities[0]))) {
    aliases.push_back(c.Alias);
  }
  EXPECT_THAT(aliases, ElementsAre("comments", "replies", "tags"));
}

TEST(NestedCRUDTemplates, Names) {
  const struct {
    std::string_view in, want;
  } cases[] = {{"order_items", "OrderItems"},
               {"order-items", "OrderItems"},
               {"order items", "OrderItems"},
               {"my_URLs", "MyURLs"},
               {"", ""},
               {"\u00e9t\u00e9_x", "\u00c9t\u00e9X"},
               {"__a--b  c_", "ABC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NestedAliasPascal(c.in), c.want);
  }
  const auto model = BlogModel();
  EXPECT_EQ(NestedCRUDName(model->Entities[0], model->Entities[1],
                           model->Entities[1].Relations.at("post")),
            "BlogPostCommentPostNestedCRUDRepository");
  EXPECT_THAT(Render(model,
                     "{{ nestedCRUDName (index .Entities 0) (index .Entities 1) (index "
                     "(index .Entities 1).Relations \"post\") }} {{ nestedAliasPascal "
                     "\"order-items\" }}"),
              HasValue(std::string("BlogPostCommentPostNestedCRUDRepository OrderItems")));
  const auto flat = FlattenNestedCRUDChildren(CRUDChildren(*model, model->Entities[0]));
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(NestedMethodBase(flat[1]), "nestedCommentsReplies");
  EXPECT_EQ(NestedExportedName(flat[1]), "NestedCommentsReplies");
  EXPECT_EQ(NestedModelAlias(flat[1].Entity), "replyNestedModel");
  EXPECT_EQ(NestedModelAlias(model->Entities[0]), "blog_postNestedModel");
  EXPECT_EQ(NestedIdentifierName(flat[1].Parent), "commentId");
}

}  // namespace
}  // namespace vorn::commands
