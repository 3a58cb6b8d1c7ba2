/*
 * Checks how definition text is read into nodes with source lines, written back, searched for
 * definition syntax and read as parameter declarations. Inputs are short command texts with
 * heredoc blocks, and errors are compared by their message. The write test feeds its output back
 * into the reader, so it holds the two sides together.
 */
#include "scripts/viewdocument/definitions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

TEST(DefinitionNodesAt, ReadsOptionsAndLocations) {
  const auto nodes = DefinitionNodesAt(
      "action:define --name=a --body=<<B\nstate:set --name=x\nB\nuse --flag --expr=a=b", "L", 0);
  ASSERT_THAT(nodes, IsOk());
  ASSERT_EQ(nodes->size(), 2u);
  const DefinitionNode& first = (*nodes)[0];
  EXPECT_EQ(first.name, "action:define");
  // The options come back in key order, not in the order written, and the block's value has lost
  // its closing line break.
  EXPECT_THAT(first.args, ElementsAre(Pair("body", "state:set --name=x"), Pair("name", "a")));
  EXPECT_EQ(first.at.Path, "L");
  EXPECT_EQ(first.at.Line, 1);
  // A block value is located at its first content line, one below the command that opens it; a
  // value on the command line has the command's line.
  EXPECT_EQ(first.sources.at("body").Line, 2);
  EXPECT_EQ(first.sources.at("name").Line, 1);
  const DefinitionNode& second = (*nodes)[1];
  EXPECT_EQ(second.at.Line, 4);
  // An option without an equals sign reads as "true", and only the first equals sign splits name
  // from value, so `--expr=a=b` gives "a=b".
  EXPECT_THAT(second.args, ElementsAre(Pair("expr", "a=b"), Pair("flag", "true")));
}

TEST(DefinitionNodesAt, RefusesWordsThatAreNotOptions) {
  const struct {
    std::string text;
    int first_line;
    std::string want;
  } cases[] = {
      {"use --name x", 3, "L:3: expected declaration option"},
      {"\n\nuse --name=x y", -5, "L:3: expected declaration option"},
      {"use --name=x --name=y", 1, "duplicate option name"},
      {"use --name=\"x", 1, "parse command on line 1: unterminated quoted string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(DefinitionNodesAt(c.text, "L", c.first_line), ErrorIs(c.want));
  }
  // Empty text is no error and gives no nodes.
  EXPECT_THAT(DefinitionNodesAt("", "L", 1), ::vorn::testing::HasValue(::testing::IsEmpty()));
}

TEST(EncodeDefinitionNode, SortsOptionsAndDropsLocations) {
  DefinitionNode node{.name = "x", .at = {.Path = "L", .Line = 9}};
  node.args = {{"name", "n"}, {"body", "b"}, {"as", "a"}};
  EXPECT_EQ(EncodeDefinitionNode(node), "x --as=\"a\" --body=\"b\" --name=\"n\"\n");
  node.args = {{"body", "one\ntwo"}, {"name", "n"}};
  EXPECT_EQ(EncodeDefinitionNode(node), "x --body=<<VORN_VIEW\none\ntwo\nVORN_VIEW --name=\"n\"\n");
  // What it writes reads back to the same options.
  const auto again = DefinitionNodesAt(EncodeDefinitionNode(node), "L", 1);
  ASSERT_THAT(again, IsOk());
  ASSERT_EQ(again->size(), 1u);
  // Only the options are compared, since the second reading gives the node locations of its own.
  EXPECT_EQ(again->front().args, node.args);
}

// A marker word counts where it stands as a command or as a nested block's command, not inside a
// plain value such as `--title` or `--key`. A plain action:define or action:use does not count;
// the parameters or arguments option makes the difference. Text that holds a marker word but
// cannot be read counts as having definitions.
TEST(HasDefinitions, FilterThenParse) {
  const struct {
    std::string name;
    std::string text;
    bool want;
  } cases[] = {
      {"no marker word", "view:add --id=v --body=<<B\nscreen:add --id=s\nB", false},
      {"every only in a text value",
       "view:add --id=v --body=<<B\nscreen:add --id=s --body=<<C\ntext:set --key=every\nC\nB",
       false},
      {"only the view's own actions and plain uses",
       "view:add --body=<<B\naction:define --name=save --body=<<C\nfeedback:clear\nC\n"
       "screen:add --id=s --body=<<C\non:enter --body=<<D\naction:use --name=save\nD\nC\nB",
       false},
      {"an action with parameters",
       "view:add --body=<<B\naction:define --name=a --parameters= --body=x\nB", true},
      {"a use with arguments", "view:add --body=<<B\naction:use --name=a --arguments=\nB", true},
      {"a condition use deep in a block",
       "view:add --body=<<B\nscreen:add --id=s --body=<<C\ncomponent:add --id=c --body=<<D\n"
       "visible:when --condition=<<E\ncondition:use --name=x\nE\nD\nC\nB",
       true},
      {"an import at the top", "definitions:import --path=a.vorn --as=a", true},
      {"an unreadable text with a marker word", "every \"unterminated", true},
      {"an error set use", "service:define --body=<<B\nerror-set:use --name=e\nB", true},
      {"a marker word inside a value that is not a block", "x --title=<<T\ncondition:use\nT",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HasDefinitions(c.text), c.want);
  }
}

// The 41 wraps put "every" at depth 41 when the count starts at 0, one past the last depth looked
// at. Starting at -1 moves the same text to depth 40, where it is found. Each wrap has its own
// delimiter, E0 to E40, so no inner closing line ends an outer block.
TEST(HasDefinitionSyntax, StopsAtDepth40) {
  std::string text = "every";
  for (int i = 0; i < 41; ++i) {
    text = "view:add --body=<<E" + std::to_string(i) + "\n" + text + "\nE" + std::to_string(i);
  }
  EXPECT_FALSE(HasDefinitionSyntax(text, 0));
  EXPECT_TRUE(HasDefinitionSyntax(text, -1));
}

// A state or value parameter must have a type and the form kind must not, and both mistakes give
// the same message. The other cases cover a repeated name, a name with a leading hyphen, an
// unknown kind, an option parameter:add does not know and a command other than parameter:add.
TEST(DefinitionParameters, KindsTypesAndNames) {
  const Context& ctx = Context::Background();
  const auto ok = DefinitionParameters(
      ctx, "parameter:add --name=f --kind=form\nparameter:add --name=s --kind=state --type=text");
  ASSERT_THAT(ok, IsOk());
  ASSERT_EQ(ok->size(), 2u);
  // Index 1 is the second declaration, so this also pins that parameters keep their written order.
  EXPECT_EQ((*ok)[1].Arg("type"), "text");
  EXPECT_THAT(DefinitionParameters(ctx, ""), ::vorn::testing::HasValue(::testing::IsEmpty()));
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"parameter:add --name=v --kind=value",
       "parameter v: type is required only for state and value"},
      {"parameter:add --name=f --kind=form --type=text",
       "parameter f: type is required only for state and value"},
      {"parameter:add --name=a --kind=form\nparameter:add --name=a --kind=dialog",
       "invalid or duplicate parameter a"},
      {"parameter:add --name=-a --kind=form", "invalid or duplicate parameter -a"},
      {"parameter:add --name=a --kind=widget", "unknown parameter kind widget"},
      {"parameter:add --name=a --kind=form --default=x",
       "parameter:add: unknown argument --default=x"},
      {"bind --name=a", "command bind is unavailable in this subterminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(DefinitionParameters(ctx, c.text), ErrorIs(c.want));
  }
}

}  // namespace
}  // namespace vorn::viewdocument
