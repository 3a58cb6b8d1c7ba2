/*
 * Checks the names a surface derives for its contract, service, factory, native service, package
 * and tool. Builders make plain and nested surfaces, and one table runs every name function over
 * each kind, so the different spellings of one surface can be compared side by side. Further tests
 * cover a nested surface that lacks its child and the access that templates have to the same
 * operations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gotemplate/testing/render.h"
#include "scripts/viewdocument/foundation.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

// Ancestors stays unset when the list is empty, so a first-level child is tested without any
// ancestor list rather than with an empty one.
gentypes::CRUDChild Child(std::string alias, std::vector<gentypes::CRUDChild> ancestors = {}) {
  gentypes::CRUDChild child{.Alias = std::move(alias)};
  if (!ancestors.empty()) {
    child.Ancestors =
        std::make_shared<const std::vector<gentypes::CRUDChild>>(std::move(ancestors));
  }
  return child;
}

// The entity is stored twice: Structure.Name feeds the contract and service names, Entity the
// package path and tool name. Both come from one argument here, so they agree.
FoundationSurface Surface(std::string_view entity, std::string kind, std::string module) {
  FoundationSurface s;
  s.Entity = std::string(entity);
  s.Kind = std::move(kind);
  s.Module = std::move(module);
  s.Structure.Name = gencomm::NameFromUnderscore(entity);
  return s;
}

// A nested surface of `root` for the child `alias` below `ancestors`; its entity is another
// one, which the names never show.
FoundationSurface NestedSurface(std::string_view root, std::string alias,
                                std::vector<gentypes::CRUDChild> ancestors = {}) {
  // The alias also serves as the module, because ContractName and ServiceName end with Module
  // while NativeServiceName ends with the child's alias.
  FoundationSurface s = Surface("some_child_entity", "nested_crud", alias);
  s.Root = std::string(root);
  s.Nested = std::make_shared<const gentypes::CRUDChild>(Child(alias, std::move(ancestors)));
  return s;
}

// Each row lists the expected names in the order of the Case fields. The crud row expects an empty
// native name, since it has neither a special kind nor a child. The order_lines rows show one
// alias in three spellings: order-lines, OrderLines and order_lines.
TEST(FoundationSurface, NamesOfEachKind) {
  const struct Case {
    std::string name;
    FoundationSurface surface;
    std::string contract, service, factory, native, package, tool;
  } cases[] = {
      {"crud", Surface("blog_post", "crud", "crud"), "blog-post", "foundationBlogPost", "BlogPost",
       "", "modelapi/blog_post_api", "blog_post"},
      {"my_crud", Surface("blog_post", "my_crud", "mine"), "blog-post-my", "foundationBlogPostMy",
       "BlogPostMy", "MyService", "myapi/blog_post_api", "my_blog_post"},
      {"personal_row_crud", Surface("blog_post", "personal_row_crud", "personal_row_crud"),
       "blog-post-personal", "foundationBlogPostPersonal", "BlogPostPersonal", "PersonalService",
       "personalapi/blog_post_api", "blog_post"},
      {"nested comments", NestedSurface("blog_post", "comments"), "blog-post-comments",
       "foundationBlogPostComments", "BlogPostComments", "NestedCommentsService",
       "modelapi/blog_post_api", "blog_post_comments"},
      // Two levels deep: the first-level ancestor is named, the top module key never.
      {"nested reactions", NestedSurface("blog_post", "reactions", {Child("comments")}),
       "blog-post-comments-reactions", "foundationBlogPostCommentsReactions",
       "BlogPostCommentsReactions", "NestedCommentsReactionsService", "modelapi/blog_post_api",
       "blog_post_comments_reactions"},
      {"an alias with an underscore", NestedSurface("order", "order_lines"), "order-order-lines",
       "foundationOrderOrderLines", "OrderOrderLines", "NestedOrderLinesService",
       "modelapi/order_api", "order_order_lines"},
      {"an ancestor alias with an underscore",
       NestedSurface("order", "notes", {Child("order_lines")}), "order-order-lines-notes",
       "foundationOrderOrderLinesNotes", "OrderOrderLinesNotes", "NestedOrderLinesNotesService",
       "modelapi/order_api", "order_order_lines_notes"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since every row runs through the same assertions.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.surface.ContractName(), c.contract);
    EXPECT_EQ(c.surface.ServiceName(), c.service);
    EXPECT_EQ(c.surface.FactoryName(), c.factory);
    EXPECT_EQ(c.surface.NativeServiceName(), c.native);
    EXPECT_EQ(c.surface.APIPackagePath(), c.package);
    EXPECT_EQ(FoundationToolName(c.surface), c.tool);
    // Computed instead of listed: nested rows must give the root, and their placeholder entity
    // would expose a mix-up.
    EXPECT_EQ(c.surface.APIPackageEntity(), c.surface.Kind == "nested_crud" ? c.surface.Root
                                                                            : c.surface.Entity);
  }
}

// Nested stays null here, so the ancestor list is empty and the names join root and module
// directly: order and lines give order-lines. The native name needs the child's alias and is
// therefore empty.
TEST(FoundationSurface, NestedWithoutItsChildNamesNoAncestor) {
  FoundationSurface s = Surface("line", "nested_crud", "lines");
  s.Root = "order";
  EXPECT_EQ(s.ContractName(), "order-lines");
  EXPECT_EQ(s.ServiceName(), "foundationOrderLines");
  EXPECT_EQ(s.NativeServiceName(), "");
}

// Templates reach the names and the fields through the bindings, from a surface value.
TEST(FoundationSurface, TemplatesCallItsOperations) {
  // Two levels deep, so the rendered names also depend on the ancestor being reached through the
  // template value.
  FoundationSurface s = NestedSurface("blog_post", "reactions", {Child("comments")});
  s.ID = "foundation.blog_post.crud.comments.reactions";
  // The two types show both outcomes of ContractType: created_at is rendered as instant, while
  // image stays image.
  s.List = {{.Name = "made", .Type = "created_at"}, {.Name = "cover", .Type = "image"}};
  s.AccessRoles = {"admin"};
  // The first row prints the type names that templates see for the surface and for an element of
  // its list; the others call methods and read fields, including one through the Nested pointer.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"{{printf \"%T\" .}} {{printf \"%T\" (index .List 0)}}",
       "viewdocument.FoundationSurface viewdocument.FoundationField"},
      {"{{.ContractName}} {{.ServiceName}} {{.FactoryName}} {{.NativeServiceName}}",
       "blog-post-comments-reactions foundationBlogPostCommentsReactions "
       "BlogPostCommentsReactions NestedCommentsReactionsService"},
      {"{{.APIPackagePath}} {{.APIPackageEntity}} {{.ID}}",
       "modelapi/blog_post_api blog_post foundation.blog_post.crud.comments.reactions"},
      {"{{range .List}}{{.Name}}:{{.ContractType}} {{end}}{{.AccessRoles}} {{.Nested.Alias}}",
       "made:instant cover:image [admin] reactions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The value borrows the surface instead of owning it, so s has to outlive each render; it is
    // declared outside the loop.
    EXPECT_THAT(gotemplate::testing::Render(c.text, gotemplate::Value::Borrow(s)),
                ::vorn::testing::HasValue(c.want));
  }
}

}  // namespace
}  // namespace vorn::viewdocument
