/*
 * Parses small template texts into maps of trees keyed by template name, then checks the trees
 * through their printed form, error locations and emptiness. The parser learns which identifiers
 * are functions from a callback in its options, so the tests share one set of options that knows
 * three names, and the last test leaves the callback out to see the refusal. Nothing is executed
 * here.
 */
#include "platform/gotemplate/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::gotemplate {
namespace {

// Names the parser accepts as functions in these tests; another identifier in function position
// fails the parse.
ParseOptions Options() {
  ParseOptions options;
  options.has_function = [](std::string_view name) { return name == "index" || name == "printf" || name == "print"; };
  return options;
}

TEST(GoTemplateParse, TreesPrintAsGoPrintsThem) {
  // Expected forms are Go 1.19's Tree.Root.String() of the same texts.
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Printing normalizes the text: an "else if" becomes an if nested in the else, a block becomes
  // the template call it stands for, "=" prints as ":=", and comments and trimmed space are gone.
  const Case cases[] = {
      {"a{{.X.Y}}b", "a{{.X.Y}}b"},
      {"{{if $x := .A}}{{$x}}{{else if .B}}b{{else}}c{{end}}",
       "{{if $x := .A}}{{$x}}{{else}}{{if .B}}b{{else}}c{{end}}{{end}}"},
      {"{{range $i, $e := .L}}{{$i}}{{end}}", "{{range $i, $e := .L}}{{$i}}{{end}}"},
      {"{{with (index .M \"k\").F}}{{. | printf \"%q\"}}{{end}}",
       "{{with (index .M \"k\").F}}{{. | printf \"%q\"}}{{end}}"},
      {"{{template \"t\" .}}{{block \"b\" 1}}x{{end}}", "{{template \"t\" .}}{{template \"b\" 1}}"},
      {"{{$x = 1}}{{/* c */}}{{- 'a' -}}  {{`r`}} {{nil | print}}", "{{$x := 1}}{{'a'}}{{`r`}} {{nil | print}}"},
      {"{{range .}}{{break}}{{continue}}{{end}}", "{{range .}}{{break}}{{continue}}{{end}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Expected<std::map<std::string, std::shared_ptr<const Tree>>> trees = ParseTrees("t", c.text, Options());
    ASSERT_THAT(trees, vorn::testing::IsOk());
    EXPECT_EQ(trees->at("t")->root()->String(), c.want);
  }
}

TEST(GoTemplateParse, CollectsDefinitionsAndBlocks) {
  Expected<std::map<std::string, std::shared_ptr<const Tree>>> trees = ParseTrees(
      "main", "x{{define \"a\"}}A{{end}}\n{{block \"b\" .}}B{{end}}", Options());
  ASSERT_THAT(trees, vorn::testing::IsOk());
  ASSERT_EQ(trees->size(), 3u);
  EXPECT_EQ(trees->at("a")->root()->String(), "A");
  EXPECT_EQ(trees->at("b")->root()->String(), "B");
  EXPECT_EQ(trees->at("b")->parse_name(), "main");  // errors in "b" point into "main"
  // The text node starts right after {{block "b" .}}, which is 15 bytes long, so its column,
  // counted from zero, is 15.
  const Node& block_text = *trees->at("b")->root()->nodes[0];
  EXPECT_EQ(trees->at("b")->ErrorLocation(block_text), "main:2:15");
}

TEST(GoTemplateParse, EmptyTreesHoldOnlySpaceAndComments) {
  struct Case {
    std::string_view text;
    bool empty;
  };
  const Case cases[] = {
      {"", true},
      {" \t\n", true},
      {"\xc2\xa0\xe3\x80\x80", true},  // no-break space and ideographic space are white space too
      {"{{/* only */}}  ", true},
      {"x", false},
      {"{{.}}", false},
      {"{{if 1}}{{end}}", false},
      {"\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Expected<std::map<std::string, std::shared_ptr<const Tree>>> trees = ParseTrees("t", c.text, Options());
    ASSERT_THAT(trees, vorn::testing::IsOk());
    EXPECT_EQ(IsEmptyTree(trees->at("t")->root()), c.empty);
  }
}

TEST(GoTemplateParse, IdentifiersMustBeFunctions) {
  // With no has_function set, even the name of a builtin is unknown.
  ParseOptions none;
  EXPECT_THAT(ParseTrees("t", "{{print 1}}", none),
              vorn::testing::ErrorIs("template: t:1: function \"print\" not defined"));
  EXPECT_EQ(ParseTrees("t", "{{print 1}}", none).error().code(), ErrorCode::kInvalidArgument);
}

}  // namespace
}  // namespace vorn::gotemplate
