/*
 * Runs the template functions of file:render through real templates, so each row covers parsing,
 * the call and the printed result together. Every render starts from the same JSON document,
 * kData, and adds one text that JSON cannot hold. A row either names the exact output or a part of
 * the error, and the loop chooses the check by whether the error is empty. A second test calls the
 * emptiness rule directly, with values built in C++ instead of read from data.
 */
#include "scripts/scommands/filec/render_funcs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/terminal/script_scope.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "platform/gotemplate/template.h"
#include "platform/json/reader.h"
#include "platform/json/template_value.h"
#include "testing/expected_matchers.h"

namespace vorn::filec {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;

// Data of every row: numbers kept as written, as file:render reads its data files.
constexpr std::string_view kData = R"({
  "cfg": {"port": 1.50, "b": "<x>"},
  "list": [1.50, "x", true, null],
  "items": [{"n": "a"}, {"m": 1}, {"n": 2}],
  "nums": [1],
  "n": 3,
  "zero": 0,
  "no": false,
  "empty": "",
  "none": [],
  "nothing": {},
  "null": null,
  "odd": "\u0001\n\"\u2028"
})";

// Each call to Render builds its own data, context and template, so rows share nothing but the
// files in the fixture's directory.
class RenderFuncsTest : public terminal::testing::TerminalFixture {
 protected:
  // Parse and execution errors both come back through the result, so a row's error text may come
  // from either stage.
  Expected<std::string> Render(std::string_view text) const {
    Expected<json::Value> data = json::Parse(kData);
    VORN_CHECK(data.has_value(), "bad test data");
    // Literal numbers keep their spelling: 1.50 prints as 1.50, not 1.5, and the error rows see
    // such a value as json.Number.
    gotemplate::Value root = json::TemplateValue(*data, json::TemplateNumbers::kLiteral);
    // Bytes that JSON cannot carry.
    root.MutableMap()->insert_or_assign("bad", gotemplate::Value::String("a\xff" "b"));
    // Declared before the template because the function map needs this context for as long as the
    // template can execute.
    const Context ctx = terminal::WithScriptEnvironment(ctx_, {{"VORN_RENDER_TEST", "set"}});
    gotemplate::Template t = gotemplate::Template::New("t");
    // With this option an absent key still reaches the function being called, so json prints null
    // for it and list shows it as <nil>.
    VORN_TRY(t.Option("missingkey=zero"), "");
    // The functions go in before Parse, since a template in the style of Go's text/template looks
    // up function names while parsing.
    t.Funcs(RenderFuncs(ctx));
    VORN_TRY(t.Parse(text), "");
    std::string out;
    VORN_TRY(t.Execute(out, root), "");
    return out;
  }
};

// Some rows pin down choices that are easy to change by accident. pluck keeps a place for an
// object without the key, so three items give a,<nil>,2. dict lets the last of two equal keys win,
// and fromJSON reads the first value and ignores what trails it.
TEST_F(RenderFuncsTest, EveryFunctionWithItsResultsAndErrors) {
  WriteFile("in.txt", "content\n");
  WriteFile("empty.txt", "");
  // The file inside makes sub a directory, so the false that fileExists gives for sub means "not a
  // regular file" and not "absent".
  WriteFile("sub/keep", "");
  const struct {
    std::string text;
    std::string want;   // the output, when error is empty
    std::string error;  // a part of the error
  } kCases[] = {
      // join: texts, JSON values as printed, a single text, nothing; anything else fails.
      {R"({{join "," (split "," "a,b,c")}})", "a,b,c"},
      {R"({{join "-" .list}})", "1.50-x-true-<nil>"},
      {R"({{join "," "one"}})", "one"},
      {R"([{{join "," .missing}}])", "[]"},
      {R"({{join "," .n}})", "", "join needs a list, got json.Number"},
      {R"({{join "," .cfg}})", "", "join needs a list, got map[string]interface {}"},
      // split: an empty separator cuts between characters.
      {R"({{range split "" "héy"}}[{{.}}]{{end}})", "[h][é][y]"},
      {R"({{len (split "," "")}})", "1"},
      {R"({{lower "ÀBÇ"}} {{upper "àbç"}})", "àbç ÀBÇ"},
      {"{{trim \"\\t a b \\u00a0\"}}", "a b"},
      {R"({{trimPrefix "ab" "abc"}} {{trimPrefix "x" "abc"}})", "c abc"},
      {R"({{trimSuffix "bc" "abc"}} {{trimSuffix "x" "abc"}})", "a abc"},
      {R"({{replace "a" "o" "banana"}})", "bonono"},
      {R"({{contains "an" "banana"}} {{contains "x" "banana"}})", "true false"},
      {R"({{hasPrefix "ba" "banana"}} {{hasSuffix "na" "banana"}} {{hasSuffix "ba" "banana"}})",
       "true true false"},
      // quote: Go's quoting of controls, U+2028 and bytes that are not UTF-8.
      {R"({{quote .odd}})", R"("\x01\n\"\u2028")"},
      {R"({{quote .bad}})", R"("a\xffb")"},
      {R"({{shellQuote "it's"}})", R"('it'"'"'s')"},
      {R"({{psQuote "it's"}})", "'it''s'"},
      // json: sorted keys, numbers as written, HTML escapes, U+2028, invalid UTF-8.
      {R"({{json .cfg}})", R"({"b":"\u003cx\u003e","port":1.50})"},
      {R"({{json .odd}})", R"("\u0001\n\"\u2028")"},
      {R"({{json .bad}})", R"("a\ufffdb")"},
      {R"({{json .missing}} {{json (list 1 "a")}})", R"(null [1,"a"])"},
      {R"({{(fromJSON "{\"a\": 1.0} trailing").a}})", "1.0"},
      {R"({{fromJSON "{"}})", "", "error calling fromJSON"},
      // default and required: every number is set, the empty values are not.
      {R"({{default "d" .missing}}|{{default "d" .no}}|{{default "d" .empty}}|{{default "d" .none}}|{{default "d" .nothing}}|{{default "d" .null}})",
       "d|d|d|d|d|d"},
      {R"({{default "d" .zero}}|{{default "d" 0}}|{{default "d" .cfg.port}}|{{default "d" "x"}})",
       "0|0|1.50|x"},
      {R"({{required "zero" .zero}})", "0"},
      {R"({{required "name" .missing}})", "", "error calling required: name is required"},
      {R"({{required "flag" .no}})", "", "flag is required"},
      // The script environment, and files of the working directory only.
      {R"({{env "VORN_RENDER_TEST"}}[{{env "VORN_RENDER_TEST_SURELY_UNSET"}}])", "set[]"},
      {R"({{readFile "in.txt"}})", "content\n"},
      {R"({{readFile "missing.txt"}})", "", "error calling readFile"},
      {R"({{readFile "../x"}})", "", "must be within the current working directory"},
      {R"({{fileExists "in.txt"}} {{fileExists "empty.txt"}} {{fileExists "sub"}} {{fileExists "missing"}} {{fileExists "../x"}})",
       "true true false false false"},
      {R"({{list 1 "a" .missing}})", "[1 a <nil>]"},
      {R"({{(dict "a" 1 "a" 2 "b" .missing).a}} {{len (dict)}})", "2 0"},
      {R"({{dict "a"}})", "", "dict needs key and value pairs"},
      {R"({{dict 1 2}})", "", "dict keys must be strings"},
      {R"({{dict .n 2}})", "", "dict keys must be strings"},
      {R"({{join "," (pluck "n" .items)}})", "a,<nil>,2"},
      {R"({{len (pluck "n" .missing)}})", "0"},
      {R"({{pluck "n" .cfg}})", "", "pluck needs a list of objects, got map[string]interface {}"},
      {R"({{pluck "n" .nums}})", "", "pluck needs a list of objects, got an item of json.Number"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // An empty error marks a row that must render, which lets a row expect empty output too.
    if (c.error.empty()) {
      EXPECT_THAT(Render(c.text), HasValue(c.want));
    } else {
      EXPECT_THAT(Render(c.text), ErrorContains(c.error));
    }
  }
}

// Zero is tried as an integer, a float and the json.Number text that data files produce, since
// each is a different kind of value and none may fall back to a default.
TEST(IsEmptyValue, NumbersAreAlwaysSet) {
  EXPECT_TRUE(IsEmptyValue(gotemplate::Value()));
  EXPECT_TRUE(IsEmptyValue(gotemplate::Value::NilInterface()));
  EXPECT_FALSE(IsEmptyValue(gotemplate::Value::Int(0)));
  EXPECT_FALSE(IsEmptyValue(gotemplate::Value::Float(0)));
  EXPECT_FALSE(IsEmptyValue(gotemplate::Value::NamedString(json::NumberType(), "0")));
}

}  // namespace
}  // namespace vorn::filec
