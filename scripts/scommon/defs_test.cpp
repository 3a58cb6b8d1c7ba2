// Generator templates read the settings records by their Go names.

#include "scripts/scommon/defs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/gotemplate/template.h"
#include "testing/expected_matchers.h"

namespace vorn::scommon {
namespace {

using ::vorn::testing::IsOk;

struct Settings {
  GODef GO;
  TerminalDef Terminal;
};

void BindRecord(gotemplate::Binding<Settings>& b) {
  b.Name("scommon.settings").Field("GO", &Settings::GO).Field("Terminal", &Settings::Terminal);
}

TEST(DefsTemplate, ReadsFieldsByTheirGoNames) {
  const Settings settings{.GO = {.Prefix = "example.com/shop"}, .Terminal = {.EnvPrefix = "SHOP"}};
  gotemplate::Template t = gotemplate::Template::New("t");
  ASSERT_THAT(
      t.Parse(R"({{printf "%T %T" .GO .Terminal}} {{.GO.Prefix}} {{.Terminal.EnvPrefix}} {{.GO}})"),
      IsOk());
  std::string out;
  ASSERT_THAT(t.Execute(out, gotemplate::Value::Borrow(settings)), IsOk());
  EXPECT_EQ(out, "scommon.GODef scommon.TerminalDef example.com/shop SHOP {example.com/shop}");
}

}  // namespace
}  // namespace vorn::scommon
