#include "app/terminal/syntax/option_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::W;

// Each word as the scan saw it: "opt NAME" with "=VALUE" for an inline value, " VALUE" for a
// taken next word; "other WORD" for the rest.
std::vector<std::string> Scan(const std::vector<std::string>& words, const OptionWordRules& rules) {
  std::vector<std::string> seen;
  const Status status = ScanOptionWords(
      words, rules,
      [&](const OptionWord& option) -> Status {
        std::string entry = "opt " + std::string(option.name);
        if (option.value) entry += (option.inline_value ? "=" : " ") + std::string(*option.value);
        seen.push_back(std::move(entry));
        return Ok();
      },
      [&](std::string_view word) -> Status {
        seen.push_back("other " + std::string(word));
        return Ok();
      });
  EXPECT_THAT(status, IsOk());
  return seen;
}

TEST(ScanOptionWords, SplitsOptionsAndTakesValuesByTheRules) {
  const OptionWordRules script{.not_a_value_prefix = "-"};
  const OptionWordRules body{.not_a_value_prefix = "--"};
  const OptionWordRules document{.not_a_value_prefix = "--", .bare_dashes_name_an_option = true};
  const OptionWordRules flags_a{.not_a_value_prefix = "-",
                                .takes_next = [](std::string_view name) { return name != "a"; }};
  struct Case {
    std::string name;
    std::vector<std::string> words;
    const OptionWordRules* rules;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"inline values split at the first =",
       W({"--a=b=c", "--e=", "--=x"}),
       &script,
       {"opt a=b=c", "opt e=", "opt =x"}},
      {"next word is the value unless it starts with the prefix",
       W({"--a", "x", "--b", "-y", "--c"}),
       &script,
       {"opt a x", "opt b", "other -y", "opt c"}},
      {"a body value may start with one dash",
       W({"--a", "-1", "--b", "--c"}),
       &body,
       {"opt a -1", "opt b", "opt c"}},
      {"an empty next word is a value", {"--a", "", "--b"}, &script, {"opt a ", "opt b"}},
      {"-- alone, single dashes and plain words are not options",
       W({"--", "-a", "b", "---"}),
       &script,
       {"other --", "other -a", "other b", "opt -"}},
      {"-- alone names the empty option where the rules say so",
       W({"--", "x", "--", "--", "-a"}),
       &document,
       {"opt  x", "opt ", "opt  -a"}},
      {"an option that takes no next word leaves it",
       W({"--a", "x", "--b", "y"}),
       &flags_a,
       {"opt a", "other x", "opt b y"}},
      {"no words", {}, &script, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scan(c.words, *c.rules), c.want);
  }
}

TEST(ScanOptionWords, FirstCallbackErrorStopsTheWalk) {
  int calls = 0;
  const auto fail_on_b = [&](const OptionWord& option) -> Status {
    ++calls;
    if (option.name == "b") return Fail("b refused", ErrorCode::kInvalidArgument);
    return Ok();
  };
  EXPECT_THAT(ScanOptionWords(W({"--a", "--b", "--c"}), {.not_a_value_prefix = "-"}, fail_on_b,
                              [](std::string_view) { return Ok(); }),
              ErrorIs("b refused"));
  EXPECT_EQ(calls, 2);
  EXPECT_THAT(ScanOptionWords(
                  W({"--a", "plain", "--c"}),
                  {.not_a_value_prefix = "--", .takes_next = [](auto) { return false; }}, fail_on_b,
                  [](std::string_view word) {
                    return Fail("positional " + std::string(word), ErrorCode::kInvalidArgument);
                  }),
              ErrorIs("positional plain"));
}

}  // namespace
}  // namespace vorn::terminal
