/*
 * Pins the exact text that the view and literal template functions produce, first by calling the
 * C++ functions directly and then through rendered templates. Tables pair an input with its
 * expected output, and the loops put the input or case name in the trace so that a failing row can
 * be told apart. The last test renders inline templates over a project's data, which also checks
 * that the functions are registered under the names recipes use. It then calls one function
 * straight from the function map, with a record as argument.
 */
#include "scripts/scommands/genc/commands/template_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "platform/json/writer.h"
#include "scripts/scommands/genc/commands/recipe_project_test.h"
#include "scripts/scommands/genc/commands/views.h"
#include "scripts/viewdocument/document.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using gotemplate::Value;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;

// Folds value and error into one string, so a single table column can expect either: a cell
// starting with "error: " means the call must fail. The message is compared whole, so any text
// added around it breaks the row.
std::string Text(const Expected<std::string>& result) {
  return result ? *result : "error: " + result.error().message();
}

// Each reference runs through both targets because they accept different roots. State becomes a
// call with optional chaining, "state.user.name" giving this.user()?.name, and Angular drops the
// "this.". Bare "event" and "route" are valid in component code only, while bare "state" is valid
// in neither. An empty part is reported in two ways: "state." is an unsupported reference, but
// "state.a." is an unsupported field.
TEST(ViewReference, StateEventRouteAndResult) {
  const struct {
    std::string reference;
    std::string ts;
    std::string ng;
  } cases[] = {
      {"state.user.name", "this.user()?.name", "user()?.name"},
      {"state.items", "this.items()", "items()"},
      {"state.$x._y", "this.$x()?._y", "$x()?._y"},
      {"event", "event", R"(error: unsupported view reference "event")"},
      {"event.value", "event.value", R"(error: unsupported view reference "event.value")"},
      {"result.items", "result.items", R"(error: unsupported view reference "result.items")"},
      {"route.id", "route.id", "query().id"},
      {"route", "route", R"(error: unsupported view reference "route")"},
      {"state", R"(error: unsupported view reference "state")",
       R"(error: unsupported view reference "state")"},
      {"state.", R"(error: unsupported view reference "state.")",
       R"(error: unsupported view reference "state.")"},
      {"state..x", R"(error: unsupported field in reference "state..x")",
       R"(error: unsupported field in reference "state..x")"},
      {"state.a.", R"(error: unsupported field in reference "state.a.")",
       R"(error: unsupported field in reference "state.a.")"},
      {"state.user.constructor", R"(error: unsupported field in reference "state.user.constructor")",
       R"(error: unsupported field in reference "state.user.constructor")"},
      {"route.prototype", R"(error: unsupported field in reference "route.prototype")",
       R"(error: unsupported field in reference "route.prototype")"},
      {"event.__proto__", R"(error: unsupported field in reference "event.__proto__")",
       R"(error: unsupported field in reference "event.__proto__")"},
      {"state.1st", R"(error: unsupported field in reference "state.1st")",
       R"(error: unsupported field in reference "state.1st")"},
      {"state.a-b", R"(error: unsupported field in reference "state.a-b")",
       R"(error: unsupported field in reference "state.a-b")"},
      {"props.x", R"(error: unsupported view reference "props.x")",
       R"(error: unsupported view reference "props.x")"},
      {"", R"(error: unsupported view reference "")", R"(error: unsupported view reference "")"},
      {"state.\"q\"", R"(error: unsupported field in reference "state.\"q\"")",
       R"(error: unsupported field in reference "state.\"q\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(Text(ViewReference(c.reference, ViewCode::kTypeScript)), c.ts);
    EXPECT_EQ(Text(ViewReference(c.reference, ViewCode::kAngular)), c.ng);
  }
}

// Empty pieces vanish, so "_a--b_" gives "AB". The "View" prefix depends on the joined name:
// "404-page" becomes "404Page", begins with a digit and gets it, while the digit opening the
// second piece of "x9-1y" does not matter. The "é" row needs capitalising by character, not by
// byte, and "already-Upper" shows that existing capitals stay.
TEST(ViewName, PiecesMadePascalCase) {
  const struct {
    std::string id;
    std::string name;
  } cases[] = {
      {"user-profile_edit", "UserProfileEdit"}, {"404-page", "View404Page"},
      {"--__-", "View"},                        {"", "View"},
      {"_a--b_", "AB"},                         {"orders", "Orders"},
      {"already-Upper", "AlreadyUpper"},        {"x9-1y", "X91y"},
      {"émile-zola", "ÉmileZola"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ViewName(c.id), c.name);
  }
}

TEST(TemplateLiteral, GoEncoderRules) {
  // The keys are given as b, then a, so the expected a-before-b order can only come from sorting.
  const auto dict = Value::Map({{"b", Value::Int(1)}, {"a", Value::String("<")}});
  // Holds two kinds of nil, an untyped one inside the list and a typed null pointer as a map
  // value. Both must print as null.
  const auto nested = Value::Map({{"list", Value::List({Value::Bool(true), Value(),
                                                        Value::Float(1.5), Value::String("&")})},
                                  {"nil", Value::Pointer(std::shared_ptr<const SelectedView>())}});
  // Alias is left unset on purpose: the expected literal still contains "Alias":"", so empty
  // fields are written, not omitted.
  const PortableComponentImport import{.ID = "shop.map", .Name = "Map", .Module = "./m"};
  viewdocument::View view{.ID = "v", .Kind = "mockup", .Title = "T>"};
  // The expected text comes from the record's own JSON conversion instead of a fixed string, so
  // the row keeps holding when the view format gains fields. The ">" in the title makes both sides
  // agree on escaping too. The assertion must precede the table, which dereferences the result.
  const Expected<json::Value> view_json = viewdocument::ToJson(view);
  ASSERT_TRUE(view_json.has_value());
  const struct {
    std::string name;
    Value value;
    std::string literal;
    std::string ng;
  } cases[] = {
      {"map keys sorted, HTML escaped", dict, R"({"a":"\u003c","b":1})",
       "{&#34;a&#34;:&#34;\\u003c&#34;,&#34;b&#34;:1}"},
      {"quotes and apostrophes", Value::String("it's \"q\""), R"("it's \"q\"")",
       R"(&#34;it&#39;s \&#34;q\&#34;&#34;)"},
      {"nested values and nil", nested, R"({"list":[true,null,1.5,"\u0026"],"nil":null})", ""},
      {"a record by its field names", Value::Borrow(import),
       R"({"ID":"shop.map","Name":"Map","Module":"./m","Alias":""})", ""},
      {"a record in its own JSON form", Value::Borrow(view), json::WriteCompact(*view_json), ""},
      {"untyped nil", Value(), "null", "null"},
      {"a float32", Value::Float32(0.1F), "0.1", ""},
  };
  // The float32 row guards the shortest form at its own width: 0.1F widened to a double would
  // print as 0.10000000149011612.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(TemplateLiteral(c.value)), c.literal);
    // An empty `ng` means the row has no expectation for ngLiteral, not that its output is empty.
    if (!c.ng.empty()) {
      EXPECT_EQ(Text(TemplateNgLiteral(c.value)), c.ng);
    }
  }
  // NaN and infinity have no JSON form; the second check shows that ngLiteral passes the encoder's
  // error on.
  EXPECT_THAT(TemplateLiteral(Value::Float(std::numeric_limits<double>::quiet_NaN())),
              ErrorContains("json: unsupported value: NaN"));
  EXPECT_THAT(TemplateNgLiteral(Value::Float(std::numeric_limits<double>::infinity())),
              ErrorContains("json: unsupported value"));
  // 1100 wraps around an empty list exceed the bound of 1000 levels. Nothing here is really
  // cyclic; depth alone triggers the cycle error.
  Value deep = Value::List({});
  for (int i = 0; i < 1100; ++i) deep = Value::List({deep});
  EXPECT_THAT(TemplateLiteral(deep),
              ErrorContains("json: unsupported value: encountered a cycle via []interface {}"));
}

TEST(ViewEvent, FirstMatchByNodeAndEvent) {
  auto behavior = std::make_shared<viewdocument::Behavior>();
  // The first two events share node and name and differ only in Action, so Action reveals which
  // one was picked.
  behavior->Events = {{.Node = "save", .EventName = "click", .Action = "first"},
                      {.Node = "save", .EventName = "click", .Action = "second"},
                      {.Node = "name", .EventName = "change", .Action = "third"}};
  // The nil test comes first because a missing match has no event to follow the pointer to.
  const auto action = [](const Value& event) -> std::string {
    if (event.IsNil()) return "nil";
    return event.Elem().As<viewdocument::Event>()->Action;
  };
  const Value pointer = Value::Pointer(std::shared_ptr<const viewdocument::Behavior>(behavior));
  EXPECT_EQ(action(ViewEvent(pointer, "save", "click")), "first");
  EXPECT_EQ(action(ViewEvent(Value::Borrow(*behavior), "name", "change")), "third");
  // Both "save" and "change" occur in the behaviour, but on different events; one event must match
  // both. The next check shows that node names are case-sensitive.
  EXPECT_EQ(action(ViewEvent(pointer, "save", "change")), "nil");
  EXPECT_EQ(action(ViewEvent(pointer, "Save", "click")), "nil");
  // A typed null pointer and, below, an untyped nil both count as having no behaviour.
  EXPECT_EQ(action(ViewEvent(Value::Pointer(std::shared_ptr<const viewdocument::Behavior>()),
                             "save", "click")),
            "nil");
  EXPECT_EQ(action(ViewEvent(Value(), "save", "click")), "nil");
}

class ViewFunctionsTest : public RecipeProjectTest {};

TEST_F(ViewFunctionsTest, RenderFromTemplates) {
  auto rt = Project();
  const struct {
    std::string text;
    std::string want;  // an error's text when `fails`
    bool fails = false;
  } cases[] = {
      {R"(${ tsExpr "state.user.name" } ${ ngExpr "state.user.name" } ${ ngExpr "route.id" } )"
       R"(${ viewName "404-page" })",
       "this.user()?.name user()?.name query().id View404Page"},
      {R"(${ literal (dict "b" 1 "a" "<") })", R"({"a":"\u003c","b":1})"},
      {R"(${ ngLiteral "it's \"q\"" })", R"(&#34;it&#39;s \&#34;q\&#34;&#34;)"},
      {R"(${ ngExpr "event" })", R"(unsupported view reference "event")", true},
      {R"(${ tsExpr "state" })", R"(unsupported view reference "state")", true},
      {R"(${ tsExpr "state..x" })", R"(unsupported field in reference "state..x")", true},
      {R"(${ viewEvent nil "a" "b" })", "<nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Failures are matched by containment, since the template engine may put its own context
    // around the function's message; successes must match the whole output.
    const Expected<std::string> got = RenderInlineTemplate(ctx_, c.text, rt->data());
    if (c.fails) {
      if (!c.want.empty()) {
        EXPECT_THAT(got, ErrorContains(c.want));
      }
    } else {
      EXPECT_THAT(got, HasValue(c.want));
    }
  }

  // An empty environment is enough, as effectContext is called here without a writer or file
  // reader.
  const gotemplate::FuncMap funcs = NewFuncMap(FuncMapEnv{}, rt->data());
  const viewdocument::Effect effect{.Kind = "navigate", .Target = "home"};
  // The order is effect, file, node, failure text; the expected entries below show which key each
  // argument lands under.
  const Value args[] = {Value::Borrow(effect), Value::String("f.ts"), Value::String("n1"),
                        Value::String("oops")};
  const Expected<Value> context = funcs.at("effectContext").Call(args);
  ASSERT_TRUE(context.has_value());
  std::string entries;
  for (const gotemplate::MapEntry& entry : context->MapEntries()) {
    // Values of the map are wrapped as interfaces, so the concrete value is taken before its kind
    // is tested. Strings print as they are, and the one record prints its Target, "home".
    const Value v = entry.value.Concrete();
    entries += std::string(entry.key.AsString()) + "=" +
               (v.kind() == gotemplate::Kind::kString ? std::string(v.AsString())
                                                      : v.As<viewdocument::Effect>()->Target) +
               " ";
  }
  EXPECT_EQ(entries, "effect=home failure=oops file=f.ts node=n1 ");
}

}  // namespace
}  // namespace vorn::commands
