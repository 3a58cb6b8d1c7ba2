/*
 * Pins the exact command text generated for a surface's scope, its way back to the parent record
 * and its links to child surfaces. Apart from the top-level case, every test starts from Orders(),
 * a surface with two contexts. Whole strings are compared, so line order, quoting and body
 * delimiters are all part of what is fixed here. A change to the generated wording therefore has
 * to be made in these expectations too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/viewdocument/foundation_access.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;

// The orders of a customer, nested two levels deep below the contexts a and b.
FoundationSurface Orders(std::vector<std::string> children = {}) {
  FoundationSurface s;
  // The entity, shop_order, differs from the orders that ends the ID, so the expectations show
  // which one a text follows: the child argument shopOrderId comes from the entity, while
  // customer-orders-order-lines-list does not contain it.
  s.ID = "foundation.customer.crud.orders";
  s.Entity = "shop_order";
  s.Module = "orders";
  s.Kind = "nested_crud";
  s.Root = "customer";
  s.Context = {FoundationContext{.Name = "a"}, FoundationContext{.Name = "b"}};
  s.Children = std::move(children);
  s.Structure = gentypes::NewStructure("shop_order", std::vector<gentypes::Property>{});
  return s;
}

// Context and Children stay unset here, so each helper returns an empty text, even the catalogue
// helper that is given a name. Child links still succeed, with two empty texts, so a surface
// without children is not an error.
TEST(FoundationScope, TopLevelSurfaceHasNoScope) {
  FoundationSurface s;
  s.ID = "foundation.customer.crud";
  s.Entity = "customer";
  s.Module = "crud";
  s.Kind = "crud";
  s.Structure = gentypes::NewStructure("customer", std::vector<gentypes::Property>{});
  EXPECT_EQ(FoundationScopeFields(s), "");
  EXPECT_EQ(FoundationScopeDefaults(s), "");
  EXPECT_EQ(FoundationScopeBindings(s), "");
  EXPECT_EQ(FoundationScopedCatalogue("customer", s), "");
  EXPECT_EQ(FoundationParentArguments(s), "");
  EXPECT_EQ(FoundationParentLink(s), "");
  const Expected<FoundationChildLinkTexts> links = FoundationChildLinks(s);
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->Accesses, "");
  EXPECT_EQ(links->Actions, "");
}

TEST(FoundationScope, NestedSurfaceCarriesItsContexts) {
  const FoundationSurface s = Orders();
  EXPECT_EQ(FoundationScopeFields(s),
            "add --name=\"a\" --type=\"id\" --required=\"true\"\n"
            "add --name=\"b\" --type=\"id\" --required=\"true\"\n");
  EXPECT_EQ(FoundationScopeDefaults(s),
            "value --name=\"a\" --value=\"11111111-1111-1111-1111-111111111111\"\n"
            "value --name=\"b\" --value=\"11111111-1111-1111-1111-111111111111\"\n");
  EXPECT_EQ(FoundationScopeBindings(s),
            "bind --name=\"a\" --from=\"context.a\"\n"
            "bind --name=\"b\" --from=\"context.b\"\n");
  // The innermost context, b, is the key of the direct parent, so it is passed as id and comes
  // first. The outer context a keeps its own name.
  EXPECT_EQ(FoundationParentArguments(s),
            "bind --name=\"id\" --from=\"context.b\"\n"
            "bind --name=\"a\" --from=\"context.a\"\n");
  // Both objects start with the context fields, in context order, before their own: paging, search
  // and ordering for the query, id for the record.
  EXPECT_EQ(FoundationScopedCatalogue("customer-orders", s),
            "type:object:add --name=\"customer-orders-query\" --fields=<<VORN_VIEW\n"
            "add --name=\"a\" --type=\"id\" --required=\"true\"\n"
            "add --name=\"b\" --type=\"id\" --required=\"true\"\n"
            "add --name=\"page\" --type=\"quantity\" --required=\"true\"\n"
            "add --name=\"search\" --type=\"short_text\" --required=\"true\"\n"
            "add --name=\"orderBy\" --type=\"short_text\" --required=\"true\"\n"
            "add --name=\"orderDirection\" --type=\"short_text\" --required=\"true\"\n"
            "\nVORN_VIEW\n"
            "type:object:add --name=\"customer-orders-record-id\" --fields=<<VORN_VIEW\n"
            "add --name=\"a\" --type=\"id\" --required=\"true\"\n"
            "add --name=\"b\" --type=\"id\" --required=\"true\"\n"
            "add --name=\"id\" --type=\"id\" --required=\"true\"\n"
            "\nVORN_VIEW\n");
  // Bodies nest three deep, and each enclosing level adds an underscore to its delimiter:
  // VORN_VIEW, VORN_VIEW_, VORN_VIEW__. That way the end mark of an inner body cannot close an
  // outer one.
  EXPECT_EQ(FoundationParentLink(s),
            "component:add --id=\"parent\" --type=\"core.action\" --body=<<VORN_VIEW__\n"
            "text:set --role=\"label\" --key=\"core.action.back\"\n"
            "on:activate --body=<<VORN_VIEW_\n"
            "navigate --destination=\"foundation.customer-details\" --history=\"push\" "
            "--arguments=<<VORN_VIEW\n"
            "bind --name=\"id\" --from=\"context.b\"\n"
            "bind --name=\"a\" --from=\"context.a\"\n"
            "\nVORN_VIEW\n"
            "\nVORN_VIEW_\n"
            "\nVORN_VIEW__\n");
}

// The key order_lines is spelled differently by place: childOrderLines as access name, order-lines
// in the permission and destination, and unchanged in the component id and the heading key.
TEST(FoundationScope, ChildLinkOfAnUnderscoredAlias) {
  const Expected<FoundationChildLinkTexts> links =
      FoundationChildLinks(Orders({"foundation.customer.crud.orders.order_lines"}));
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->Accesses,
            "access:use --name=\"childOrderLines\" "
            "--permission=\"foundation.customer-orders-order-lines-read\"\n");
  // The child receives both contexts unchanged plus this surface's own record id, renamed from
  // context.id to shopOrderId. The child thus has one context more than its parent.
  EXPECT_EQ(links->Actions,
            "component:add --id=\"child-order_lines\" --type=\"core.action\" "
            "--body=<<VORN_VIEW__\n"
            "text:set --role=\"label\" --key=\"foundation.customer_orders_order_lines.heading\"\n"
            "visible:when --from=\"access.childOrderLines\" --equals=\"true\"\n"
            "enabled:when --from=\"resource.record.available\" --equals=\"true\"\n"
            "on:activate --body=<<VORN_VIEW_\n"
            "navigate --destination=\"foundation.customer-orders-order-lines-list\" "
            "--history=\"push\" --arguments=<<VORN_VIEW\n"
            "bind --name=\"a\" --from=\"context.a\"\n"
            "bind --name=\"b\" --from=\"context.b\"\n"
            "bind --name=\"shopOrderId\" --from=\"context.id\"\n"
            "\nVORN_VIEW\n"
            "\nVORN_VIEW_\n"
            "\nVORN_VIEW__\n");
}

// The key is what follows the surface's id and a dot. In the access name, dashes, underscores and
// dots all start a new capitalised word; in the permission, underscores become dashes and dots
// stay.
TEST(FoundationScope, ChildKeys) {
  struct Case {
    std::string child;
    std::string accesses;
  };
  const std::vector<Case> cases = {
      {"foundation.customer.crud.orders.notes",
       "access:use --name=\"childNotes\" --permission=\"foundation.customer-orders-notes-read\"\n"},
      {"foundation.customer.crud.orders.sub-items",
       "access:use --name=\"childSubItems\" "
       "--permission=\"foundation.customer-orders-sub-items-read\"\n"},
      // Without the surface's id and a dot the entry is the key, whole.
      {"foundation.customer.crud.orders_notes",
       "access:use --name=\"childFoundationCustomerCrudOrdersNotes\" "
       "--permission=\"foundation.customer-orders-foundation.customer.crud.orders-notes-read\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    const Expected<FoundationChildLinkTexts> links = FoundationChildLinks(Orders({c.child}));
    // The result is dereferenced next, so a failure must end the test here rather than continue.
    ASSERT_TRUE(links.has_value());
    EXPECT_EQ(links->Accesses, c.accesses);
  }
}

// The check runs on the key after dashes have become underscores, which is why -lines is reported
// as _lines. An entry that ends right after the dot leaves an empty key and fails the same way.
TEST(FoundationScope, ChildKeyMustBeginWithALetter) {
  struct Case {
    std::string child;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"foundation.customer.crud.orders.9lines",
       "name first char must be a letter for name '9lines'"},
      {"foundation.customer.crud.orders.-lines",
       "name first char must be a letter for name '_lines'"},
      {"foundation.customer.crud.orders.", "name first char must be a letter for name ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    // A valid child precedes the bad one, so one bad key fails the whole call instead of being
    // skipped.
    EXPECT_THAT(FoundationChildLinks(Orders({"foundation.customer.crud.orders.notes", c.child})),
                ::testing::AllOf(HasError(ErrorCode::kInvalidArgument), ErrorIs(c.message)));
  }
}

}  // namespace
}  // namespace vorn::viewdocument
