/*
 * Exercises WithUntrusted against real temporary directories and the real process environment,
 * then checks the returned context by asking which command names it allows and which variables it
 * shows. The order inside a test matters: commands that should be refused are registered, and env
 * files and process variables put in place, before WithUntrusted is called, because it takes the
 * names, variables and files at that moment. The process environment is shared by the whole
 * binary, so changes to it go through a scoped helper that puts the old state back.
 */
#include "scripts/vornterm/vornterm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "platform/base/process_env.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"
#include "testing/words.h"

namespace vorn::vornterm {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;
using vorn::testing::W;
using vorn::testing::WriteFile;

namespace fs = std::filesystem;

const core::AppDef kTool{
    .Name = "vorn", .Version = "0.0.0-test", .Terminal = {.EnvPrefix = "VORN"}};

// A terminal without built-in commands holding only the table.
std::unique_ptr<terminal::Terminal> TableTerminal() {
  auto t = terminal::NewDeclarationTerminal(terminal::TerminalParams{.AppDef = kTool});
  RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t,
                   terminal::testing::RealOutside());
  return t;
}

// Sets (or, with nullopt, unsets) one process variable for the life of the value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Read before the change below. A nullopt here means the variable was unset, and the
    // destructor then unsets it again instead of leaving an empty value behind.
    old_ = LookupProcessEnv(name);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own life.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A command that records whether any of its code ran.
struct SpyCommand : terminal::Command, terminal::ParsedCommand {
  explicit SpyCommand(bool* touched) : touched(touched) {}
  std::string Doc() const override { return ""; }
  std::string ShortDesc() const override { return "spy"; }
  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      terminal::ArgDecoder&, std::span<const std::string>) const override {
    *touched = true;
    // One type plays both roles: the parsed command is a second SpyCommand with the same pointer,
    // so parsing and running report to one flag.
    return std::make_unique<SpyCommand>(touched);
  }
  Status Run(const Context&) override {
    *touched = true;
    return Ok();
  }
  // Points at a local of the test, which must outlive the command and what Parse makes from it.
  bool* touched;
};

TEST(WithUntrusted, AllowsTheAllowListAndNamesUnknownAtTheStart) {
  const ScopedTempDir project("vorn-allow");
  auto t = TableTerminal();
  bool touched = false;
  t->SetCommand("spy", std::make_shared<SpyCommand>(&touched));
  auto untrusted = WithUntrusted(terminal::testing::RealDiskContext(), *t, project.path());
  ASSERT_THAT(untrusted, IsOk());
  // Registered after the start: not in the snapshot, so allowed like a script-language name.
  t->SetCommand("late", std::make_shared<SpyCommand>(&touched));

  // A true here means only that the name passes; it does not tell whether the allow-list or
  // absence from the snapshot let it through.
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"gen", true},
      {"re", true},
      {"version", true},
      {"build:info", true},
      {"view:validate", true},
      {"flow:if", true},
      {"deploy", false},
      {"worker:ai:run", false},
      {"login", false},
      {"format", false},
      {"translate:sync", false},
      {"spy", false},
      {"entity:add", true},
      {"late", true},
  };
  // "spy" and "late" are the same kind of command and differ only in when they were registered:
  // "spy" is in the snapshot and off the allow-list, so it is refused, while "late" is missing
  // from the snapshot and passes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status result = terminal::CheckCommandAllowed(*untrusted, c.name);
    if (c.allowed) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, ErrorIs(std::string("command \"") + c.name +
                                  "\" is not allowed in untrusted mode"));
    }
  }
}

// Goes through RunCommand instead of asking about the name alone, so it needs a terminal that can
// run commands and answer "help", unlike the one TableTerminal makes.
TEST(WithUntrusted, ARefusedCommandRunsNoneOfItsCode) {
  const ScopedTempDir project("vorn-refused");
  auto t = terminal::NewTerminal(
      terminal::TerminalParams{.AppDef = kTool, .Outside = &terminal::testing::RealOutside()});
  RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t,
                   terminal::testing::RealOutside());
  bool touched = false;
  t->SetCommand("spy", std::make_shared<SpyCommand>(&touched));
  auto untrusted = WithUntrusted(terminal::testing::RealDiskContext(), *t, project.path());
  ASSERT_THAT(untrusted, IsOk());
  EXPECT_THAT(t->RunCommand(*untrusted, W({"spy", "--anything"})),
              ErrorIs("command \"spy\" is not allowed in untrusted mode"));
  // Parse sets the flag as well as Run, so false shows that the refusal came before the arguments
  // were even parsed.
  EXPECT_FALSE(touched);
  // The help paths are not checked.
  EXPECT_THAT(t->RunCommand(*untrusted, W({"help", "spy"})), IsOk());
  // Help may use Doc and ShortDesc, which leave the flag alone; a help path that parsed the
  // command would show up here.
  EXPECT_FALSE(touched);
}

TEST(WithUntrusted, OverlayTakesValidProcessVariablesThenTheEnvFiles) {
  // Has the form ValidNetwork accepts. The second case differs from it only in "AB" for "ab", and
  // that is enough for the variable to be left out.
  constexpr const char* kNet = "vorn-sbx-0123456789ab-agent";
  struct Case {
    const char* name;
    // For these two, nullopt unsets the variable while "" sets it to an empty value. The third
    // case relies on the difference: VORN_ARTIFACTS_DIR exists but is empty, so it must not reach
    // the overlay.
    std::optional<std::string> network, artifacts;
    std::string dev_env, private_env;
    // The expected lookup result for each name; nullopt means the overlay must not show the name
    // at all.
    std::map<std::string, std::optional<std::string>> want;
  } cases[] = {
      {"valid network and artifacts",
       kNet,
       "/artifacts",
       "",
       "",
       {{"VORN_SANDBOX_NETWORK", kNet}, {"VORN_ARTIFACTS_DIR", "/artifacts"}}},
      {"network off the pattern is not visible",
       "vorn-sbx-0123456789AB-agent",
       std::nullopt,
       "",
       "",
       {{"VORN_SANDBOX_NETWORK", std::nullopt}, {"VORN_ARTIFACTS_DIR", std::nullopt}}},
      {"empty artifacts dir is not visible",
       std::nullopt,
       "",
       "",
       "",
       {{"VORN_ARTIFACTS_DIR", std::nullopt}}},
      {"process variables win over the files",
       kNet,
       "/artifacts",
       "VORN_ARTIFACTS_DIR=/from-file\nVORN_SANDBOX_NETWORK=other\n",
       "",
       {{"VORN_SANDBOX_NETWORK", kNet}, {"VORN_ARTIFACTS_DIR", "/artifacts"}}},
      {"dev wins over private",
       std::nullopt,
       std::nullopt,
       "SHARED=dev\nONLY_DEV=d\n",
       "SHARED=private\nONLY_PRIVATE=p\n",
       {{"SHARED", "dev"}, {"ONLY_DEV", "d"}, {"ONLY_PRIVATE", "p"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh project for each case, so the env files of one case cannot feed the next.
    const ScopedTempDir project("vorn-overlay");
    // An empty text writes no file, so those cases run with the file absent rather than empty.
    if (!c.dev_env.empty()) WriteFile(project.path() + "/env/dev.env", c.dev_env);
    if (!c.private_env.empty()) WriteFile(project.path() + "/env/private.env", c.private_env);
    // Both variables are set or unset in every case, so values from the environment that started
    // the tests cannot change the outcome. They must be in place before WithUntrusted reads them.
    const ScopedEnv network("VORN_SANDBOX_NETWORK", c.network);
    const ScopedEnv artifacts("VORN_ARTIFACTS_DIR", c.artifacts);
    const auto t = TableTerminal();
    auto untrusted = WithUntrusted(terminal::testing::RealDiskContext(), *t, project.path());
    ASSERT_THAT(untrusted, IsOk());
    for (const auto& [name, want] : c.want) {
      EXPECT_EQ(terminal::LookupEnv(*untrusted, name), want) << name;
    }
  }
}

TEST(WithUntrusted, ProcessVariablesOutsideTheOverlayAreNotSeen) {
  const ScopedTempDir project("vorn-process");
  WriteFile(project.path() + "/.env", "FROM_FILE=f\n");
  const ScopedEnv plain("VORN_UNTRUSTED_TEST_PLAIN", "p");
  const auto t = TableTerminal();
  auto untrusted = WithUntrusted(terminal::testing::RealDiskContext(), *t, project.path());
  ASSERT_THAT(untrusted, IsOk());
  // The overlay replaces the process environment for lookups; a name missing from it does not fall
  // back to the process.
  EXPECT_EQ(terminal::LookupEnv(*untrusted, "VORN_UNTRUSTED_TEST_PLAIN"), std::nullopt);
  EXPECT_EQ(terminal::LookupEnv(*untrusted, "FROM_FILE"), "f");
  // The control: a context without the overlay does see the variable, so the nullopt above is not
  // due to a failed setenv.
  EXPECT_EQ(terminal::LookupEnv(Context::Background(), "VORN_UNTRUSTED_TEST_PLAIN"), "p");
}

TEST(WithUntrusted, NoEnvFilesGiveAnOverlayOfProcessVariablesOnly) {
  const ScopedTempDir project("vorn-empty");
  const ScopedEnv artifacts("VORN_ARTIFACTS_DIR", "/a");
  const auto t = TableTerminal();
  // The project directory is empty here: missing env files add no variables and are not an error.
  auto untrusted = WithUntrusted(terminal::testing::RealDiskContext(), *t, project.path());
  ASSERT_THAT(untrusted, IsOk());
  EXPECT_EQ(terminal::LookupEnv(*untrusted, "VORN_ARTIFACTS_DIR"), "/a");
}

TEST(WithUntrusted, SymlinkedEnvFileLeavingTheProjectFailsTheStart) {
  const ScopedTempDir outside("vorn-outside");
  WriteFile(outside.path() + "/secret.env", "SECRET=s\n");
  const ScopedTempDir project("vorn-symlink");
  fs::create_directories(fs::path(project.path()) / "env");
  // The link sits at a path the reader opens, but its target is in a sibling temporary directory,
  // so only resolving the link reveals that it leaves the project.
  fs::create_symlink(fs::path(outside.path()) / "secret.env",
                     fs::path(project.path()) / "env" / "dev.env");
  const auto t = TableTerminal();
  const auto untrusted = WithUntrusted(terminal::testing::RealDiskContext(), *t, project.path());
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().Is(terminal::ErrPathOutside())) << untrusted.error().message();
}

TEST(WithUntrusted, MalformedEnvFileFailsWithTheParsersError) {
  const ScopedTempDir project("vorn-malformed");
  // The first line is well formed and the quote opened on the second never closes, hence the 2 in
  // the expected prefix. One bad line fails the whole call, so GOOD is not delivered either.
  WriteFile(project.path() + "/env/dev.env", "GOOD=1\nBAD='unterminated\n");
  const auto t = TableTerminal();
  const auto untrusted = WithUntrusted(terminal::testing::RealDiskContext(), *t, project.path());
  ASSERT_FALSE(untrusted.has_value());
  // The parser's error, unchanged: the file and the line, then what is wrong.
  EXPECT_THAT(untrusted, ErrorContains("env/dev.env:2: "));
}

}  // namespace
}  // namespace vorn::vornterm
