// The nested CRUD API source: the blog's file against its reviewed golden text,
// and the edge cases of the selections, the scope checks, the service and the
// handlers.

#include "scripts/scommands/genc/commands/nested_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scripts/scommands/genc/commands/nested_crud_templates.h"
#include "scripts/scommands/genc/commands/nested_crud_test_model.h"
#include "testing/golden.h"

namespace vorn::commands {
namespace {

using gentypes::BuiltinType;
using ::testing::HasSubstr;
using ::testing::Not;
using testmodel::AddCRUD;
using testmodel::BlogModel;
using testmodel::Collection;
using testmodel::Prop;
using testmodel::Rel;

std::size_t Count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(NestedCRUDAPI, BlogFileMatchesItsGolden) {
  const auto model = BlogModel();
  const std::string got = NestedCRUDAPI(*model, model->Entities[0]);
  testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata",
                        "nested_crud_api_blog.golden.go.txt", got);
  EXPECT_THAT(got, HasSubstr(R"("SELECT p.id FROM blog_post_table AS p WHERE p.id=$1 FOR SHARE")"));
  EXPECT_THAT(got, HasSubstr("\"SELECT p.id FROM comment_table AS p JOIN blog_post_table AS a1 ON "
                             "p.post_id=a1.id WHERE p.id=$1 AND a1.id=$2 FOR SHARE\""));
  EXPECT_EQ(Count(got, "\tweb.Route(http.Method"), 12u);
  EXPECT_THAT(got, HasSubstr("\tweb.Route(http.MethodDelete, "
                             "\"/api/blog-post/{blogPostId}/comments/{commentId}/replies/"
                             "{replyId}\", "
                             "http.HandlerFunc(NewAPI(s).nestedCommentsRepliesDelete), "
                             "web.RequireRoles())\n"));
  // The replies' handlers parse the comment as parent and the post as first
  // scope identifier.
  EXPECT_THAT(got, HasSubstr("\tscopeID1, err := h.parseID(r.PathValue(\"blogPostId\"));"));
  EXPECT_THAT(got, HasSubstr("service.List(r.Context(),actor,ListOptions{"));
  EXPECT_THAT(got, HasSubstr("},parentID, scopeID1);if err!=nil{"));
  // Three model aliases, each once, in byte order.
  EXPECT_THAT(got, HasSubstr("\t\"github.com/jackc/pgx/v5\"\n"
                             "\tblog_postNestedModel \"example.com/blog/app/models/blog_post\"\n"
                             "\tcommentNestedModel \"example.com/blog/app/models/comment\"\n"
                             "\treplyNestedModel \"example.com/blog/app/models/reply\"\n)\n\n"));
}

TEST(NestedCRUDAPI, NoCollectionsNoText) {
  const auto model = BlogModel();
  EXPECT_EQ(NestedCRUDAPI(*model, model->Entities[2]), "");
  auto broken = BlogModel();
  AddCRUD(broken->Entities[0], {{"ghosts", Collection("ghost", "post")}});
  EXPECT_EQ(NestedCRUDAPI(*broken, broken->Entities[0]), "");
}

TEST(NestedCRUDAPI, EmptyPrefixAndRepeatedAliases) {
  auto model = BlogModel("");
  // A second collection of comments and one of the root itself: each alias is
  // imported once.
  gentypes::Structure& post = model->Entities[0];
  post.AddRelation(Rel("parent", post));
  // The self collection declares its own children, so its tree stops there.
  gentypes::EntityCRUDChild subposts = Collection("blog_post", "parent");
  subposts.Children["remarks"] = Collection("comment", "post");
  AddCRUD(post, {{"comments", Collection("comment", "post")},
                 {"notes", Collection("comment", "post")},
                 {"subposts", subposts}});
  const std::string got = NestedCRUDAPI(*model, model->Entities[0]);
  EXPECT_THAT(got, HasSubstr("\t\"app/core/varutil\"\n\t\"app/services\"\n\t\"app/types\"\n"));
  EXPECT_EQ(Count(got, "\tblog_postNestedModel \"app/models/blog_post\"\n"), 1u);
  EXPECT_EQ(Count(got, "\tcommentNestedModel \"app/models/comment\"\n"), 1u);
}

// A chain root > a > b > c > d: the collection of d has three ancestors.
TEST(NestedCRUDAPI, ThreeAncestorsRunToTheFourthPlaceholder) {
  auto model = std::make_shared<appdef::Model>();
  std::vector<gentypes::Structure> chain;
  for (const std::string_view name : {"root", "a", "b", "c", "d"}) {
    gentypes::Structure s = gentypes::NewStructure(name, std::vector{Prop("id", BuiltinType::kID)});
    if (!chain.empty()) s.AddRelation(Rel("up", chain.back()));
    chain.push_back(s);
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    AddCRUD(chain[i], {{std::string(chain[i + 1].Name.SnakeCase) + "s",
                        Collection(chain[i + 1].Name.SnakeCase, "up")}});
  }
  model->Entities = chain;
  const std::string got = NestedCRUDAPI(*model, model->Entities[0]);
  EXPECT_THAT(got, HasSubstr("func NestedAsBsCsDsScopeExists(ctx context.Context, tx pgx.Tx, ids "
                             "...types.ID) (bool, error) {\n\tif len(ids) != 4 {"));
  EXPECT_THAT(got, HasSubstr("\"SELECT p.id FROM c_table AS p JOIN b_table AS a1 ON p.up_id=a1.id "
                             "JOIN a_table AS a2 ON a1.up_id=a2.id JOIN root_table AS a3 ON "
                             "a2.up_id=a3.id WHERE p.id=$1 AND a1.id=$2 AND a2.id=$3 AND "
                             "a3.id=$4 FOR SHARE\""));
  const auto flat = FlattenNestedCRUDChildren(CRUDChildren(*model, model->Entities[0]));
  ASSERT_EQ(flat.size(), 4u);
  EXPECT_EQ(NestedScopeArgs(flat[0]), "parentID");
  EXPECT_EQ(NestedScopeArgs(flat[3]), "parentID, scopeID1, scopeID2, scopeID3");
  std::string parse;
  WriteNestedAncestorParse(parse, flat[3]);
  EXPECT_THAT(parse, HasSubstr("scopeID1, err := h.parseID(r.PathValue(\"bId\"))"));
  EXPECT_THAT(parse, HasSubstr("scopeID3, err := h.parseID(r.PathValue(\"rootId\"))"));
  std::string top;
  WriteNestedAncestorParse(top, flat[0]);
  EXPECT_EQ(top, "");
}

// A comment collection with a password, a system field and repeated lists.
gentypes::CRUDChild CommentCollection(std::vector<std::string> list,
                                      std::vector<std::string> persist) {
  auto model = BlogModel();
  gentypes::Structure& comment = model->Entities[1];
  comment.AddProperty(Prop("secret", BuiltinType::kPassword));
  gentypes::Property stamp = Prop("stamp", BuiltinType::kCreatedAt);
  stamp.Flags.System = true;
  comment.AddProperty(stamp);
  comment.AddRelation(Rel("author", model->Entities[0]));
  gentypes::EntityCRUDChild decl = Collection("comment", "post", list, persist);
  decl.RelationList["list"] = {"author", "author"};
  decl.RelationList["persist"] = {"post", "author"};
  AddCRUD(model->Entities[0], {{"comments", decl}});
  return CRUDChildren(*model, model->Entities[0]).at(0);
}

TEST(NestedService, SelectionsSearchAndGuards) {
  const gentypes::CRUDChild child =
      CommentCollection({"body", "secret", "stamp", "body"}, {"body"});
  std::string service;
  WriteNestedService(service, child);
  // Each field once in the detail selection.
  EXPECT_EQ(Count(service, "allowed.Set(commentNestedModel.BodyField)\n"), 1u);
  EXPECT_EQ(Count(service, "allowed.Set(commentNestedModel.AuthorIDField)\n"), 1u);
  EXPECT_EQ(Count(service, "allowed.Set(commentNestedModel.PostIDField)\n"), 1u);
  // Only the body is searched and ordered by (once as a case, though listed
  // twice).
  EXPECT_EQ(Count(service,
                  "query.SearchFields=append(query.SearchFields,commentNestedModel."
                  "BodyField)"),
            2u);
  EXPECT_THAT(service, Not(HasSubstr("SecretField){query")));
  EXPECT_THAT(service, Not(HasSubstr("StampField){query")));
  EXPECT_EQ(Count(service, "case commentNestedModel.BodyField:\n"), 1u);
  EXPECT_THAT(service, Not(HasSubstr("case commentNestedModel.SecretField")));
  // The parent relation is refused under its three keys.
  for (const std::string_view key : {"\"postId\"", "\"post_id\"", "\"post\""}) {
    SCOPED_TRACE(key);
    EXPECT_THAT(service, HasSubstr("if _,supplied:=data[" + std::string(key) +
                                   "];supplied{return nil,commentNestedModel.CommentSelect{},"
                                   "QueryError{Code:\"validation\",Status:400,Cause:fmt.Errorf("
                                   "\"scope relation cannot be supplied\")}}\n"));
  }
  EXPECT_THAT(service,
              HasSubstr("case \"body\":field=\"body\";typeID=\"short_text\"\n};return})}"));
  EXPECT_EQ(Count(service, "nestedCommentsMutationError(err)"), 3u);
  EXPECT_THAT(service, Not(HasSubstr("mutationValidationError(err)")));
  EXPECT_EQ(service.find('@'), std::string::npos);
}

TEST(NestedService, EmptyPersistListAndNoSearchFields) {
  const gentypes::CRUDChild child = CommentCollection({"secret"}, {});
  std::string service;
  WriteNestedService(service, child);
  EXPECT_THAT(service, HasSubstr("(field,typeID string){switch column{\n};return})}\n"));
  EXPECT_THAT(service, HasSubstr("switch field{\ndefault:return query,QueryError{"));
}

TEST(NestedService, WriteSelectionNeverSetsTheParentRelation) {
  // The write selection of the file: the author bit, never the post's.
  const std::string api = [&] {
    auto m = BlogModel();
    gentypes::Structure& comment = m->Entities[1];
    comment.AddRelation(Rel("author", m->Entities[0]));
    gentypes::EntityCRUDChild decl = Collection("comment", "post", {"body"}, {"body"});
    decl.RelationList["persist"] = {"post", "author"};
    AddCRUD(m->Entities[0], {{"comments", decl}});
    return NestedCRUDAPI(*m, m->Entities[0]);
  }();
  const std::size_t head = api.find("func nestedCommentsWriteSelect(role string)");
  ASSERT_NE(head, std::string::npos);
  const std::string write = api.substr(head, api.find("\n}\n", head) - head);
  EXPECT_THAT(write, HasSubstr("\tallowed.Set(commentNestedModel.AuthorIDField)\n"));
  EXPECT_THAT(write, Not(HasSubstr("PostIDField")));
  EXPECT_THAT(write, Not(HasSubstr("IDField)\n\tmask := commentNestedModel.CommentMaskForRole("
                                   "role).Read")));
}

TEST(NestedHandlers, FiveHandlersInOrderWithTheirStatuses) {
  auto model = BlogModel();
  const gentypes::CRUDChild child = CRUDChildren(*model, model->Entities[0]).at(0);
  std::string out;
  WriteNestedHandlers(out, child);
  std::size_t at = 0;
  for (const std::string_view op : {"List", "ByID", "Create", "Update", "Delete"}) {
    SCOPED_TRACE(op);
    const std::size_t next = out.find("func(h *API)nestedComments" + std::string(op) + "(", at);
    ASSERT_NE(next, std::string::npos);
    at = next;
  }
  EXPECT_THAT(out, HasSubstr("w.Header().Set(\"X-Vorn-Has-Next\",strconv."
                             "FormatBool(page.HasNext))"));
  EXPECT_THAT(out, HasSubstr("h.writeJSON(w,http.StatusCreated,row)}\n"));
  EXPECT_EQ(Count(out, "h.writeJSON(w,http.StatusOK,row)}\n"), 2u);
  EXPECT_THAT(out, HasSubstr("w.WriteHeader(http.StatusNoContent)}\n"));
  EXPECT_THAT(out, Not(HasSubstr("scopeID")));
}

}  // namespace
}  // namespace vorn::commands
