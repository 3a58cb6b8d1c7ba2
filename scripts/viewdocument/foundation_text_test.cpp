/*
 * Pins the exact text of the declaration writers and checks that generated commands survive being
 * read back. Most tests compare whole strings, so option order, escaping, block markers and blank
 * lines all count as part of the format. The round-trip tests instead pass the written text to
 * Declarations with a small command table and compare the option values that come out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/context.h"
#include "scripts/viewdocument/foundation.h"
#include "scripts/viewdocument/syntax.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::IsOk;

TEST(FoundationCommand, OneLineInTheGivenOrder) {
  // Options keep the order given rather than being sorted, quotes and backslashes gain a
  // backslash, and an empty value is still written as a quoted pair.
  EXPECT_EQ(FoundationCommand("add", {{"z", "1"}, {"a", "say \"hi\" \\"}, {"e", ""}}),
            "add --z=\"1\" --a=\"say \\\"hi\\\" \\\\\" --e=\"\"\n");
  // A vector selects the span overload; the braced lists elsewhere select the initializer_list
  // one.
  EXPECT_EQ(FoundationCommand("feedback:clear", std::vector<Option>{}), "feedback:clear\n");
  // The value itself has a line equal to the default marker, so the marker grows by one underscore
  // to keep the block from closing early.
  EXPECT_EQ(FoundationCommand("x", {{"v", "a\nVORN_VIEW"}}),
            "x --v=<<VORN_VIEW_\na\nVORN_VIEW\nVORN_VIEW_\n");
}

TEST(FoundationCommand, NestedBlocksCarryTheShortestMarkerInnermost) {
  const std::string inner = FoundationCommand("c", {{"v", "a\nb"}});
  const std::string middle = FoundationCommand("b", {{"body", inner}});
  const std::string outer = FoundationCommand("a", {{"body", middle}});
  // Each level contains the marker of the level inside it and therefore needs one more underscore.
  // The blank line before the two outer closing markers comes from the nested command's own line
  // feed, followed by the one that separates body from marker; "a\nb" ends without a line feed and
  // gets no blank line.
  EXPECT_EQ(outer,
            "a --body=<<VORN_VIEW__\n"
            "b --body=<<VORN_VIEW_\n"
            "c --v=<<VORN_VIEW\na\nb\nVORN_VIEW\n"
            "\nVORN_VIEW_\n"
            "\nVORN_VIEW__\n");
}

// Every value without a carriage return comes back byte for byte, at every level of nesting.
TEST(FoundationCommand, DeclarationsReadNestedValuesBack) {
  // Maps each command name to the option names used with it, separated by spaces.
  const CommandTable table = {{"outer", "body after"}, {"inner", "v w"}};
  // The values cover quoting, trailing and lone line feeds, text that looks like a marker or an
  // option, and whitespace that must not be trimmed.
  const std::vector<std::string> values = {
      "",
      "plain",
      "say \"hi\"",
      "back\\slash \\\" \\\\",
      "two\nlines",
      "ends in a line feed\n",
      "\n",
      "\n\n",
      "VORN_VIEW",
      "VORN_VIEW\nVORN_VIEW_",
      "x\nVORN_VIEW_\nVORN_VIEW__\n",
      "--not-an-option",
      "<<EOF",
      "  indented\n\tbody  ",
      "$HOME ${x} # no comment",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // The second option shows that reading resumes correctly after the value under test, whether
    // that was quoted or a block.
    const std::string inner = FoundationCommand("inner", {{"v", value}, {"w", "y"}});
    const std::string outer = FoundationCommand("outer", {{"body", inner}, {"after", "z"}});
    const auto read_outer = Declarations(Context::Background(), outer, table);
    ASSERT_THAT(read_outer, IsOk());
    // Asserted rather than expected, because calling front() on an empty result would be undefined
    // behaviour.
    ASSERT_EQ(read_outer->size(), 1u);
    EXPECT_EQ(read_outer->front().Arg("body"), inner);
    EXPECT_EQ(read_outer->front().Arg("after"), "z");
    // Reading inner directly is enough, as the body was just shown to equal it byte for byte.
    const auto read_inner = Declarations(Context::Background(), inner, table);
    ASSERT_THAT(read_inner, IsOk());
    ASSERT_EQ(read_inner->size(), 1u);
    EXPECT_EQ(read_inner->front().Arg("v"), value);
    EXPECT_EQ(read_inner->front().Arg("w"), "y");
  }
}

TEST(FoundationCommand, HeredocBodiesDropCarriageReturns) {
  const CommandTable table = {{"x", "v"}};
  // The line feed forces the block form, and the round trip then loses the carriage return:
  // "a\r\nb" comes back as "a\nb".
  const auto read = Declarations(Context::Background(), FoundationCommand("x", {{"v", "a\r\nb"}}),
                                 table);
  ASSERT_THAT(read, IsOk());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().Arg("v"), "a\nb");
}

TEST(FoundationMessage, FourLocalesInOrder) {
  // The four locale lines form one block body, whose last line feed causes the blank line before
  // the marker. Non-ASCII text passes through unescaped.
  EXPECT_EQ(FoundationMessage("foundation.order.title", "Orders", "Zamówienia", "Bestellungen",
                              "订单"),
            "message:add --key=\"foundation.order.title\" --body=<<VORN_VIEW\n"
            "locale:add --language=\"en\" --text=\"Orders\"\n"
            "locale:add --language=\"pl\" --text=\"Zamówienia\"\n"
            "locale:add --language=\"de\" --text=\"Bestellungen\"\n"
            "locale:add --language=\"zh\" --text=\"订单\"\n"
            "\nVORN_VIEW\n");
}

TEST(FoundationFieldsDeclaration, IdFirstThenEachNameOnce) {
  // The first and last entries repeat names that are already declared, so neither may appear in
  // the output. Designated initializers must follow the member order of the struct, which is why
  // Nullable stands before Name.
  const std::vector<FoundationField> fields = {
      {.Name = "id", .Type = "id"},
      {.Name = "placedAt", .Type = "date_time", .Required = true},
      {.Nullable = true, .Name = "createdAt", .Type = "created_at"},
      {.Name = "level", .Type = "role"},
      {.Name = "cover", .Type = "image", .PortableType = "media.image"},
      {.Name = "placedAt", .Type = "short_text"},
  };
  // The written type can differ from the model type: "created_at" becomes "instant", "role"
  // becomes "foundation.role", and "image" with a PortableType takes that value.
  EXPECT_EQ(FoundationFieldsDeclaration(fields),
            "add --name=\"id\" --type=\"id\" --required=\"true\"\n"
            "add --name=\"placedAt\" --type=\"date_time\"\n"
            "add --name=\"createdAt\" --type=\"instant\" --nullable=\"true\"\n"
            "add --name=\"level\" --type=\"foundation.role\"\n"
            "add --name=\"cover\" --type=\"media.image\"\n");
}

TEST(FoundationFieldCommand, LabelledField) {
  EXPECT_EQ(FoundationFieldCommand("f-name", "$record.name", "edit", "foundation.order.name"),
            "field:add --id=\"f-name\" --from=\"$record.name\" --mode=\"edit\" --body=<<VORN_VIEW\n"
            "text:set --role=\"label\" --key=\"foundation.order.name\"\n"
            "\nVORN_VIEW\n");
}

TEST(FoundationMoneyPaths, ListAndOtherOperations) {
  FoundationSurface s;
  // The title is there to be filtered out by its type.
  s.List = {{.Name = "total", .Type = "money"}, {.Name = "title", .Type = "short_text"}};
  // The repeated "total" checks that a name found in both lists is written once.
  s.Persist = {{.Name = "total", .Type = "money"}, {.Name = "deposit", .Type = "money"}};
  const struct {
    std::string operation;
    std::string want;
  } cases[] = {
      {"list", "items.*.total.value"},
      {"read", "total.value deposit.value"},
      {"create", "total.value deposit.value"},
  };
  // For "list" the deposit must be missing, because only the List fields are used and each path
  // runs through the items; the other operations add Persist without a prefix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(FoundationMoneyPaths(c.operation, s), c.want);
  }
  // With no fields the result is empty, with no stray separator.
  EXPECT_EQ(FoundationMoneyPaths("read", FoundationSurface{}), "");
}

}  // namespace
}  // namespace vorn::viewdocument
