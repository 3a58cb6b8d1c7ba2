/*
 * Checks how `ReadConfig` and `ArgsDecoder` combine defaults, environment variables and
 * command-line arguments, and which messages come out when a value cannot be read. `Read` puts a
 * program name before the arguments and passes a lookup over a map, so cases that go through it
 * depend on neither the environment nor the command line of the test process. Table rows run under
 * a `SCOPED_TRACE` that identifies the failing one. `Dump` turns a configuration into text for the
 * golden comparison. One test replaces the process-wide arguments and puts them back before it
 * asserts.
 */
#include "app/core/config.h"

#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/process_env.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/strings.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::core {
namespace {

using ::testing::ElementsAre;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using Env = std::map<std::string, std::string>;

// The prefix "vorn" makes the path lang.list read VORN_LANG_LIST, so the variables in the tables
// below must start with VORN_.
const AppDef kApp{.Name = "vornapp", .Version = "0.0.1", .Terminal = {.EnvPrefix = "vorn"}};

// The map is moved into the closure, so the lookup stays valid after the caller's map is gone. A
// missing name gives nullopt and a variable set to "" gives an empty string, which lets a row test
// the two apart.
EnvLookup LookupIn(Env env) {
  return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    // The map compares by `std::string`, so the view has to be turned into one for the search.
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// Puts the program name in front, because reading starts after the first argument: without it,
// "--dev" in `Read({"--dev"})` would be taken for the program name and skipped.
Expected<Config> Read(std::vector<std::string> args, Env env = {}) {
  args.insert(args.begin(), "vorn");
  // Both sources are set even for empty input, since nullopt or a null lookup would fall back to
  // the process's own.
  return ReadConfig(kApp, {.args = std::move(args), .env = LookupIn(std::move(env))});
}

// Elements are joined by spaces without quotes: {"pl", "en", "de"} becomes [pl en de] and an empty
// list [].
std::string List(const std::vector<std::string>& items) {
  return "[" + gosem::JoinStrings(items, " ") + "]";
}

// Every field in the record's order, one per line.
std::string Dump(const Config& c) {
  // A new `Config` field reaches the golden text only when it gets a line here.
  std::string out;
  // Generic, so that strings, integers and booleans share one format; lists and durations are
  // turned into text by the caller first.
  auto line = [&out](std::string_view name, const auto& value) {
    out += fmt::format("{}={}\n", name, value);
  };
  line("App.Name", c.App.Name);
  line("Logs.Dev", c.Logs.Dev);
  line("DB.Main.Host", c.DB.Main.Host);
  line("DB.Main.Username", c.DB.Main.Username);
  line("DB.Main.Password", c.DB.Main.Password);
  line("DB.Main.Name", c.DB.Main.Name);
  line("DB.Main.Port", c.DB.Main.Port);
  line("SMTP.Host", c.SMTP.Host);
  line("SMTP.Port", c.SMTP.Port);
  line("SMTP.Username", c.SMTP.Username);
  line("SMTP.Password", c.SMTP.Password);
  line("SMTP.From", c.SMTP.From);
  line("JWT.SecretKey", c.JWT.SecretKey);
  line("Session.Lifetime", gosem::FormatDuration(c.Session.Lifetime));
  line("Action.Timeout", gosem::FormatDuration(c.Action.Timeout));
  line("Lang.Default", c.Lang.Default);
  line("Lang.List", List(c.Lang.List));
  line("Cert.FullchainFile", c.Cert.FullchainFile);
  line("Cert.KeyFile", c.Cert.KeyFile);
  line("Host", c.Host);
  line("Domain", c.Domain);
  line("BaseURL", c.BaseURL);
  line("TMPDir", c.TMPDir);
  line("SharedTMP", c.SharedTMP);
  line("DataDir", c.DataDir);
  line("DistDir", c.DistDir);
  line("Notifications.Emails", List(c.Notifications.Emails));
  line("Support.Emails", List(c.Support.Emails));
  line("Traffic.RequireConsent", c.Traffic.RequireConsent);
  line("Traffic.ConsentCookie", c.Traffic.ConsentCookie);
  line("Traffic.TrustedProxyCIDRs", List(c.Traffic.TrustedProxyCIDRs));
  line("AI.OpenAI.APIKey", c.AI.OpenAI.APIKey);
  line("AI.OpenAI.Model", c.AI.OpenAI.Model);
  line("Dev", c.Dev);
  return out;
}

TEST(ReadConfig, DefaultsAndOptionsMatchGolden) {
  const Expected<Config> config = Read({});
  // Asserted rather than expected, because `*config` is read below and needs a value.
  ASSERT_THAT(config, IsOk());
  // The options in declaration order, each with its variable, default and description.
  flagset::FlagSet set("vorn");
  Config declared;
  // The same input as `Read({})`, an empty environment and only a program name, so the two results
  // can be compared.
  ArgsDecoder decoder({"vorn"}, set, LookupIn({}), std::vector<std::string>{"vorn"});
  // Stores the defaults into `declared` at once, so no `Parse` is needed before the comparison.
  DefConfig(decoder, &declared);
  EXPECT_EQ(declared, *config);
  std::string listing = Dump(*config) + "\n" + set.Defaults();
  vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata",
                              "config_defaults.golden", listing);
}

TEST(ReadConfig, EnvironmentAndArguments) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    // A function per row lets each one look at just the fields it is about.
    std::function<void(const Config&)> check;
  };
  const std::vector<Case> cases = {
      {"list from the environment", {}, {{"VORN_LANG_LIST", "de,fr"}},
       [](const Config& c) { EXPECT_THAT(c.Lang.List, ElementsAre("de", "fr")); }},
      {"list pieces kept as written", {}, {{"VORN_SUPPORT_EMAILS", " a@x.org,,b"}},
       [](const Config& c) { EXPECT_THAT(c.Support.Emails, ElementsAre(" a@x.org", "", "b")); }},
      {"empty list variable keeps the default", {}, {{"VORN_LANG_LIST", ""}},
       [](const Config& c) { EXPECT_THAT(c.Lang.List, ElementsAre("pl", "en", "de")); }},
      {"list on the command line", {"--lang.list=it,es"}, {{"VORN_LANG_LIST", "de"}},
       [](const Config& c) { EXPECT_THAT(c.Lang.List, ElementsAre("it", "es")); }},
      {"environment cannot switch a boolean off", {}, {{"VORN_TRAFFIC_REQUIRE_CONSENT", "false"}},
       [](const Config& c) { EXPECT_TRUE(c.Traffic.RequireConsent); }},
      {"command line switches it off", {"--traffic.require-consent=false"}, {},
       [](const Config& c) { EXPECT_FALSE(c.Traffic.RequireConsent); }},
      {"VORN_DEV=yes", {}, {{"VORN_DEV", "yes"}}, [](const Config& c) { EXPECT_TRUE(c.Dev); }},
      {"VORN_DEV=1", {}, {{"VORN_DEV", "1"}}, [](const Config& c) { EXPECT_TRUE(c.Dev); }},
      {"VORN_DEV=FALSE", {}, {{"VORN_DEV", "FALSE"}}, [](const Config& c) { EXPECT_FALSE(c.Dev); }},
      {"VORN_DEV=0", {}, {{"VORN_DEV", "0"}}, [](const Config& c) { EXPECT_FALSE(c.Dev); }},
      {"undeclared options and words are skipped", {"run:docker", "--dev", "--image", "x"}, {},
       [](const Config& c) { EXPECT_TRUE(c.Dev); }},
      {"nothing after -- is read", {"run:docker", "--", "--dev", "--smtp.port=1"}, {},
       [](const Config& c) {
         // Both options stand after "--", so the port stays 465 instead of becoming 1.
         EXPECT_FALSE(c.Dev);
         EXPECT_EQ(c.SMTP.Port, 465);
       }},
      {"value as the next argument", {"--smtp.port", "2525"}, {},
       [](const Config& c) { EXPECT_EQ(c.SMTP.Port, 2525); }},
      {"one dash and =", {"-smtp.port=2525"}, {},
       [](const Config& c) { EXPECT_EQ(c.SMTP.Port, 2525); }},
      {"environment beats the default", {}, {{"VORN_SMTP_PORT", "587"}},
       [](const Config& c) { EXPECT_EQ(c.SMTP.Port, 587); }},
      {"command line beats the environment", {"--smtp.port=2525"}, {{"VORN_SMTP_PORT", "587"}},
       [](const Config& c) { EXPECT_EQ(c.SMTP.Port, 2525); }},
      {"names with underscores and hyphens", {},
       {{"VORN_DIR_SHARED_TMP", "/s"}, {"VORN_AI_OPENAI_API_KEY", "k"},
        {"VORN_TRAFFIC_CONSENT_COOKIE", "c"}},
       [](const Config& c) {
         EXPECT_EQ(c.SharedTMP, "/s");
         EXPECT_EQ(c.AI.OpenAI.APIKey, "k");
         EXPECT_EQ(c.Traffic.ConsentCookie, "c");
       }},
      {"durations", {"--session.lifetime", "1h30m"}, {{"VORN_ACTION_TIMEOUT", "90s"}},
       [](const Config& c) {
         // 1h30m is 60 + 30 = 90 minutes. One value comes from an option and the other from a
         // variable, so both routes are covered.
         EXPECT_EQ(c.Session.Lifetime, std::chrono::minutes(90));
         EXPECT_EQ(c.Action.Timeout, std::chrono::seconds(90));
       }},
      {"database", {"--db.main.host=/run/pg", "--db.main.pass", "p@ss"},
       {{"VORN_DB_MAIN_USER", "app"}, {"VORN_DB_MAIN_NAME", "shop"}, {"VORN_DB_MAIN_PORT", "6543"}},
       [](const Config& c) {
         // Host and password come from arguments, the other three fields from variables. The
         // parentheses keep the macro from splitting the braced value at its commas.
         EXPECT_EQ(c.DB.Main, (DB{.Host = "/run/pg", .Username = "app", .Password = "p@ss",
                                  .Name = "shop", .Port = 6543}));
       }},
      {"a shared option such as --host", {"gen", "--host", "127.0.0.1:9000"}, {},
       [](const Config& c) { EXPECT_EQ(c.Host, "127.0.0.1:9000"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<Config> config = Read(c.args, c.env);
    // A failure here ends the whole test, so later rows do not run.
    ASSERT_THAT(config, IsOk());
    c.check(*config);
  }
}

TEST(ReadConfig, ValuesThatCannotBeRead) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string want;
  };
  // The message depends on the source: a bad integer in a variable reports the integer parser's
  // text, one on the command line the option parser's. "0x10" fails because variables are read in
  // decimal only, "7d" because durations have no day unit, and the last row because no argument
  // follows to serve as the value.
  const std::vector<Case> cases = {
      {{}, {{"VORN_DB_MAIN_PORT", "54x"}}, "strconv.Atoi: parsing \"54x\": invalid syntax"},
      {{}, {{"VORN_SMTP_PORT", "0x10"}}, "strconv.Atoi: parsing \"0x10\": invalid syntax"},
      {{}, {{"VORN_SESSION_LIFETIME", "7d"}}, "time: unknown unit \"d\" in duration \"7d\""},
      {{"--smtp.port=abc"}, {}, "invalid value \"abc\" for flag -smtp.port: parse error"},
      {{"--action.timeout", "soon"}, {}, "invalid value \"soon\" for flag -action.timeout: parse error"},
      {{"--dev=maybe"}, {}, "invalid boolean value \"maybe\" for -dev: parse error"},
      {{"--smtp.port"}, {}, "flag needs an argument: -smtp.port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_THAT(Read(c.args, c.env), ErrorIs(c.want));
  }
}

TEST(ReadConfig, CommandLinesWithoutOptionsReadAsIfParsed) {
  // A command line that names no option skips the option set; it must read exactly what
  // parsing would (here forced by an undeclared option, which parsing skips).
  const std::vector<Env> envs = {
      {},
      {{"VORN_LANG_LIST", "de,fr"}, {"VORN_DEV", "yes"}, {"VORN_SMTP_PORT", "587"},
       {"VORN_SESSION_LIFETIME", "2h"}, {"VORN_DB_MAIN_HOST", "/run/pg"}, {"VORN_APP_NAME", ""}},
      {{"VORN_DB_MAIN_PORT", "54x"}},
      {{"VORN_ACTION_TIMEOUT", "soon"}},
  };
  for (size_t i = 0; i < envs.size(); ++i) {
    SCOPED_TRACE(i);
    const Env& env = envs[i];
    // "--nosuch" starts with "-" and is longer than one character, so it counts as a possible
    // option and forces the full parse, which then skips it as undeclared.
    const Expected<Config> parsed = Read({"--nosuch"}, env);
    // None of these names an option: "-" is a single character and "--dev" stands after "--".
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"help"}, {"gen", "-", "x"}, {"--", "--dev"}}) {
      const Expected<Config> read = Read(args, env);
      // The last two environments must fail on both routes; asserting that they agree keeps
      // `*parsed` from being read without a value.
      ASSERT_EQ(read.has_value(), parsed.has_value());
      if (read) {
        EXPECT_EQ(*read, *parsed);
      } else {
        EXPECT_EQ(read.error().message(), parsed.error().message());
      }
    }
  }
}

TEST(ArgsDecoder, WhichCommandLinesMayNameOptions) {
  // The lists include the program name. The empty one checks that skipping it does not run past
  // the end, and "---" counts because only exactly "--" ends the reading.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},
      {{"vorn"}, false},
      {{"--dev"}, false},  // the program name is not read
      {{"vorn", "help", "flow:if"}, false},
      {{"vorn", "-"}, false},
      {{"vorn", "--"}, false},
      {{"vorn", "gen", "--", "--dev"}, false},
      {{"vorn", "gen", "--dev"}, true},
      {{"vorn", "-x"}, true},
      {{"vorn", "---"}, true},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(gosem::JoinStrings(args, " "));
    EXPECT_EQ(ArgsDecoder::MayNameOptions(args), want);
  }
}

TEST(ReadConfig, ReadsTheArgumentsMainStored) {
  const std::vector<std::string> saved = ProcessArgs();
  SetProcessArgs({"vorn", "gen", "--smtp.port=2626", "--dev"});
  // `args` is left out, which selects the stored process arguments, while `env` is still given so
  // that variables of the test run cannot interfere.
  const Expected<Config> config = ReadConfig(kApp, {.env = LookupIn({})});
  // Restored before the assertion, because a failing `ASSERT_THAT` returns at once and would leave
  // the changed arguments to later tests.
  SetProcessArgs(saved);
  ASSERT_THAT(config, IsOk());
  EXPECT_EQ(config->SMTP.Port, 2626);
  EXPECT_TRUE(config->Dev);
}

TEST(ArgsDecoder, EnvironmentNames) {
  struct Case {
    std::vector<std::string> prefix;
    ArgsDecoder::Words words;
    std::string want;
  };
  // Traced for the fourth row: the words join to my-app_a..b_c, the hyphen and the run ".." each
  // become one "_", and upper case gives MY_APP_A_B_C. In the last row the joining "_" and the two
  // bytes after it form a single run, hence one "_" before T.
  const std::vector<Case> cases = {
      {{"vorn"}, {"app", "name"}, "VORN_APP_NAME"},
      {{"vorn"}, {"traffic", "require-consent"}, "VORN_TRAFFIC_REQUIRE_CONSENT"},
      {{"vorn"}, {"dir", "shared_tmp"}, "VORN_DIR_SHARED_TMP"},
      {{"my-app"}, {"a..b", "c"}, "MY_APP_A_B_C"},
      {{"x", "y"}, {"Ab9"}, "X_Y_AB9"},
      // Empty words join like any other; before the first non-empty one they add nothing.
      {{""}, {"", "a"}, "A"},
      {{"vorn"}, {"a", ""}, "VORN_A_"},
      {{"vorn"}, {"", "x"}, "VORN_X"},
      // Bytes outside ASCII are other characters too.
      {{"vorn"}, {"\xc3\xa9t\xc3\xa9"}, "VORN_T_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ArgsDecoder::EnvName(c.prefix, c.words), c.want);
  }
  // Unlike a variable name, an option name keeps its hyphen and is only lowered and joined by
  // dots.
  EXPECT_EQ(ArgsDecoder::OptionName(ArgsDecoder::Words{"Traffic", "Require-Consent"}),
            "traffic.require-consent");
}

TEST(ArgsDecoder, ListDefaultIsAFreshCopy) {
  Expected<Config> first = Read({});
  ASSERT_THAT(first, IsOk());
  // If the default list were shared between calls, "xx" would show up as a fourth element in the
  // second result.
  first->Lang.List.push_back("xx");
  const Expected<Config> second = Read({});
  ASSERT_THAT(second, IsOk());
  EXPECT_THAT(second->Lang.List, ElementsAre("pl", "en", "de"));
}

}  // namespace
}  // namespace vorn::core
