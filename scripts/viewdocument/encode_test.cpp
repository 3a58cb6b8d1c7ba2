/*
 * Pins the exact text Command produces, checks that the script parser reads it back, and tabulates
 * which options hold nested blocks. The first two tests cover writing: one compares whole strings,
 * the other sends awkward values through the parser and compares the arguments. The last two cover
 * the block rule, first with a value in hand and then by command and option name alone. The tests
 * share no state, and each loop traces its current case so that a failure names it.
 */
#include "scripts/viewdocument/encode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::IsOk;

// The delimiter grows until the value no longer holds it: "a\nVORN_VIEW" needs VORN_VIEW_, and a
// value that already holds VORN_VIEW_ needs VORN_VIEW__. A lone carriage return is enough to force
// a heredoc. The value "a\n" leaves an empty line before the delimiter, because the line feed that
// ends the body is added to the value's own.
TEST(Command, QuotesEveryValueAndDelimitsLinesWithAHeredoc) {
  const struct {
    std::string name;
    std::vector<Option> options;
    // The whole expected text, compared byte for byte, so a change in spacing or quoting fails
    // too.
    std::string want;
  } cases[] = {
      {"feedback:clear", {}, "feedback:clear"},
      {"state:set", {{"name", "a\"b\\c"}}, R"(state:set --name="a\"b\\c")"},
      {"x", {{"v", "two words"}, {"e", ""}}, R"(x --v="two words" --e="")"},
      {"x", {{"v", "a\nVORN_VIEW"}}, "x --v=<<VORN_VIEW_\na\nVORN_VIEW\nVORN_VIEW_"},
      {"x",
       {{"v", "VORN_VIEW_\nVORN_VIEW"}},
       "x --v=<<VORN_VIEW__\nVORN_VIEW_\nVORN_VIEW\nVORN_VIEW__"},
      {"x", {{"v", "a\rb"}}, "x --v=<<VORN_VIEW\na\rb\nVORN_VIEW"},
      {"x", {{"body", "a\n"}, {"id", "i"}}, "x --body=<<VORN_VIEW\na\n\nVORN_VIEW --id=\"i\""},
      // Never sorted: the options come in the order given.
      {"x", {{"z", "1"}, {"a", "2"}}, R"(x --z="1" --a="2")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Command(c.name, c.options), c.want);
  }
}

TEST(Command, ReadsBackToTheSameValues) {
  // Values holding a line feed travel as heredocs and the others in double quotes. The list covers
  // text a reader could take for syntax: quotes, backslashes, "$" and "#", "<<EOF", a leading
  // "--", and lines equal to the delimiter itself.
  const std::vector<std::string> values = {
      "",
      "plain",
      "a \"quoted\" \\ back\\slash",
      "two\nlines",
      "ends in a line feed\n",
      "\n",
      "VORN_VIEW\nVORN_VIEW_",
      "  indented\n\tbody  ",
      "a\r\nb",
      "$HOME ${x} #not",
      "<<EOF",
      "--not-an-option",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // The second option shows that reading resumes after the value: if the end of a quoted value
    // or heredoc were missed, "--after=y" would not come back as an argument of its own.
    const std::string text = Command("x", std::vector<Option>{{"v", value}, {"after", "y"}});
    const auto parsed = terminal::ParseDeclarationsString(text, "t", 1);
    // Asserts rather than expects, since the lines below dereference the result; a failure here
    // ends the test, and the remaining values are not tried.
    ASSERT_THAT(parsed, IsOk());
    ASSERT_EQ(parsed->size(), 1u);
    // Equals the value except where it holds a carriage return and line feed pair: "a\r\nb" is
    // expected back as "a\nb".
    std::string want = value;
    // The line reader drops a carriage return before a line feed.
    for (std::size_t at; (at = want.find("\r\n")) != std::string::npos;) want.erase(at, 1);
    // The parser's arguments start with the command name, and each option follows as one
    // "--name=value" word with quoting and heredoc marks removed.
    EXPECT_THAT(parsed->front().Arguments, ::testing::ElementsAre("x", "--v=" + want, "--after=y"));
  }
}

TEST(DeclarationSubterminal, ValueOptionsLookAtTheirValue) {
  // The "state:set" rows share command and option, so the value alone flips the answer: one line,
  // JSON over several lines and a "parameter." start give false, two declarations give true.
  // "prop:set" shows that a line feed is not enough when the command's "value" does not nest. The
  // "entity:module:def" rows cover its colon rule, which the table in the next test leaves out.
  const struct {
    std::string command, option, value;
    bool want;
  } cases[] = {
      {"state:set", "value", "state:set --name a", false},
      {"state:set", "value", "{\n\"a\": 1\n}", false},
      {"state:set", "value", "parameter.x\nmore", false},
      {"state:set", "value", "state:set --name a\nstate:set --name b", true},
      {"state:list:append", "value", "a\nb", true},
      {"prop:set", "value", "a\nb", false},
      {"view:add", "body", "screen:add --id s", true},
      {"view:add", "body", "", true},
      {"view:add", "data", "x", true},
      {"view:add", "title", "a\nb", false},
      {"entity:module:def", "owner:relation", "x", true},
      {"entity:module:def", "list", "x", false},
      {"entity:module:def", "my:slot", "x", true},
      {"entity:module:def", "a:b:c", "x", false},
      {"entity:module:def", "property:list:list", "x", true},
      {"entity:module:def", "children", "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " --" + c.option + "=" + c.value);
    EXPECT_EQ(DeclarationSubterminal(c.command, c.option, c.value), c.want);
  }
}

// One row or more per rule of the table, in the table's order; rules 1 to 4 decide for their
// commands and never fall through to the later ones.
TEST(DeclarationBlock, EachRuleOfTheTable) {
  // The numbers in the rows follow the order of the checks in DeclarationBlock, so moving a check
  // can flip a row. Rows expecting false matter as much as the others: "run:lock" with "arguments"
  // fails if table rows stop being final, and "navigate" with "navigation-arguments" fails if that
  // option is opened to commands outside "on:".
  const struct {
    std::string command, option;
    // The answer from the names alone: "state:list:merge" with "value" is true here, although
    // DeclarationSubterminal would still refuse a single-line value.
    bool want;
  } cases[] = {
      // 1: commands with a row of their own.
      {"gen:for", "body", true},
      {"gen:for", "data", false},
      {"flow:if", "then", true},
      {"flow:try", "finally", true},
      {"where:and", "conditions", true},
      {"state:set", "data", true},
      {"state:set", "name", false},
      {"add", "query:main", true},
      {"add", "children", true},
      {"add", "name", false},
      {"module:add", "for", true},
      {"module:add", "modules:x", true},
      {"app:module:add", "home", true},
      {"app:module:add", "property:map:x", true},
      {"app:module:add", "property:x", false},
      {"app:module:def", "relation:map:x", true},
      {"app:module:def", "navigation", false},
      {"entity:base:overwrite", "system", true},
      {"outlet:add", "events", true},
      {"widget:entity:add", "query", true},
      {"locale:add", "forms", true},
      {"message:add", "parameters", true},
      {"runtime:add", "contexts", true},
      {"form:prepare", "success", true},
      {"run:parallel", "task:a", true},
      {"type:enum:add", "values", true},
      {"watch:changes", "onchange:x", true},
      {"component:use", "settings", true},
      {"permission:define", "input", true},
      {"gen:views:load", "select", true},
      {"type:projection:add", "fields", true},
      {"component:define", "events", true},
      {"destination:define", "defaults", true},
      {"gen:files:onchange", "index", true},
      // A row decides even for an option that a later rule would take.
      {"run:lock", "arguments", false},
      {"type:object:add", "body", true},
      // 2: the definition commands.
      {"condition:define", "parameters", true},
      {"request-group:define", "body", true},
      {"definitions:import", "path", false},
      {"action:define", "body", true},
      // 3: the use commands.
      {"content:use", "arguments", true},
      {"error-set:use", "arguments", true},
      {"action:use", "name", false},
      // 4.
      {"every", "condition", true},
      {"every", "group", false},
      {"catalog:define", "body", true},
      {"catalog:define", "arguments", false},
      {"foundation:generate", "field-lookups", true},
      {"foundation:generate", "shell", false},
      // 5: body.
      {"service:define", "body", true},
      {"on:whatever", "body", true},
      {"otherwise", "body", true},
      {"prop:set", "body", false},
      // 6: by option name.
      {"on:invoke", "on-success", true},
      {"on:submit", "map", false},
      {"view:add", "publish", true},
      {"if", "else", true},
      {"list", "items", true},
      {"state:list:merge", "value", true},
      {"leave:guard", "forms", true},
      {"record", "fields", true},
      {"item", "initial", true},
      {"invoke", "unknown", true},
      {"not", "condition", true},
      {"message", "parameters", true},
      {"on:change", "navigation-arguments", true},
      {"navigate", "navigation-arguments", false},
      {"on:submit", "arguments", true},
      {"navigation:replace-parameters", "arguments", true},
      {"access:use", "error", true},
      {"state:add", "success", false},
      // 7.
      {"screen:add", "id", false},
      {"unknown:command", "body", false},
  };
  for (const auto& c : cases) {
    // All rows share the one expectation below, so the trace is what tells which command and
    // option failed.
    SCOPED_TRACE(c.command + " --" + c.option);
    EXPECT_EQ(DeclarationBlock(c.command, c.option), c.want);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
