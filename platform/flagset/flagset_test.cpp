/*
 * Parses literal command lines with FlagSet and compares the bound fields, the leftover arguments
 * and the captured output with expected values. Options::Declare binds the flags and kUsage holds
 * the exact text those declarations print, so a changed name, default or help string has to change
 * in both. Tests of redefinition, layout and hidden defaults declare small flag sets of their own
 * instead. Nothing is written to a real terminal: the text is read back through output().
 */
#include "platform/flagset/flagset.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::flagset {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

// The options of a typical command, bound to plain fields.
struct Options {
  std::string out;
  int64_t count = 0;
  bool verbose = false;
  std::chrono::nanoseconds timeout{};
  std::vector<std::string> tags;

  // Flags are bound to the addresses of this object's fields and the lambdas capture `this`, so
  // the object must stay in place for as long as `fs` parses or sets values.
  void Declare(FlagSet& fs) {
    fs.StringVar(&out, "out", "build", "output directory");
    fs.IntVar(&count, "count", 5, "how many");
    fs.BoolVar(&verbose, "v", false, "verbose");
    fs.DurationVar(&timeout, "timeout", 30s, "give up after this long");
    FuncValue::Options list;
    list.show = [this] {
      std::string s;
      // The comma is added only once `s` has text, so the tags "a" and "b,c" give "a,b,c" and an
      // empty first tag leaves no trace.
      for (const std::string& t : tags) s += (s.empty() ? "" : ",") + t;
      return s;
    };
    fs.Var(std::make_unique<FuncValue>(
               [this](std::string_view v) {
                 // Appending instead of assigning is what makes the flag repeatable. The string is
                 // built from the view here, so the field does not depend on the argument's
                 // storage.
                 tags.emplace_back(v);
                 return Ok();
               },
               std::move(list)),
           "tag", "a tag (repeatable)");
  }
};

// Entries are sorted by name, not by order of declaration: "out" is declared first but listed
// after "count". String defaults appear in quotes, and a false default, as for -v, is left out.
constexpr std::string_view kUsage =
    "Usage of gen:\n"
    "  -count int\n"
    "    \thow many (default 5)\n"
    "  -out string\n"
    "    \toutput directory (default \"build\")\n"
    "  -tag value\n"
    "    \ta tag (repeatable)\n"
    "  -timeout duration\n"
    "    \tgive up after this long (default 30s)\n"
    "  -v\tverbose\n";

TEST(FlagSet, DeclaringSetsDefaults) {
  FlagSet fs("gen");
  Options o;
  o.Declare(fs);
  // Nothing has been parsed yet, so these values come from the declarations, which overwrite the
  // fields' own initial values (count goes from 0 to 5).
  EXPECT_EQ(o.out, "build");
  EXPECT_EQ(o.count, 5);
  EXPECT_EQ(o.timeout, 30s);
  ASSERT_NE(fs.Lookup("out"), nullptr);
  EXPECT_EQ(fs.Lookup("out")->default_value(), "build");
  EXPECT_EQ(fs.Lookup("nope"), nullptr);
  // Defaults() is the usage text without its heading, so the comparison starts just after the
  // first newline.
  EXPECT_EQ(fs.Defaults(), kUsage.substr(kUsage.find('\n') + 1));
}

TEST(FlagSet, ParsesTypicalCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int64_t count;
    bool verbose;
    std::vector<std::string> tags;
    std::vector<std::string> positional;
  };
  // Parsing stops at the first argument that is not a flag. "--" ends the flags and is dropped,
  // while a lone "-" is kept as a positional. One dash and two dashes mean the same, and a
  // non-boolean flag takes its value after "=" or from the next argument.
  const Case cases[] = {
      {{}, "build", 5, false, {}, {}},
      {{"--out=dist", "-count", "7", "-v", "x"}, "dist", 7, true, {}, {"x"}},
      {{"--count=010"}, "build", 8, false, {}, {}},  // leading 0 is octal
      {{"--count=0x10", "--count=0b11"}, "build", 3, false, {}, {}},  // last wins
      {{"--tag=a", "--tag", "b,c"}, "build", 5, false, {"a", "b,c"}, {}},
      // A boolean takes a value only after "=": "false" is the first positional.
      {{"--v", "false"}, "build", 5, true, {}, {"false"}},
      {{"-v=false"}, "build", 5, false, {}, {}},
      {{"--", "-v"}, "build", 5, false, {}, {"-v"}},
      {{"-", "-v"}, "build", 5, false, {}, {"-", "-v"}},
      {{"a", "-v"}, "build", 5, false, {}, {"a", "-v"}},
      {{"-out", "-v"}, "-v", 5, false, {}, {}},  // a value may start with "-"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Each row needs a new set and new fields, because -tag appends and would carry tags over from
    // the row before.
    FlagSet fs("gen");
    Options o;
    o.Declare(fs);
    ASSERT_THAT(fs.Parse(c.args), IsOk());
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.count, c.count);
    EXPECT_EQ(o.verbose, c.verbose);
    EXPECT_EQ(o.tags, c.tags);
    EXPECT_EQ(fs.Args(), c.positional);
    EXPECT_THAT(fs.output(), IsEmpty());
  }
}

TEST(FlagSet, FailuresPrintReasonAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // Messages name a known or unknown flag with one dash even when two were typed, but a syntax
  // error echoes the argument unchanged. The twenty-digit count is well formed yet above the
  // int64_t maximum of 9223372036854775807, so it is out of range and not a parse error. The
  // timeout "5" fails because it has no unit.
  const Case cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-count"}, "flag needs an argument: -count"},
      {{"--count=x"}, "invalid value \"x\" for flag -count: parse error"},
      {{"--count=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -count: value out of range"},
      {{"-v=x"}, "invalid boolean value \"x\" for -v: parse error"},
      {{"--timeout=5"}, "invalid value \"5\" for flag -timeout: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    FlagSet fs("gen");
    Options o;
    o.Declare(fs);
    EXPECT_THAT(fs.Parse(c.args), ErrorIs(c.reason));
    // The output is the returned error's message on a line of its own, followed by the whole usage
    // text.
    EXPECT_EQ(fs.output(), c.reason + "\n" + std::string(kUsage));
  }
}

TEST(FlagSet, FailedValueLeavesTargetAlone) {
  FlagSet fs("gen");
  Options o;
  o.Declare(fs);
  // The first --count is applied before the second one fails, and it is not rolled back. The
  // failing argument is already consumed, so only "rest" remains.
  EXPECT_THAT(fs.Parse(std::vector<std::string>{"--count=3", "--count=x", "rest"}),
              HasError(ErrorCode::kInvalidArgument));
  EXPECT_EQ(o.count, 3);
  EXPECT_THAT(fs.Args(), ElementsAre("rest"));
}

TEST(FlagSet, HelpPrintsOnlyTheUsage) {
  for (const std::string arg : {"-h", "-help", "--help"}) {
    SCOPED_TRACE(arg);
    FlagSet fs("gen");
    Options o;
    o.Declare(fs);
    const Status s = fs.Parse(std::vector<std::string>{arg});
    ASSERT_FALSE(s);
    // Help arrives as an error, so callers compare it with HelpRequested() to tell it from bad
    // input.
    EXPECT_TRUE(s.error().Is(HelpRequested()));
    EXPECT_EQ(s.error().message(), "flag: help requested");
    // Unlike other failures, no reason line comes before the usage, although the error does carry
    // a message.
    EXPECT_EQ(fs.output(), kUsage);
  }
}

TEST(FlagSet, DeclaredHelpIsAnOrdinaryOption) {
  FlagSet fs("cmd");
  bool help = false;
  // Declaring "h" replaces the built-in help handling for that name, so Parse succeeds and sets
  // the field.
  fs.BoolVar(&help, "h", false, "show help");
  EXPECT_THAT(fs.Parse(std::vector<std::string>{"-h"}), IsOk());
  EXPECT_TRUE(help);
  EXPECT_TRUE(fs.IsSet("h"));
}

TEST(FlagSet, RedefinitionPanics) {
  FlagSet fs("gen");
  std::string a;
  int64_t b = 0;
  fs.StringVar(&a, "a", "", "first");
  try {
    // The clash is on the name alone: a different type and a different target do not make it
    // acceptable.
    fs.IntVar(&b, "a", 0, "second");
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "gen flag redefined: a");
  }
  // The panic's text is also written to the output, with a newline added.
  EXPECT_EQ(fs.output(), "gen flag redefined: a\n");

  // With an empty set name the message loses its "gen " prefix. Names that begin with "-" or
  // contain "=" are refused too, since both characters are part of the command-line syntax.
  FlagSet unnamed("");
  unnamed.StringVar(&a, "x", "", "");
  EXPECT_THROW(unnamed.StringVar(&a, "x", "", ""), Panic);
  EXPECT_EQ(unnamed.output(), "flag redefined: x\n");
  EXPECT_THROW(unnamed.StringVar(&a, "-y", "", ""), Panic);
  EXPECT_THROW(unnamed.StringVar(&a, "y=z", "", ""), Panic);
}

TEST(FlagSet, SetAppliesLikeTheCommandLine) {
  FlagSet fs("gen");
  Options o;
  o.Declare(fs);
  EXPECT_THAT(fs.Set("count", "0x20"), IsOk());
  // Set reads numbers with the same prefixes as Parse: 0x20 is 2 * 16 = 32.
  EXPECT_EQ(o.count, 32);
  EXPECT_TRUE(fs.IsSet("count"));
  // "out" holds its default, but IsSet reports only flags that were given a value explicitly.
  EXPECT_FALSE(fs.IsSet("out"));
  EXPECT_THAT(fs.Set("nope", "1"), ErrorIs(std::string("no such flag -nope")));
  // Set returns the bare reason, without the "invalid value ..." wording that Parse puts around
  // it.
  EXPECT_THAT(fs.Set("count", "z"), ErrorIs(std::string("parse error")));
}

TEST(FlagSet, UsageLayoutRules) {
  FlagSet fs("t");
  std::string file;
  std::string quoted;
  bool x = false;
  bool on = false;
  int64_t n = 0;
  // The back-quoted word becomes the value's placeholder in place of "string", and the quotes
  // disappear from the help text.
  fs.StringVar(&file, "file", "", "read from `path` now");
  fs.StringVar(&quoted, "q", "a\"b", "quoted");
  fs.BoolVar(&x, "x", false, "one letter");
  fs.BoolVar(&on, "on", true, "on by default");
  // Each further line of a help text gets the same indentation. Only the one-letter boolean -x
  // keeps its help on the flag's line; -n also has one letter, but its "int" placeholder moves the
  // help below.
  fs.IntVar(&n, "n", 0, "two\nlines");
  fs.Func("fn", "callback", [](std::string_view) { return Ok(); });
  EXPECT_EQ(fs.Defaults(),
            "  -file path\n    \tread from path now\n"
            "  -fn value\n    \tcallback\n"
            "  -n int\n    \ttwo\n    \tlines\n"
            "  -on\n    \ton by default (default true)\n"
            "  -q string\n    \tquoted (default \"a\\\"b\")\n"
            "  -x\tone letter\n");
}

TEST(FlagSet, ASecretDefaultIsUsedButNeverListed) {
  FlagSet fs("t");
  std::string key;
  fs.SecretStringVar(&key, "key", "sk-secret", "API key");
  EXPECT_EQ(key, "sk-secret");
  // An undeclared flag makes Parse print the usage, which is the output where the default could
  // otherwise show up.
  const std::vector<std::string> args{"-bogus"};
  EXPECT_FALSE(fs.Parse(args));
  EXPECT_EQ(fs.Defaults(), "  -key string\n    \tAPI key\n");
  EXPECT_EQ(fs.output().find("sk-secret"), std::string::npos) << fs.output();
  EXPECT_EQ(key, "sk-secret");
}

}  // namespace
}  // namespace vorn::flagset
