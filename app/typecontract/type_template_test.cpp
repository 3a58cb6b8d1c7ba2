// Generator templates read contract records by their Go names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/typecontract/builtins.h"
#include "app/typecontract/type.h"
#include "platform/gotemplate/template.h"
#include "platform/gotemplate/testing/render.h"
#include "testing/expected_matchers.h"

namespace vorn::typecontract {
namespace {

using ::vorn::testing::IsOk;

using ::vorn::gotemplate::testing::Render;

// Compares the whole rendered output, so the spaces a range leaves after its last item count too.
// The printf cases pin the Go type names templates see, including the pointer form of Storage.
TEST(TypeTemplate, ReadsBuiltinContracts) {
  // Held for the whole test because Find hands back a pointer that is read later, while the
  // template renders.
  const Registry builtins = Builtins();
  const struct {
    std::string id, text, want;
  } cases[] = {
      {"money", R"({{printf "%T" .}} {{.ID}} {{.Kind}})", "typecontract.Type money object"},
      {"money", "{{range .Fields}}{{.Name}}:{{.Type}}:{{.Required}}:{{.LabelKey}} {{end}}",
       "value:integer:true:core.field.amount currency:short_text:true:core.field.currency "},
      {"money",
       R"({{printf "%T" .Storage}} {{.Storage.Strategy}})"
       R"({{range .Storage.Columns}} {{.Suffix}}/{{.Path}}/{{.SQL}}{{end}})",
       "*typecontract.Storage columns amount/value/BIGINT currency/currency/TEXT"},
      {"money", "{{.Implementation}} {{.NativeValidation}} {{len .Options}}", "<nil> money 0"},
      {"money", "{{range $k, $v := .Presentations}}{{$k}}={{$v.Component}} {{end}}",
       "display=core.money-value edit=core.money-field "},
      {"password",
       R"({{with index .Presentations "display"}}{{printf "%T" .Properties}} )"
       R"({{.Properties.format}} {{.ValueProperty}}{{end}})",
       "map[string]interface {} secret value"},
      {"password", R"({{(index .Presentations "edit").Properties}} {{.Normalization}})",
       "map[] [trim-space]"},
      {"order_status", "{{len .Options}} {{(index .Options 0).Value}}", "8 pending"},
  };
  // Several cases share an id, so the trace joins id and template text to show which one failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + ": " + c.text);
    const Type* type = builtins.Find(c.id);
    // Stops here on an unknown id, because the next line dereferences the pointer.
    ASSERT_NE(type, nullptr);
    const Expected<std::string> got = Render(c.text, gotemplate::Value::Borrow(*type));
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

// Covers how parameter values look to a template: numbers read as float64, lists as []interface
// {}, objects as map[string]interface {} and null as nil.
TEST(TypeTemplate, JsonMembersReadAsGoDecodedThem) {
  // The object gives b twice, first true and then false. The expected text shows b:false, so the
  // later duplicate wins.
  json::Value nested(json::Array{json::Value(1), json::Value(),
                                 json::Value(json::Object{{"b", json::Value(true)},
                                                          {"a", json::Value("x")},
                                                          {"b", json::Value(false)}})});
  // The literals test conversion to float64: 3.50 loses its trailing zero, and -1e400 is beyond
  // the range and prints as -Inf. Path is not given and must render as nothing between the
  // brackets.
  const Error error{.TypeID = "sku",
                    .Code = "min_length",
                    .Parameters = {{"min", *json::Value::FromNumberLiteral("3.50")},
                                   {"list", nested},
                                   {"huge", *json::Value::FromNumberLiteral("-1e400")}}};
  // Maps print in key order, so huge comes before list and min although min is listed first above.
  const struct {
    std::string text, want;
  } cases[] = {
      {"{{.Parameters}}", "map[huge:-Inf list:[1 <nil> map[a:x b:false]] min:3.5]"},
      {R"({{printf "%T %T" .Parameters.min .Parameters.list}})", "float64 []interface {}"},
      {R"({{printf "%T" (index .Parameters.list 1)}} {{printf "%T" (index .Parameters.list 2)}})",
       "<nil> map[string]interface {}"},
      {R"({{printf "%T" .}} {{.TypeID}} {{.Code}} [{{.Path}}])",
       "typecontract.Error sku min_length []"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<std::string> got = Render(c.text, gotemplate::Value::Borrow(error));
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace vorn::typecontract
