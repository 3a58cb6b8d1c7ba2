/*
 * Checks the conversion between JSON and template values in both directions. Most cases parse a
 * text, convert it and compare the type and value that Printed gives; others run a template on the
 * result, encode it back to JSON, or count the levels of a very deep document.
 */
#include "platform/json/template_value.h"

#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/gotemplate/gofmt_printf.h"
#include "platform/gotemplate/template.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::json {
namespace {

// Passes the value twice because each verb takes its own argument. Printing the type as well
// separates the number 2 from the string "2".
std::string Printed(const gotemplate::Value& value) {
  const gotemplate::Value args[] = {value, value};
  return gotemplate::Sprintf("%T %v", args);
}

TEST(JsonTemplateValue, ReadsAsGoDecodedAny) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  // The default mode is used here, so 1.50 becomes a double and prints as 1.5.
  const Case cases[] = {
      {R"({"b":[1,"x",true,null],"a":{"c":1.50}})", "map[string]interface {} map[a:map[c:1.5] b:[1 x true <nil>]]"},
      {R"({"k":1,"k":2})", "map[string]interface {} map[k:2]"},  // the last of repeated keys
      {"[]", "[]interface {} []"},
      {"2", "float64 2"},
      {"1e400", "float64 +Inf"},
      {"-1e400", "float64 -Inf"},
      {R"("s")", "string s"},
      {"null", "<nil> <nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Expected<Value> parsed = Parse(c.json);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(Printed(TemplateValue(*parsed)), c.want);
  }
  // The transparent comparator makes this a different map type from the default one, which the
  // overload must accept through its Compare parameter.
  const std::map<std::string, Value, std::less<>> members{{"b", Value("x")}, {"a", Value(1)}};
  EXPECT_EQ(Printed(TemplateValue(members)), "map[string]interface {} map[a:1 b:x]");
}

// With numbers kept, a number is Go's json.Number: its literal text, printed as written,
// compared as a string, and written back to JSON as that literal.
TEST(JsonTemplateValue, KeptNumbersHoldTheirLiteralText) {
  // As doubles, 1e400 would overflow and the long integer would lose its final 1. The quoted
  // "1.50" must stay a plain string, although its text looks like a number.
  const struct {
    std::string_view json;
    std::string_view want;
  } kCases[] = {
      {R"({"a":1.50,"b":[0,-2e3,"1.50"]})", "map[string]interface {} map[a:1.50 b:[0 -2e3 1.50]]"},
      {"1e400", "json.Number 1e400"},
      {"10000000000000000000001", "json.Number 10000000000000000000001"},
      {R"("1.50")", "string 1.50"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    const Expected<Value> parsed = Parse(c.json);
    ASSERT_TRUE(parsed.has_value());
    const gotemplate::Value value = TemplateValue(*parsed, TemplateNumbers::kLiteral);
    EXPECT_EQ(Printed(value), c.want);
    // The same text held raw, alone or as a member, reads as what it holds.
    const Expected<Value> raw = Value::FromRawText(c.json);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(Printed(TemplateValue(*raw, TemplateNumbers::kLiteral)), c.want);
    EXPECT_EQ(Printed(TemplateValue(Value(Array{*raw}), TemplateNumbers::kLiteral)),
              Printed(TemplateValue(Value(Array{*parsed}), TemplateNumbers::kLiteral)));
    const Expected<Value> back = FromTemplateValue(value);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Texts can be compared directly because the object's keys are already in sorted order, the
    // order in which the encoder writes them.
    EXPECT_EQ(WriteCompact(*back), WriteCompact(*parsed));
  }
  // In a template: printed as written, equal to its text, refused where a string is expected
  // (as Go refuses a json.Number there).
  const Expected<Value> data = Parse(R"({"n":1.50})");
  ASSERT_TRUE(data.has_value());
  const gotemplate::Value root = TemplateValue(*data, TemplateNumbers::kLiteral);
  gotemplate::Template t = gotemplate::Template::New("t");
  // The function exists only to have a string parameter for the refusal below.
  t.Funcs({{"up", gotemplate::Function::Of([](std::string_view s) { return std::string(s); })}});
  ASSERT_TRUE(t.Parse(R"({{.n}} {{eq .n "1.50"}} {{if .n}}set{{end}})").has_value());
  std::string out;
  ASSERT_TRUE(t.Execute(out, root).has_value());
  EXPECT_EQ(out, "1.50 true set");
  ASSERT_TRUE(t.Parse("{{up .n}}").has_value());
  out.clear();
  // Parsing succeeds and the refusal comes at execution, when the type of .n is known.
  EXPECT_THAT(t.Execute(out, root),
              ::vorn::testing::ErrorContains("expected string; got json.Number"));
}

TEST(JsonTemplateValue, FromTemplateValueWritesAsGoEncodes) {
  // "z" is listed first, yet "a" must be written first.
  const gotemplate::Value map = gotemplate::Value::Map(
      {{"z", gotemplate::Value::Int(1)},
       {"a", gotemplate::Value::List({gotemplate::Value::Float(0.5),
                                      gotemplate::Value::String("<&>"),
                                      gotemplate::Value::NilInterface()})}});
  const Expected<Value> encoded = FromTemplateValue(map);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(WriteCompact(*encoded), R"({"a":[0.5,"\u003c\u0026\u003e",null],"z":1})");
  // NaN has no JSON form, so formatting fails before a number is made.
  EXPECT_THAT(FromTemplateValue(gotemplate::Value::Float(NAN)),
              ::vorn::testing::ErrorContains("unsupported value"));
  // "1." lacks a digit after the point, so it is not a JSON number, though the type says it holds
  // one.
  EXPECT_THAT(FromTemplateValue(gotemplate::Value::NamedString(NumberType(), "1.")),
              ::vorn::testing::ErrorContains("invalid number literal"));
}

TEST(JsonTemplateValue, DeepDocumentsDoNotExhaustTheStack) {
  // Far beyond the encoder's limit of 1000, so only the direction into template values is tested
  // at this depth.
  constexpr int kDepth = 100000;
  Value deep(Array{});
  for (int i = 0; i < kDepth; ++i) {
    Array outer;
    // Moving the value into its new parent avoids copying the whole nest at each step.
    outer.push_back(std::move(deep));
    deep = Value(std::move(outer));
  }
  // Both nests are also destroyed when the test ends, so their release must cope with this depth
  // too.
  gotemplate::Value converted = TemplateValue(deep);
  int depth = 0;
  // Stops at the innermost array, which is empty, so the count is the number of wrappings and
  // equals kDepth.
  for (gotemplate::Value at = converted; at.Len() == 1; at = at.Index(0)) ++depth;
  EXPECT_EQ(depth, kDepth);
}

}  // namespace
}  // namespace vorn::json
