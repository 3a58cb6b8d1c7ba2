#include "scripts/viewdocument/portable_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using Lines = std::map<std::string, int>;

Lines LinesOf(std::string_view text) {
  Lines lines;
  for (const auto& [key, position] : PortableSourceLocations(text)) lines[key] = position.Line;
  return lines;
}

TEST(PortableSourceLocations, HeredocBodiesKeepTheirFileLines) {
  const std::string source =
      "# a view\n"                                                                        // 1
      "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"                        // 2
      "state:add --name=count --type=core.int --initial-value=0\n"                        // 3
      "resource:add --name=items --operation=shop.list --load=on-enter\n"                 // 4
      "screen:add --id=main --body=<<S\n"                                                 // 5
      "\n"                                                                                // 6
      "component:add --id=box --type=core.stack --content=<<C\n"                          // 7
      "field:add --id=name --path=user.name\n"                                            // 8
      "C\n"                                                                               // 9
      "S\n"                                                                               // 10
      "action:define --name=save --body=<<A\n"                                            // 11
      "invoke --operation=shop.save --success=<<OK\n"                                     // 12
      "navigate --to=home\n"                                                              // 13
      "OK\n"                                                                              // 14
      "A\n"                                                                               // 15
      "EOF\n";
  EXPECT_EQ(LinesOf(source), (Lines{{"action:define:save", 11},
                                    {"component:box", 7},
                                    {"component:name", 8},
                                    {"resource:add:items", 4},
                                    {"screen:main", 5},
                                    {"state:add:count", 3}}));
}

TEST(PortableSourceLocations, WalksTheEightNestedOptions) {
  struct Case {
    std::string option;
    bool walked;
  };
  const Case cases[] = {
      {"body", true},      {"content", true}, {"success", true},
      {"error", true},     {"unknown", true}, {"condition", true},
      {"then", true},      {"else", true},    {"fields", false},
      {"initial", false},  {"Body", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string source = "\nwhen --" + c.option + "=<<B\n\ncomponent:add --id=c\nB\n";
    const Lines want = c.walked ? Lines{{"component:c", 4}} : Lines{};
    EXPECT_EQ(LinesOf(source), want);
  }
}

TEST(PortableSourceLocations, ReadsOptionsAsWritten) {
  struct Case {
    std::string name;
    std::string source;
    Lines want;
  };
  const Case cases[] = {
      {"inline body on the declaration's line",
       "\n\nscreen:add --id=main --body=\"component:add --id=a\"\n",
       {{"component:a", 3}, {"screen:main", 3}}},
      {"inline body on a continued line, numbered from the declaration",
       "screen:add --id=main \\\n --body='component:add --id=a'\nstate:add --name=s\n",
       {{"component:a", 1}, {"screen:main", 1}, {"state:add:s", 3}}},
      {"later declaration replaces an earlier one",
       "screen:add --id=main\nstate:add --name=s\nscreen:add --id=main\n",
       {{"screen:main", 3}, {"state:add:s", 2}}},
      {"nested declaration replaces its parent's key",
       "screen:add --id=a --body=<<S\nscreen:add --id=a\nS\n",
       {{"screen:a", 2}}},
      {"later option value counts",
       "screen:add --id=a --id=b\n",
       {{"screen:b", 1}}},
      {"option as a separate word is not seen",
       "screen:add --id main --body=<<S\ncomponent:add --id=c\nS\n",
       {{"component:c", 2}, {"screen:", 1}}},
      {"empty nested option is not walked", "screen:add --id=a --body=\n", {{"screen:a", 1}}},
      {"unnamed commands give no key", "catalog:use --id=shop\ncontext:use --destination=x\n",
       {}},
      {"text that does not read", "screen:add --id=a\nscreen:add --id=\"b\n", {}},
      {"nested text that does not read stops only its level",
       "screen:add --id=a --body='component:add --id=\"x'\nscreen:add --id=b\n",
       {{"screen:a", 1}, {"screen:b", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinesOf(c.source), c.want);
  }
}

TEST(PortableSourceLocations, StopsPastDepthForty) {
  // Level d holds component c<d> on file line d + 1, whose body is level d + 1.
  constexpr int kLevels = kMaxSourceLocationDepth + 2;
  std::string source;
  for (int d = 0; d < kLevels; ++d) {
    source += "component:add --id=c" + std::to_string(d) + " --body=<<D" + std::to_string(d) + "\n";
  }
  source += "component:add --id=deepest\n";
  for (int d = kLevels - 1; d >= 0; --d) source += "D" + std::to_string(d) + "\n";

  Lines want;
  for (int d = 0; d <= kMaxSourceLocationDepth; ++d) want["component:c" + std::to_string(d)] = d + 1;
  EXPECT_EQ(LinesOf(source), want);
}

TEST(PortableDebounce, StoresWholeMilliseconds) {
  struct Case {
    std::string text;
    std::string want;  // empty: fails with "invalid debounce <text>"
  };
  const Case cases[] = {
      {"24h", "86400000ms"},
      {"250ms", "250ms"},
      {"1.5s", "1500ms"},
      {"0s", "0ms"},
      {"0", "0ms"},
      {"-0s", "0ms"},
      {"1m30s", "90000ms"},
      {"1.9999ms", "1ms"},
      {"999us", "0ms"},
      {"1500µs", "1ms"},
      {"23h59m59.999999999s", "86399999ms"},
      {"86400000000000ns", "86400000ms"},
      {"24h1ms", ""},
      {"86400000000001ns", ""},
      {"-1s", ""},
      {"-1ns", ""},
      {"1", ""},
      {"1d", ""},
      {"fast", ""},
      {" 1s", ""},
      {"9999999999h", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.want.empty()) {
      EXPECT_THAT(PortableDebounce(c.text), ErrorIs("invalid debounce " + c.text));
    } else {
      EXPECT_THAT(PortableDebounce(c.text), HasValue(c.want));
    }
  }
}

TEST(PortableDebounce, EmptyTextIsNoDebounce) {
  EXPECT_THAT(PortableDebounce(""), HasValue(std::string()));
}

}  // namespace
}  // namespace vorn::viewdocument
