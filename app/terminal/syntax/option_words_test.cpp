/*
 * Checks the option scan at two levels. The ScanOptionWords tests turn each callback into a line
 * of text, so the kind of word, its value and the order are compared at once under different
 * rules. The WrittenOptions tests then cover its three lookups, where no word is consumed as a
 * value and the same word can count both as an option and as the value of the one before it.
 */
#include "app/terminal/syntax/option_words.h"

#include <gmock/gmock.h>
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
        // Tests whether a value is present, not whether it is empty, so "--e=" gives "opt e=" and
        // a bare option gets no separator at all.
        if (option.value) entry += (option.inline_value ? "=" : " ") + std::string(*option.value);
        seen.push_back(std::move(entry));
        return Ok();
      },
      [&](std::string_view word) -> Status {
        seen.push_back("other " + std::string(word));
        return Ok();
      });
  // Neither callback fails, so any error here would come from the walk itself.
  EXPECT_THAT(status, IsOk());
  return seen;
}

TEST(ScanOptionWords, SplitsOptionsAndTakesValuesByTheRules) {
  // The first two rule sets differ only in the prefix, which decides whether "-1" can follow an
  // option as its value: with "-" it cannot, with "--" it can.
  const OptionWordRules script{.not_a_value_prefix = "-"};
  const OptionWordRules body{.not_a_value_prefix = "--"};
  // With these rules "-- x -- -- -a" reads as three options with empty names: the first takes "x",
  // the second takes nothing because "--" follows, and the third takes "-a".
  const OptionWordRules document{.not_a_value_prefix = "--", .bare_dashes_name_an_option = true};
  // Refuses the next word for option a alone, so "x" after "--a" is passed on as another word
  // while "--b" still takes "y".
  const OptionWordRules flags_a{.not_a_value_prefix = "-",
                                .takes_next = [](std::string_view name) { return name != "a"; }};
  struct Case {
    std::string name;
    std::vector<std::string> words;
    // Points at one of the rule sets above, which outlive the cases.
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
  // Counts its calls so the test can tell a walk that stopped from one that went on and merely
  // returned the first error.
  const auto fail_on_b = [&](const OptionWord& option) -> Status {
    ++calls;
    if (option.name == "b") return Fail("b refused", ErrorCode::kInvalidArgument);
    return Ok();
  };
  EXPECT_THAT(ScanOptionWords(W({"--a", "--b", "--c"}), {.not_a_value_prefix = "-"}, fail_on_b,
                              [](std::string_view) { return Ok(); }),
              ErrorIs("b refused"));
  // One call for a and one for b; c is never reached.
  EXPECT_EQ(calls, 2);
  // The same rule for the other callback. Because takes_next refuses, "plain" is not consumed as
  // the value of a and arrives at the failing callback.
  EXPECT_THAT(ScanOptionWords(
                  W({"--a", "plain", "--c"}),
                  {.not_a_value_prefix = "--", .takes_next = [](auto) { return false; }}, fail_on_b,
                  [](std::string_view word) {
                    return Fail("positional " + std::string(word), ErrorCode::kInvalidArgument);
                  }),
              ErrorIs("positional plain"));
}

TEST(WrittenOptions, KeysOnceInOrderOfFirstAppearance) {
  // The case that uses this array passes it as a pointer pair ending at + 5, so that number has to
  // change with the count of entries.
  constexpr std::string_view kModuleAddPrefixes[] = {"property:", "relation:", "modules:",
                                                     "query:", "owner:"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string_view> prefixes;
    std::vector<std::string> want;
  };
  // Empty prefixes select the colon rule, any others the prefix rule. Under the colon rule
  // "---a:b=c" still yields the key "-a:b", since two dashes are removed and the third stays in
  // the name, whereas "-email:contact=x" is no option when only two dashes count.
  const std::vector<Case> cases = {
      {"repeats, plain options and words without dashes are passed over",
       {"--property:list:list=title", "--name=crud", "--property:list:list=body", "property:x",
        "--query:for=eq"},
       {},
       {"property:list:list", "query:for"}},
      {"a key without a value counts",
       {"--owner:relation", "--email:contact="},
       {},
       {"owner:relation", "email:contact"}},
      {"a key written as the next word of another option counts",
       {"--owner", "--a:b", "--c:d", "x"},
       {},
       {"a:b", "c:d"}},
      {"one dash is no key", {"-email:contact=x", "---a:b=c"}, {}, {"-a:b"}},
      {"the key ends at the first equals sign", {"--a:b=c=d:e"}, {}, {"a:b"}},
      {"keys are neither trimmed nor case-folded",
       {"--Email:Contact= x", "-- a:b"},
       {},
       {"Email:Contact", " a:b"}},
      {"prefixes take longer keys only",
       {"--property:", "--property:list", "--query:for", "--owner:relation", "--email:contact",
        "--relation:map:author", "--modules:", "--modules:items"},
       {kModuleAddPrefixes, kModuleAddPrefixes + 5},
       {"property:list", "query:for", "owner:relation", "relation:map:author", "modules:items"}},
      {"a prefixed key needs no colon of its own",
       {"--entity", "--entityx", "--module:"},
       {"entity"},
       {"entityx"}},
      {"no arguments", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares in order, so a key listed twice or out of its first place fails the case.
    EXPECT_THAT(WrittenOptions(c.args).Keys(c.prefixes), ::testing::ElementsAreArray(c.want));
  }
}

TEST(WrittenOptions, WritesAloneOrWithAValue) {
  struct Case {
    std::vector<std::string> args;
    bool two_dashes;      // want with OptionDashes::kTwo
    bool one_or_two;      // want with OptionDashes::kOneOrTwo
  };
  // The two expectations differ only for words with a single dash. "--name=--required" does not
  // count because the text after "=" belongs to that word, while as a separate word "--required"
  // does.
  const Case cases[] = {
      {{"--required"}, true, true},
      {{"-required"}, false, true},
      {{"--required=false"}, true, true},
      {{"-required=true"}, false, true},
      {{"--required-x"}, false, false},
      {{"---required"}, false, false},
      {{"required"}, false, false},
      {{"-", "--"}, false, false},
      {{"--name=--required"}, false, false},
      {{"--name", "--required"}, true, true},  // a word test: values are not taken
      {{}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(WrittenOptions(c.args).Writes("required"), c.two_dashes);
    EXPECT_EQ(WrittenOptions(c.args, OptionDashes::kOneOrTwo).Writes("required"), c.one_or_two);
  }
}

TEST(WrittenOptions, ValueOfTheFirstWordThatHasOne) {
  // The first word that has a value decides, even an empty one: "--type=" followed by
  // "--type=shop" gives "". Quotes and spaces come back as written.
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--name=a", "--type=dashboard"}, "dashboard"},
      {{"--type", "settings", "--name=a"}, "settings"},
      {{"--type", "--name=a"}, "--name=a"},
      {{"--type"}, ""},
      {{"--type=\"shop\""}, "\"shop\""},
      {{"--type= shop"}, " shop"},
      {{"--type=", "--type=shop"}, ""},
      {{"--types=shop"}, ""},
      {{"type=shop"}, ""},
      {{"-type=shop"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(WrittenOptions(c.args).ValueOf("type"), c.want);
  }
  // Uses the constructor for views. The leading "def" is no option, yet it must be counted for
  // "--name" to be paired with "title".
  const std::vector<std::string_view> line = {"def", "--name", "title", "--to=x"};
  EXPECT_EQ(WrittenOptions(line).ValueOf("name"), "title");
  EXPECT_EQ(WrittenOptions(line).ValueOf("to"), "x");
}

}  // namespace
}  // namespace vorn::terminal
