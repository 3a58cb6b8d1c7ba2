#include "scripts/vornterm/vornterm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"
#include "testing/words.h"

namespace vorn::vornterm {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;
using vorn::testing::W;
using vorn::testing::WriteFile;

namespace fs = std::filesystem;

// The top-level names with their one-line descriptions, in registration order, and the help
// text of the commands whose help is not the generated one for their name and description.
struct TableEntry {
  const char* name;
  const char* desc;
  const char* doc = nullptr;
};
constexpr TableEntry kTable[] = {
    {"worker:ai:run", "Run your local AI worker connected to your VornCMS account"},
    {"worker:ci:run", "Run CI/CD for all projects owned by the signed-in account"},
    {"worker:orchestrator:run", "Run the provisioned project orchestrator"},
    {"worker:orchestrator:reconcile",
     "Confirm reconciled target state after the previous executor has stopped"},
    {"worker:orchestrator:recipe",
     "Execute the gateway-provisioned immutable recipe (internal entrypoint)",
     "Execute the gateway-provisioned immutable recipe (internal entrypoint)"},
    {"worker:orchestrator:pair",
     "Pair an administrator-provisioned project using a private one-time token file"},
    {"worker:orchestrator:join",
     "Join this server to a server group with the group's enrollment secret"},
    {"worker:orchestrator:prepare",
     "Run pinned CI preparation and capture its staged scheduler declaration"},
    {"worker:infrastructure:gateway",
     "Serve the administrator's restricted infrastructure gateway"},
    {"worker:ai:dockerfilter",
     "Serve the AI worker sandbox's filtered Docker API (started by worker:ai:run)"},
    {"worker:ai:egress", "Serve the AI worker sandbox's internet proxy (started by worker:ai:run)"},
    {"board:list", "Manage online task boards: board:list"},
    {"board:show", "Manage online task boards: board:show"},
    {"task:list", "Manage online task boards: task:list"},
    {"task:show", "Manage online task boards: task:show"},
    {"task:add", "Manage online task boards: task:add"},
    {"task:update", "Manage online task boards: task:update"},
    {"task:move", "Manage online task boards: task:move"},
    {"task:attach", "Manage online task boards: task:attach"},
    {"task:attachments", "Manage online task boards: task:attachments"},
    {"task:detach", "Manage online task boards: task:detach"},
    {"task:download", "Manage online task boards: task:download"},
    {"init", "Create a project from a registry template"},
    {"template:init", "Manage versioned project templates: init"},
    {"template:validate", "Manage versioned project templates: validate"},
    {"template:version", "Manage versioned project templates: version"},
    {"template:publish", "Manage versioned project templates: publish"},
    {"template:list", "Manage versioned project templates: list"},
    {"template:show", "Manage versioned project templates: show"},
    {"template:pull", "Manage versioned project templates: pull"},
    {"mcp", "Serve scoped VornCMS MCP over stdio"},
    {"login", "Sign in to VornCMS (use --ci with VORN_CI_TOKEN for CI)"},
    {"logout", "Revoke CLI access and remove local credentials"},
    {"block-content:from-markdown", "Convert Markdown into block_content JSON"},
    {"deploy", "Build and deploy through a restricted declarative plan"},
    {"deploy:worker", "Build, install and operate an AI worker on an SSH host"},
    {"deploy:ci-worker", "Build, install and operate a CI worker on an SSH host"},
    {"remote:project:script", "Run a declared script in an existing application stage"},
    {"remote:upload", "Upload files to ~/deploy/<scope>/data/<to>"},
    {"remote:docker:prune", "Report or prune disposable Docker data on the deployment SSH host"},
    {"remote:backup", "Create and encrypt a complete remote site backup"},
    {"remote:backup:verify", "Verify a backup by restoring it into an isolated database"},
    {"remote:restore", "Restore a complete site backup to the remote deployment"},
    {"db:migration:generate", "Generate a migration by comparing two PostgreSQL schemas"},
    {"fs:build", "Compile a directory into a Go filesystem package"},
    {"file:render", "Render a text template with JSON data into a project file"},
    {"file:upload", "Atomically upload regular project files using SFTP (trusted recipes only)"},
    {"gen", "Generate application code"},
    {"clean", "Remove generated code (if unchanged)"},
    {"encrypt", "Compress and encrypt files with a password"},
    {"decrypt", "Decrypt and extract a password-protected archive"},
    {"re", "Regenerate code in place and remove orphaned generated files",
     "\nCommand: rec\nDescription: Regenerate code in place and remove orphaned generated "
     "files\n\n"},
    {"modules:sync", "Fetch or update the project's modules"},
    {"run:parallel", "Run vorn scripts in parallel",
     "Command: run:parallel\nDescription: Run named vorn scripts in parallel\n\nUsage:\n"
     "  run:parallel --task:backend=<<EOF\n  serve\n  EOF --task:frontend=<<EOF\n  other\n"
     "  EOF\n\nUse --cancel-on-complete=backend to stop remaining tasks after backend "
     "succeeds.\n"},
    {"scheduler", "Declare project-local jobs using every, at, after or daily-at"},
    {"run:script",
     "Run a vorn script file (arguments after -- are available as {{args}}, {{args.name}} and "
     "{{arg.name}})"},
    {"env:load", "Load environment variables from a file"},
    {"run:docker", "Run a shell script inside docker"},
    {"docker:build",
     "Build a Docker image without publishing (remote endpoints require a trusted recipe)"},
    {"docker:tag", "Tag an existing Docker image (trusted recipes only)"},
    {"docker:logs", "Read bounded logs from one existing container (trusted recipes only)"},
    {"docker:inspect",
     "Read container runtime diagnostics without environment secrets (trusted recipes only)"},
    {"docker:exec", "Execute tools inside an existing isolated container (trusted recipes only)"},
    {"docker:drop-fs-cache",
     "Drop Docker Desktop's filesystem lookup caches so containers see regenerated files"},
    {"docker:compose:generate", "Generate a restricted production Docker Compose file"},
    {"docker:compose", "Run an allowed action from the generated deployment Compose file"},
    {"watch:changes", "Watch file changes and restart named scripts"},
    {"translate:json", "Add translation definitions to an in-memory JSON catalog"},
    {"translate:markdown",
     "Translate, review, and optionally correct a Markdown file with OpenAI or Ollama"},
    {"translate:sync", "Translate stale catalog entries, or all non-fixed values with --force"},
    {"translate:prune", "Preview or remove obsolete generated translation keys"},
    {"view:validate", "Validate the project's Vorn view definitions"},
    {"view:format", "Format Vorn declarations, models and recipes without executing them"},
    {"format", "Format Vorn declarations, models and recipes without executing them"},
    {"version", "Print the vorn version"},
    {"build:info", "Print the compiled version and the build mode as JSON"},
    {"version:set", "Set the source version",
     "\nCommand: version:set <semver>\nDescription: Set the source version\n"},
    {"version:bump", "Increment the source version",
     "\nCommand: version:bump <major|minor|patch>\nDescription: Increment the source version\n"},
};

constexpr const char* kBuiltins[] = {"terminal",   "flow:if",    "flow:for",
                                     "flow:retry", "run:scope",  "flow:try",
                                     "run:lock",   "args:allow", "data:load"};

const core::AppDef kTool{
    .Name = "vorn", .Version = "0.0.0-test", .Terminal = {.EnvPrefix = "VORN"}};

// A terminal without built-in commands holding only the table.
std::unique_ptr<terminal::Terminal> TableTerminal() {
  auto t = terminal::NewDeclarationTerminal(terminal::TerminalParams{.AppDef = kTool});
  RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t);
  return t;
}

// Sets (or, with nullopt, unsets) one process variable for the life of the value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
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
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RegisterCommands, RegistersEveryTableNameWithItsDescription) {
  const auto t = TableTerminal();
  std::set<std::string> want;
  for (const TableEntry& e : kTable) {
    SCOPED_TRACE(e.name);
    want.insert(e.name);
    const auto command = t->FindCommand(e.name);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->ShortDesc(), e.desc);
    if (e.doc != nullptr) {
      EXPECT_EQ(command->Doc(), e.doc);
    } else {
      EXPECT_EQ(command->Doc(),
                std::string("\nCommand: ") + e.name + "\nDescription: " + e.desc + "\n\n");
    }
  }
  EXPECT_EQ(want.size(), std::size(kTable)) << "the table repeats a name";
  const auto names = t->CommandNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
  // No command is named by the word template alone.
  EXPECT_EQ(t->FindCommand("template"), nullptr);
}

TEST(RegisterCommands, TopLevelTerminalHoldsTheBuiltinsAndTheTable) {
  auto t = terminal::NewTerminal(terminal::TerminalParams{.AppDef = kTool});
  RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t);
  std::set<std::string> want(std::begin(kBuiltins), std::end(kBuiltins));
  for (const TableEntry& e : kTable) want.insert(e.name);
  ASSERT_EQ(want.size(), 87u);
  const auto names = t->CommandNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
}

TEST(RegisterCommands, ANameRegisteredTwiceIsRefused) {
  auto t = terminal::NewDeclarationTerminal(terminal::TerminalParams{.AppDef = kTool});
  RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t);
  EXPECT_THROW(RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t), Panic);
}

TEST(RegisterCommands, UnbuiltCommandsFailNamingThemselves) {
  const auto t = TableTerminal();
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {W({"deploy"}), "deploy is not available in this build"},
      // Options and positional arguments are accepted; only running fails.
      {W({"gen", "--refresh", "--module-jobs=2"}), "gen is not available in this build"},
      {W({"task:add", "positional", "--title", "x"}), "task:add is not available in this build"},
      {W({"template:pull", "--", "x"}), "template:pull is not available in this build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const Status result = t->RunCommand(Context::Background(), c.words);
    EXPECT_THAT(result, ErrorIs(c.want));
    EXPECT_THAT(result, HasError(ErrorCode::kUnimplemented));
  }
}

// A command that records whether any of its code ran.
struct SpyCommand : terminal::Command, terminal::ParsedCommand {
  explicit SpyCommand(bool* touched) : touched(touched) {}
  std::string Doc() const override { return ""; }
  std::string ShortDesc() const override { return "spy"; }
  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      terminal::ArgDecoder&, std::span<const std::string>) const override {
    *touched = true;
    return std::make_unique<SpyCommand>(touched);
  }
  Status Run(const Context&) override {
    *touched = true;
    return Ok();
  }
  bool* touched;
};

TEST(WithUntrusted, AllowsTheAllowListAndNamesUnknownAtTheStart) {
  const ScopedTempDir project("vorn-allow");
  auto t = TableTerminal();
  bool touched = false;
  t->SetCommand("spy", std::make_shared<SpyCommand>(&touched));
  auto untrusted = WithUntrusted(Context::Background(), *t, project.path());
  ASSERT_THAT(untrusted, IsOk());
  // Registered after the start: not in the snapshot, so allowed like a script-language name.
  t->SetCommand("late", std::make_shared<SpyCommand>(&touched));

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

TEST(WithUntrusted, ARefusedCommandRunsNoneOfItsCode) {
  const ScopedTempDir project("vorn-refused");
  auto t = terminal::NewTerminal(terminal::TerminalParams{.AppDef = kTool});
  RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t);
  bool touched = false;
  t->SetCommand("spy", std::make_shared<SpyCommand>(&touched));
  auto untrusted = WithUntrusted(Context::Background(), *t, project.path());
  ASSERT_THAT(untrusted, IsOk());
  EXPECT_THAT(t->RunCommand(*untrusted, W({"spy", "--anything"})),
              ErrorIs("command \"spy\" is not allowed in untrusted mode"));
  EXPECT_FALSE(touched);
  // The help paths are not checked.
  EXPECT_THAT(t->RunCommand(*untrusted, W({"help", "spy"})), IsOk());
  EXPECT_FALSE(touched);
}

TEST(WithUntrusted, OverlayTakesValidProcessVariablesThenTheEnvFiles) {
  constexpr const char* kNet = "vorn-sbx-0123456789ab-agent";
  struct Case {
    const char* name;
    std::optional<std::string> network, artifacts;
    std::string dev_env, private_env;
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
    const ScopedTempDir project("vorn-overlay");
    if (!c.dev_env.empty()) WriteFile(project.path() + "/env/dev.env", c.dev_env);
    if (!c.private_env.empty()) WriteFile(project.path() + "/env/private.env", c.private_env);
    const ScopedEnv network("VORN_SANDBOX_NETWORK", c.network);
    const ScopedEnv artifacts("VORN_ARTIFACTS_DIR", c.artifacts);
    const auto t = TableTerminal();
    auto untrusted = WithUntrusted(Context::Background(), *t, project.path());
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
  auto untrusted = WithUntrusted(Context::Background(), *t, project.path());
  ASSERT_THAT(untrusted, IsOk());
  EXPECT_EQ(terminal::LookupEnv(*untrusted, "VORN_UNTRUSTED_TEST_PLAIN"), std::nullopt);
  EXPECT_EQ(terminal::LookupEnv(*untrusted, "FROM_FILE"), "f");
  EXPECT_EQ(terminal::LookupEnv(Context::Background(), "VORN_UNTRUSTED_TEST_PLAIN"), "p");
}

TEST(WithUntrusted, NoEnvFilesGiveAnOverlayOfProcessVariablesOnly) {
  const ScopedTempDir project("vorn-empty");
  const ScopedEnv artifacts("VORN_ARTIFACTS_DIR", "/a");
  const auto t = TableTerminal();
  auto untrusted = WithUntrusted(Context::Background(), *t, project.path());
  ASSERT_THAT(untrusted, IsOk());
  EXPECT_EQ(terminal::LookupEnv(*untrusted, "VORN_ARTIFACTS_DIR"), "/a");
}

TEST(WithUntrusted, SymlinkedEnvFileLeavingTheProjectFailsTheStart) {
  const ScopedTempDir outside("vorn-outside");
  WriteFile(outside.path() + "/secret.env", "SECRET=s\n");
  const ScopedTempDir project("vorn-symlink");
  fs::create_directories(fs::path(project.path()) / "env");
  fs::create_symlink(fs::path(outside.path()) / "secret.env",
                     fs::path(project.path()) / "env" / "dev.env");
  const auto t = TableTerminal();
  const auto untrusted = WithUntrusted(Context::Background(), *t, project.path());
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().Is(terminal::ErrPathOutside())) << untrusted.error().message();
}

TEST(WithUntrusted, MalformedEnvFileFailsWithTheParsersError) {
  const ScopedTempDir project("vorn-malformed");
  WriteFile(project.path() + "/env/dev.env", "GOOD=1\nBAD='unterminated\n");
  const auto t = TableTerminal();
  const auto untrusted = WithUntrusted(Context::Background(), *t, project.path());
  ASSERT_FALSE(untrusted.has_value());
  // The parser's error, unchanged: the file and the line, then what is wrong.
  EXPECT_THAT(untrusted, ErrorContains("env/dev.env:2: "));
}

}  // namespace
}  // namespace vorn::vornterm
