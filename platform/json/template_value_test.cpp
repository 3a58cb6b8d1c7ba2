#include "platform/json/template_value.h"

#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/gotemplate/gofmt_printf.h"
#include "platform/json/reader.h"

namespace vorn::json {
namespace {

std::string Printed(const gotemplate::Value& value) {
  const gotemplate::Value args[] = {value, value};
  return gotemplate::Sprintf("%T %v", args);
}

TEST(JsonTemplateValue, ReadsAsGoDecodedAny) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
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
  const std::map<std::string, Value, std::less<>> members{{"b", Value("x")}, {"a", Value(1)}};
  EXPECT_EQ(Printed(TemplateValue(members)), "map[string]interface {} map[a:1 b:x]");
}

TEST(JsonTemplateValue, DeepDocumentsDoNotExhaustTheStack) {
  constexpr int kDepth = 100000;
  Value deep(Array{});
  for (int i = 0; i < kDepth; ++i) {
    Array outer;
    outer.push_back(std::move(deep));
    deep = Value(std::move(outer));
  }
  gotemplate::Value converted = TemplateValue(deep);
  int depth = 0;
  for (gotemplate::Value at = converted; at.Len() == 1; at = at.Index(0)) ++depth;
  EXPECT_EQ(depth, kDepth);
}

}  // namespace
}  // namespace vorn::json
