#include "scripts/viewdocument/portable_presentation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// One layout:set option map and what its check gives.
struct LayoutCase {
  std::string name;
  NameMap<std::string> layout;
  std::string error;  // empty: accepted
};

void ExpectLayouts(Status (*check)(const NameMap<std::string>&),
                   const std::vector<LayoutCase>& cases) {
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      EXPECT_THAT(check(c.layout), IsOk());
    } else {
      EXPECT_THAT(check(c.layout), ErrorIs(c.error));
    }
  }
}

TEST(ValidatePortableLayout, AcceptsTheValuesOfEachOption) {
  ExpectLayouts(
      ValidatePortableLayout,
      {
          {"none", {}, ""},
          {"every option",
           {{"flow", "horizontal"},
            {"spacing", "large"},
            {"width", "reading"},
            {"grouping", "card"},
            {"align", "spread"}},
           ""},
          {"adaptive flow", {{"flow", "adaptive"}}, ""},
          {"no spacing", {{"spacing", "none"}}, ""},
          {"available width", {{"width", "available"}}, ""},
          {"section grouping", {{"grouping", "section"}}, ""},
          {"unknown value", {{"flow", "diagonal"}}, "unsupported layout flow=diagonal"},
          {"value of another option", {{"width", "card"}}, "unsupported layout width=card"},
          {"empty value", {{"spacing", ""}}, "unsupported layout spacing="},
          {"values are case sensitive", {{"flow", "Vertical"}}, "unsupported layout flow=Vertical"},
          {"unknown option", {{"gap", "small"}}, "unsupported layout gap=small"},
          {"screen options are not node options",
           {{"variant", "illustrated"}},
           "unsupported layout variant=illustrated"},
          {"first faulty option in byte order",
           {{"width", "x"}, {"align", "y"}, {"flow", "z"}},
           "unsupported layout align=y"},
          {"values before the spread rule",
           {{"align", "spread"}, {"spacing", "huge"}},
           "unsupported layout spacing=huge"},
          {"spread with vertical flow",
           {{"align", "spread"}, {"flow", "vertical"}},
           "layout align=spread requires horizontal flow"},
          {"spread without flow",
           {{"align", "spread"}},
           "layout align=spread requires horizontal flow"},
          {"spread with horizontal flow", {{"align", "spread"}, {"flow", "horizontal"}}, ""},
      });
}

TEST(ValidatePortableScreenLayout, ChecksTheIllustratedLayout) {
  const std::string image = "/static/hero/welcome.webp";
  ExpectLayouts(
      ValidatePortableScreenLayout,
      {
          {"illustrated",
           {{"variant", "illustrated"}, {"illustration", image}, {"illustration-focus", "center"}},
           ""},
          {"upper focus",
           {{"variant", "illustrated"},
            {"illustration", "/static/a.png"},
            {"illustration-focus", "upper"}},
           ""},
          {"lower focus, jpeg",
           {{"variant", "illustrated"},
            {"illustration", "/static/a_b-c/d.jpeg"},
            {"illustration-focus", "lower"}},
           ""},
          {"jpg and avif",
           {{"variant", "illustrated"},
            {"illustration", "/static/x/y/z.avif"},
            {"illustration-focus", "center"}},
           ""},
          {"gif",
           {{"variant", "illustrated"},
            {"illustration", "/static/hero/welcome.gif"},
            {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"outside /static/",
           {{"variant", "illustrated"},
            {"illustration", "/images/a.png"},
            {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"climbing segment",
           {{"variant", "illustrated"},
            {"illustration", "/static/../a.png"},
            {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"trailing line feed",
           {{"variant", "illustrated"},
            {"illustration", "/static/a.png\n"},
            {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"remote image",
           {{"variant", "illustrated"},
            {"illustration", "https://example.com/static/a.png"},
            {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"no image",
           {{"variant", "illustrated"}, {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"image before other options",
           {{"variant", "illustrated"}, {"illustration", "/static/a.gif"}, {"flow", "vertical"}},
           "illustrated layout requires a local raster image under /static/"},
          {"flow beside it",
           {{"variant", "illustrated"},
            {"illustration", image},
            {"illustration-focus", "center"},
            {"flow", "vertical"}},
           "illustrated layout manages flow"},
          {"first managed option in byte order",
           {{"variant", "illustrated"},
            {"illustration", image},
            {"illustration-focus", "center"},
            {"width", "reading"},
            {"align", "spread"}},
           "illustrated layout manages align"},
          {"other options before the focus",
           {{"variant", "illustrated"},
            {"illustration", image},
            {"illustration-focus", "top"},
            {"spacing", "small"}},
           "illustrated layout manages spacing"},
          {"focus top",
           {{"variant", "illustrated"}, {"illustration", image}, {"illustration-focus", "top"}},
           R"(invalid illustration focus "top")"},
          {"focus quoted with escapes",
           {{"variant", "illustrated"}, {"illustration", image}, {"illustration-focus", "a\"b\n"}},
           R"(invalid illustration focus "a\"b\n")"},
          {"no focus",
           {{"variant", "illustrated"}, {"illustration", image}},
           R"(invalid illustration focus "")"},
      });
}

TEST(ValidatePortableScreenLayout, AppliesTheNodeRulesOtherwise) {
  ExpectLayouts(
      ValidatePortableScreenLayout,
      {
          {"none", {}, ""},
          {"node options", {{"flow", "vertical"}, {"width", "reading"}}, ""},
          {"spread with horizontal flow", {{"align", "spread"}, {"flow", "horizontal"}}, ""},
          {"spread with vertical flow",
           {{"align", "spread"}, {"flow", "vertical"}},
           "layout align=spread requires horizontal flow"},
          {"another variant", {{"variant", "hero"}}, "unsupported layout variant=hero"},
          {"illustration without the variant",
           {{"illustration", "/static/a.png"}},
           "unsupported layout illustration=/static/a.png"},
          {"focus without the variant",
           {{"illustration-focus", "center"}},
           "unsupported layout illustration-focus=center"},
          {"variant is case sensitive",
           {{"variant", "Illustrated"}, {"illustration", "/static/a.png"}},
           "unsupported layout illustration=/static/a.png"},
      });
}

}  // namespace
}  // namespace vorn::viewdocument
