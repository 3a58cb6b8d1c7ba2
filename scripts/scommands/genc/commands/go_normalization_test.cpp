/*
 * Checks which types the walk from published methods reaches, the records made from them and the
 * exact texts of the failures. OrdersProject builds one catalogue whose methods each bring in a
 * different shape of type, and Published makes the web or MCP methods in it. The failure cases
 * start from that same project and change a single method, so an error can come only from the
 * types that the case adds or names.
 */
#include "scripts/scommands/genc/commands/go_normalization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/typecontract/builtins.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using typecontract::Field;
using typecontract::Type;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Sets exactly one of the two channels: MCP alone when mcp is true, web alone otherwise. An empty
// input or output stands for a method without one.
protocol::MethodContract Published(std::string input, std::string output, bool mcp = false) {
  protocol::MethodContract method{
      .Kind = "read", .Input = std::move(input), .Output = std::move(output)};
  if (mcp) {
    method.MCP = protocol::MethodMCP{.Name = "tool"};
  } else {
    method.Web = protocol::MethodWeb{.Access = "authenticated"};
  }
  return method;
}

// Orders over the built-in types: a web method, an MCP-only method, an input-less method and
// an unpublished one whose types are used nowhere else.
viewdocument::Project OrdersProject() {
  viewdocument::PortableCatalogue catalogue;
  // The types below build on short_text, quantity and integer, which come from the built-ins and
  // so turn up in the expected ids too.
  catalogue.Types = typecontract::Builtins();
  // The list covers the edge cases of the walk: a field without a type, a list without an element
  // type, a tree that reaches itself through its list, and a simple type that still carries a
  // field.
  for (Type type : {
           Type{.ID = "order.code",
          .Kind = "simple",
          .Base = "short_text",
          .Normalization = {"trim-space", "lower-ascii"}},
           Type{.ID = "order.item",
           .Kind = "object",
           .Fields = {Field{.Name = "code", .Type = "order.code"},
                      Field{.Name = "count", .Type = "quantity"}, Field{.Name = "loose"}}},
           Type{.ID = "order.items", .Kind = "list", .ElementType = "order.item"},
           Type{.ID = "order.tree",
           .Kind = "object",
           .Fields = {Field{.Name = "children", .Type = "order.trees"}}},
           Type{.ID = "order.trees", .Kind = "list", .ElementType = "order.tree"},
           Type{.ID = "order.bare_list", .Kind = "list"},
           Type{.ID = "order.tagged",
           .Kind = "simple",
           .Base = "short_text",
           .Fields = {Field{.Name = "x", .Type = "order.extra"}}},
           Type{.ID = "order.extra", .Kind = "simple", .Base = "integer"},
           Type{.ID = "order.mcp",
           .Kind = "simple",
           .Base = "short_text",
           .Normalization = {"collapse-space", "upper-ascii"}},
           Type{.ID = "order.hidden", .Kind = "simple", .Base = "short_text"},
       }) {
    catalogue.Types.Put(std::move(type));
  }
  protocol::MethodContainer orders{.Name = "orders"};
  // The hidden method sets neither Web nor MCP, so the walk passes over it and order.hidden must
  // not appear in any result.
  orders.Methods = {
      {"find", Published("order.code", "order.items")},
      {"tree", Published("", "order.tree")},
      {"bare", Published("order.tagged", "order.bare_list")},
      {"suggest", Published("", "order.mcp", true)},
      {"hidden", {.Kind = "read", .Input = "order.hidden", .Output = "order.hidden"}}};
  catalogue.Services = {{"orders", orders}};
  viewdocument::Project project;
  project.Runtime.emplace().Portable = std::move(catalogue);
  return project;
}

// Reduces the types to their ids in the order given, so that a matcher can check the order and the
// absence of duplicates at once.
std::vector<std::string> Ids(const std::vector<Type>& types) {
  std::vector<std::string> out;
  for (const Type& type : types) out.push_back(type.ID);
  return out;
}

TEST(PublishedMethodTypes, ReachedFromPublishedMethodsOnceInByteOrder) {
  const Expected<std::vector<Type>> types = PublishedMethodTypes(OrdersProject());
  ASSERT_THAT(types, IsOk());
  // MCP-only types are in, the unpublished method's are not, the recursive tree is listed
  // once, and the fields of a non-object type are still walked.
  EXPECT_THAT(Ids(*types), ElementsAre("integer", "order.bare_list", "order.code", "order.extra",
                                       "order.item", "order.items", "order.mcp", "order.tagged",
                                       "order.tree", "order.trees", "quantity", "short_text"));

  // The two early returns in turn: first a project without a runtime, then one whose runtime has
  // no portable catalogue.
  viewdocument::Project none;
  EXPECT_THAT(PublishedMethodTypes(none), IsOk());
  none.Runtime.emplace();
  const Expected<std::vector<Type>> empty = PublishedMethodTypes(none);
  ASSERT_THAT(empty, IsOk());
  EXPECT_THAT(*empty, IsEmpty());
}

TEST(PublishedMethodTypes, Failures) {
  struct Case {
    std::string name;
    std::vector<Type> types;
    std::string output;
    std::string error;
  };
  // In the first case a.b is reached as the output and takes the name, then its field leads to
  // a-b, which maps to the same name. The message therefore gives a-b first and a.b second.
  const std::vector<Case> cases = {
      {"a.b and a-b collide",
       {Type{.ID = "a.b", .Kind = "object", .Fields = {Field{.Name = "x", .Type = "a-b"}}},
        Type{.ID = "a-b", .Kind = "simple", .Base = "short_text"}},
       "a.b",
       "type normalizer names collide for a-b and a.b"},
      {"missing contract",
       {Type{.ID = "a.b", .Kind = "simple", .Base = "nowhere"}},
       "a.b",
       "type nowhere has no normalization contract"},
      {"missing output", {}, "absent", "type absent has no normalization contract"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewdocument::Project project = OrdersProject();
    viewdocument::PortableCatalogue& catalogue = *project.Runtime->Portable;
    for (const Type& type : c.types) catalogue.Types.Put(type);
    // The tree method has no input, so the walk of this method begins at the output under test.
    // The other methods keep their valid types and add no failure.
    catalogue.Services.at("orders").Methods.at("tree").Output = c.output;
    EXPECT_THAT(PublishedMethodTypes(project), ErrorIs(c.error));
    // The list of records passes the error of the walk on with its text unchanged.
    EXPECT_THAT(GoNormalizers(project), ErrorIs(c.error));
  }
}

TEST(GoNormalizers, OneRecordPerType) {
  const Expected<std::vector<NormalizationType>> got = GoNormalizers(OrdersProject());
  ASSERT_THAT(got, IsOk());
  // Looks a record up by id. ADD_FAILURE is used because the ASSERT macros return without a value
  // and so do not compile in a lambda that returns a pointer.
  const auto find = [&](std::string_view id) -> const NormalizationType* {
    for (const NormalizationType& n : *got) {
      if (n.ID == id) return &n;
    }
    ADD_FAILURE() << "no " << id;
    return nullptr;
  };
  const NormalizationType* code = find("order.code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->Function, "normalizeOrderCode");
  EXPECT_EQ(code->Base, "normalizeShortText");
  EXPECT_THAT(code->Steps, ElementsAre("strings.TrimSpace", "lowerPanelASCII"));
  EXPECT_FALSE(code->Object);

  const NormalizationType* item = find("order.item");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->Object);
  // An object without a base gets an empty name here, not a call to a function that does not
  // exist.
  EXPECT_EQ(item->Base, "");
  ASSERT_EQ(item->Fields.size(), 3u);
  EXPECT_EQ(item->Fields[0].Name, "code");
  EXPECT_EQ(item->Fields[0].Function, "normalizeOrderCode");
  EXPECT_EQ(item->Fields[1].Function, "normalizeQuantity");
  EXPECT_EQ(item->Fields[2].Function, "");  // a field without type

  EXPECT_EQ(find("order.items")->Element, "normalizeOrderItem");
  EXPECT_EQ(find("order.bare_list")->Element, "");
  // The walk does follow the field of order.tagged, which is why order.extra is listed above, but
  // the record of a simple type leaves its fields out.
  EXPECT_THAT(find("order.tagged")->Fields, IsEmpty());  // not an object
  EXPECT_THAT(find("order.mcp")->Steps, ElementsAre("collapsePanelSpace", "upperPanelASCII"));
}

TEST(NewNormalizationType, RefusesUnknownSteps) {
  // The first step is valid, so the failure shows that later steps are checked too. The quote
  // inside the second one proves that the step is printed in quoted and escaped form.
  const Type type{.ID = "x", .Kind = "simple", .Normalization = {"trim-space", "snake\"case"}};
  EXPECT_THAT(NewNormalizationType("x", type),
              ErrorIs("type x has unsupported normalization \"snake\\\"case\""));
}

}  // namespace
}  // namespace vorn::commands
