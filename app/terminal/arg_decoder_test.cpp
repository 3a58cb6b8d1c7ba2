/*
 * Exercises ArgDecoder against an in-memory environment, from name building through declaration to
 * Parse. Declaring an option already writes its starting value, taken from the default or an
 * environment variable, into the caller's variable; Parse then overwrites it with what the words
 * say. Tests therefore check variables both before and after Parse. Malformed environment values
 * and duplicate names raise Panic while declaring, whereas bad words come back from Parse as a
 * Status.
 */
#include "app/terminal/arg_decoder.h"

#include <gtest/gtest.h>

#include <map>

#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using namespace std::chrono_literals;
using vorn::testing::IsOk;

using vorn::testing::W;

// The map is moved into the lookup function, so the decoder does not depend on the caller's map. A
// name that is absent gives nullopt, which keeps an unset variable distinct from one set to the
// empty string.
ArgDecoder Decoder(std::map<std::string, std::string> env, bool no_env = false,
                   std::string prefix = "VORN") {
  return ArgDecoder(ArgDecoderOptions{
      .set_name = "demo",
      .prefix = std::move(prefix),
      .no_env = no_env,
      .env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        // This map type has no lookup by string_view, so a std::string key is built for each
        // search.
        const auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
      }});
}

TEST(ArgDecoder, Names) {
  const std::string_view remote_host[] = {"remote", "host"};
  EXPECT_EQ(ArgDecoder::OptionName(remote_host), "remote.host");
  EXPECT_EQ(ArgDecoder::EnvName("VORN", remote_host), "VORN_REMOTE_HOST");
  const std::string_view capital[] = {"Path"};
  EXPECT_EQ(ArgDecoder::OptionName(capital), "path");
  EXPECT_EQ(ArgDecoder::EnvName("vorn", capital), "VORN_PATH");
  // The hyphen survives upper-casing and only path parts are joined with an underscore. An empty
  // prefix still contributes its separator, hence the leading underscore.
  const std::string_view hyphen[] = {"module-jobs"};
  EXPECT_EQ(ArgDecoder::EnvName("VORN", hyphen), "VORN_MODULE-JOBS");
  EXPECT_EQ(ArgDecoder::EnvName("", hyphen), "_MODULE-JOBS");
}

TEST(ArgDecoder, BooleansFromTheEnvironmentSwitchOnNeverOff) {
  // An empty value, "0" and "false" in the casings listed leave the default alone, so {true, "0"}
  // stays true. Other text switches the flag on, even "no".
  struct Case {
    bool def;
    const char* env;  // nullptr: unset
    bool want;
  } cases[] = {
      {true, "false", true}, {false, "no", true},   {false, "FALSE", false}, {false, "False", false},
      {false, "0", false},   {false, "", false},    {true, "0", true},       {false, "1", true},
      {false, nullptr, false}, {false, "anything", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    std::map<std::string, std::string> env;
    if (c.env) env["VORN_FLAG"] = c.env;
    ArgDecoder d = Decoder(env);
    // Starting from the opposite of the default makes the first check fail in the rows that expect
    // the default if BoolVar writes nothing.
    bool flag = !c.def;
    d.BoolVar(&flag, {"flag"}, c.def, "a flag");
    EXPECT_EQ(flag, c.want);  // set at declaration time
    // Parsing no words must leave the value set at declaration untouched.
    EXPECT_THAT(d.Parse({}), IsOk());
    EXPECT_EQ(flag, c.want);
  }
}

TEST(ArgDecoder, CommandLineOverridesEnvironment) {
  ArgDecoder d = Decoder({{"VORN_FLAG", "yes"}, {"VORN_NAME", "env"}, {"VORN_COUNT", "010"},
                          {"VORN_WAIT", "90s"}});
  bool flag = false;
  std::string name;
  int64_t count = 0;
  std::chrono::nanoseconds wait{};
  d.BoolVar(&flag, {"flag"}, false, "");
  d.StringVar(&name, {"name"}, "def", "");
  d.IntVar(&count, {"count"}, 1, "");
  d.DurationVar(&wait, {"wait"}, 1s, "");
  EXPECT_EQ(count, 10);  // decimal only from the environment
  EXPECT_EQ(wait, 90s);
  // Covers the spellings of a value: after an equals sign, as the next word, and behind a single
  // dash. Writing --flag=false is what turns off a boolean that the environment switched on.
  EXPECT_THAT(d.Parse(W({"--flag=false", "--name", "cli", "--count=010", "-wait=1h30m"})), IsOk());
  EXPECT_FALSE(flag);
  EXPECT_EQ(name, "cli");
  EXPECT_EQ(count, 8);  // octal on the command line
  EXPECT_EQ(wait, 90min);
}

TEST(ArgDecoder, NoEnvReadsNoVariable) {
  ArgDecoder d = Decoder({{"VORN_NAME", "env"}, {"VORN_COUNT", "not-a-number"}}, /*no_env=*/true);
  std::string name;
  int64_t count = 0;
  d.StringVar(&name, {"name"}, "def", "");
  d.IntVar(&count, {"count"}, 3, "");  // would raise if the variable were read
  EXPECT_THAT(d.Parse({}), IsOk());
  EXPECT_EQ(name, "def");
  EXPECT_EQ(count, 3);
}

TEST(ArgDecoder, Lists) {
  // The two list kinds treat the environment differently. The slice splits "a,,b" at commas, keeps
  // the empty middle element and drops its default; the list appends "x,y" as one element after
  // its default "one".
  ArgDecoder d = Decoder({{"VORN_SLICE", "a,,b"}, {"VORN_LIST", "x,y"}});
  std::vector<std::string> slice, list;
  d.StringSliceVar(&slice, {"slice"}, W({"def"}), "");
  d.StringListVar(&list, {"list"}, W({"one"}), "");
  EXPECT_EQ(slice, W({"a", "", "b"}));
  EXPECT_EQ(list, W({"one", "x,y"}));
  // Each --slice replaces the value before it, so "x" is lost and "y,z" leaves two elements. Each
  // --list adds one element, and "q,r" stays whole.
  EXPECT_THAT(d.Parse(W({"--slice=x", "--slice=y,z", "--list=p", "--list", "q,r"})), IsOk());
  EXPECT_EQ(slice, W({"y", "z"}));
  EXPECT_EQ(list, W({"one", "x,y", "p", "q,r"}));
}

// Parse appends to the target list, so sharing storage with the default would let "more" leak into
// it.
TEST(ArgDecoder, DefaultListIsCopied) {
  const std::vector<std::string> def = W({"keep"});
  ArgDecoder d = Decoder({});
  std::vector<std::string> list;
  d.StringListVar(&list, {"list"}, def, "");
  EXPECT_THAT(d.Parse(W({"--list=more"})), IsOk());
  EXPECT_EQ(def, W({"keep"}));
  EXPECT_EQ(list, W({"keep", "more"}));
}

TEST(ArgDecoder, MalformedEnvironmentNumbersRaise) {
  struct Case {
    const char* var;
    const char* value;
    const char* want;
  } cases[] = {
      {"VORN_COUNT", "12x", "strconv.Atoi: parsing \"12x\": invalid syntax"},
      {"VORN_COUNT", "0x10", "strconv.Atoi: parsing \"0x10\": invalid syntax"},
      {"VORN_WAIT", "5", "time: missing unit in duration \"5\""},
      {"VORN_WAIT", "soon", "time: invalid duration \"soon\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ArgDecoder d = Decoder({{c.var, c.value}});
    int64_t count = 0;
    std::chrono::nanoseconds wait{};
    // The variable is read while the option is declared, so the exception comes from IntVar or
    // DurationVar and Parse is not needed. In the VORN_WAIT rows IntVar succeeds because
    // VORN_COUNT is unset, and DurationVar raises.
    try {
      d.IntVar(&count, {"count"}, 0, "");
      d.DurationVar(&wait, {"wait"}, 0s, "");
      ADD_FAILURE() << "no failure raised";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), c.want);
    }
  }
}

TEST(ArgDecoder, PositionalsAndStops) {
  // A boolean never takes the next word as its value, so "--flag false" sets it and leaves "false"
  // as a positional. "--" ends the options and is dropped, while a lone "-" is itself a positional
  // and is kept. After the first positional nothing more is decoded, so a later --flag stays in
  // Args.
  struct Case {
    std::vector<std::string> args;
    bool want_flag;
    std::vector<std::string> want_args;
  } cases[] = {
      {W({"--flag", "false"}), true, W({"false"})},
      {W({"-flag", "--", "--flag=false"}), true, W({"--flag=false"})},
      {W({"-", "--flag"}), false, W({"-", "--flag"})},
      {W({"pos", "--flag"}), false, W({"pos", "--flag"})},
      {{}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ArgDecoder d = Decoder({});
    bool flag = false;
    d.BoolVar(&flag, {"flag"}, false, "");
    EXPECT_THAT(d.Parse(c.args), IsOk());
    EXPECT_EQ(flag, c.want_flag);
    EXPECT_EQ(d.Args(), c.want_args);
  }
}

TEST(ArgDecoder, ParseErrorsCarryReasonAndUsage) {
  ArgDecoder d = Decoder({});
  std::string name;
  int64_t count = 0;
  d.StringVar(&name, {"name"}, "x", "the name");
  d.IntVar(&count, {"count"}, 0, "how many");
  const Status result = d.Parse(W({"--bogus"}));
  ASSERT_FALSE(result);
  // The reason comes first, then the options sorted by name rather than in declaration order. The
  // zero default of count is left out, while the default of name is shown in quotes.
  EXPECT_EQ(result.error().message(),
            "flag provided but not defined: -bogus\n"
            "Usage of demo:\n"
            "  -count int\n"
            "    \thow many\n"
            "  -name string\n"
            "    \tthe name (default \"x\")");
  const auto* detail = result.error().As<FlagParseError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->output.substr(0, 6), "flag p");

  // With no options declared, -h still fails Parse, but the message is the bare usage heading
  // without a reason line.
  ArgDecoder h = Decoder({});
  const Status help = h.Parse(W({"-h"}));
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().message(), "Usage of demo:");
}

TEST(ArgDecoder, ValueSources) {
  ArgDecoder d(ArgDecoderOptions{.set_name = "demo",
                                 .prefix = "VORN",
                                 .value_sources = {{"remote.host", {"herd/x.vorn", 7}}}});
  // The lookup joins and lower-cases the path, so {"Remote", "Host"} finds the key "remote.host".
  // An option without a recorded source gives nullopt.
  EXPECT_EQ(d.ValueSource({"Remote", "Host"}), (SourceLocation{"herd/x.vorn", 7}));
  EXPECT_EQ(d.ValueSource({"other"}), std::nullopt);
  EXPECT_EQ(NewArgDecoder("VORN").ValueSource({"remote", "host"}), std::nullopt);
}

TEST(ArgDecoder, DeclaringTwiceIsADefect) {
  ArgDecoder d = Decoder({});
  std::string a, b;
  d.StringVar(&a, {"name"}, "", "");
  // Names are compared after lower-casing, so "Name" collides with "name" even though the target
  // variables differ.
  EXPECT_THROW(d.StringVar(&b, {"Name"}, "", ""), Panic);
}

}  // namespace
}  // namespace vorn::terminal
