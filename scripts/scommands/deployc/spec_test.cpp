/*
 * Checks the deployment spec parser and validator against tables of inputs and expected messages.
 * The ParseActions tests parse short scripts against the services taken from kCompose, the
 * ParseDeploymentSpec test passes all five texts together, and the ValidateSpec test edits the
 * fields of an already parsed spec. The shared constants depend on one another: the build image
 * must be declared in kCompose, and several rows rely on which service has a healthcheck. File
 * access goes through the single disk that Disk() opens.
 */
#include "scripts/scommands/deployc/spec.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"

namespace vorn::deployc {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

constexpr const char* kScope = "shop.example.com";
constexpr const char* kEnvs = "add:env --name VORN_ADMIN_EMAIL --type email";
// Only app has a healthcheck, so waiting for app to be healthy is accepted while the same request
// for db is refused. The db line stays last, with no newline after it, because ValidSpec appends
// more flags to it and the cases then find them in Services.back(). No service maps an environment
// variable, so an empty list of environment declarations is enough to parse this text.
constexpr const char* kCompose =
    "add:service --name app --image reg.example.com/shop/app:1 "
    "--healthcheck-exec 'curl -f http://localhost/' --healthcheck-interval 5s "
    "--healthcheck-timeout 3s --healthcheck-retries 3\n"
    "add:service --name worker --image reg.example.com/shop/app:1\n"
    "add:service --name db --image postgres:16";
constexpr const char* kBuild = "docker:build --platform linux/amd64 --image reg.example.com/shop/app:1";
constexpr const char* kUp = "remote:docker:compose:up";

// Opens the disk on the first call and returns the same object afterwards; the static unique_ptr
// owns it until the program ends.
const fs::FileReader& Disk() {
  static const std::unique_ptr<fs::FileSystem> disk = terminal::testing::OpenDisk();
  return *disk;
}

// One table row, filled in field order: two strings keep the default first and last actions, a
// third replaces the build line and a fourth the final up. A new field belongs at the end, or
// existing rows would change meaning.
struct Case {
  std::string middle;  // the actions between the build and the final up
  std::string error;   // empty: accepted
  std::string build = kBuild;
  std::string up = kUp;
};

std::string Script(const Case& c) {
  std::string script = c.build + "\n";
  if (!c.middle.empty()) script += c.middle + "\n";
  return script + c.up;
}

TEST(ParseActions, ActionRulesAndOrder) {
  // The upload rows match the script path against the last element of --source, by whole elements:
  // for data/fixtures, fixtures/seed.vorn is accepted and fixturesx/seed.vorn is refused. A source
  // that is itself a file, seed.vorn, matches the path seed.vorn. Another action such as a pull
  // may stand between an upload and its script, but a second upload may not, and an upload left
  // without a script is an error.
  const std::vector<Case> cases = {
      {"", ""},
      {"", "--script must start with docker:build and end with remote:docker:compose:up",
       kBuild, ""},
      {kBuild, "--script may contain docker:build only as its first action"},
      {"", "--script must start with docker:build and end with remote:docker:compose:up",
       "remote:docker:compose:pull --image postgres:16"},
      {kUp, "remote:docker:compose:up must be the final action"},
      {"remote:docker:compose:stop:service --name db",
       "--script must start with docker:build and end with remote:docker:compose:up", kBuild,
       "remote:docker:compose:stop:service --name db"},
      {"Remote:docker:compose:pull --image postgres:16",
       R"(--script line 2: action "Remote:docker:compose:pull" is not allowed)"},
      {"docker:push --image x", R"(--script line 2: action "docker:push" is not allowed)"},
      {"", "--script line 2: option --detach is not allowed", kBuild, "remote:docker:compose:up --detach=1"},
      {"", "--script line 1: --platform is required",
       "docker:build --image reg.example.com/shop/app:1"},
      // Platforms.
      {"", "", "docker:build --platform linux/arm64/v8 --image reg.example.com/shop/app:1"},
      {"", "--script line 1: --platform must use OS/ARCH format",
       "docker:build --platform Linux/amd64 --image reg.example.com/shop/app:1"},
      {"", "--script line 1: --platform must use OS/ARCH format",
       "docker:build --platform linux --image reg.example.com/shop/app:1"},
      {"", "--script line 1: --platform must use OS/ARCH format",
       "docker:build --platform linux/arm64/v8/x --image reg.example.com/shop/app:1"},
      // Images.
      {"", "--script line 1: --image must select a declared service image",
       "docker:build --platform linux/amd64 --image reg.example.com/shop/other:1"},
      {"remote:docker:compose:pull --image postgres:16", ""},
      {"remote:docker:compose:pull --image postgres:17",
       "--script line 2: --image must select a declared service image"},
      // Contexts: "." skips the disk check.
      {"", "", std::string(kBuild) + " --context ."},
      {"", "--script line 1: --context must be a normalized project-relative directory",
       std::string(kBuild) + " --context 'a b'"},
      {"", "--script line 1: --context must be a normalized project-relative directory",
       std::string(kBuild) + " --context a:b"},
      {"", "--script line 1: --context must be a normalized project-relative directory",
       std::string(kBuild) + " --context a/"},
      {"", "--script line 1: path must stay inside the repository",
       std::string(kBuild) + " --context ../x"},
      {"", "--script line 1: path must be relative to the repository",
       std::string(kBuild) + " --context /srv"},
      // Uploads and scripts.
      {"remote:upload --source fixtures --exclude fixtures/tmp,fixtures/.cache\n"
       "remote:docker:compose:run:script --service app --path fixtures/seed.vorn",
       "--script line 2: --exclude must contain clean source-relative paths"},
      {"remote:upload --source fixtures --exclude fixtures/tmp,fixtures/big\n"
       "remote:docker:compose:pull --image postgres:16\n"
       "remote:docker:compose:run:script --service app --path fixtures/seed.vorn",
       ""},
      {"remote:upload --source seed.vorn --exclude x\n"
       "remote:docker:compose:run:script --service app --path seed.vorn",
       ""},
      {"remote:upload --source fixtures\n"
       "remote:docker:compose:run:script --service app --path fixtures/seed.vorn",
       "--script line 2: --exclude is required"},
      {"remote:upload --source fixtures --exclude a,a\n"
       "remote:docker:compose:run:script --service app --path fixtures/seed.vorn",
       "--script line 2: --exclude paths must be unique"},
      {"remote:upload --source fixtures --exclude ./a\n"
       "remote:docker:compose:run:script --service app --path fixtures/seed.vorn",
       "--script line 2: --exclude must contain clean source-relative paths"},
      {"remote:upload --source fixtures --exclude a/\n"
       "remote:docker:compose:run:script --service app --path fixtures/seed.vorn",
       "--script line 2: --exclude must contain clean source-relative paths"},
      {"remote:upload --source . --exclude a\n"
       "remote:docker:compose:run:script --service app --path fixtures/seed.vorn",
       "--script line 2: --source must be a clean path inside the repository"},
      {"remote:upload --source .fixtures --exclude a\n"
       "remote:docker:compose:run:script --service app --path .fixtures/seed.vorn",
       "--script line 2: --source must be a clean path inside the repository"},
      {"remote:upload --source fixtures --exclude a\n"
       "remote:docker:compose:run:script --service app --path fixtures/seed.sh",
       "--script line 3: --path must be a .vorn file inside duploads"},
      {"remote:upload --source fixtures --exclude a\n"
       "remote:docker:compose:run:script --service cache --path fixtures/seed.vorn",
       "--script line 3: --service must select a declared service"},
      {"remote:upload --source fixtures --exclude a\n"
       "remote:docker:compose:run:script --service app --path other/seed.vorn",
       "fixture --path must be inside the uploaded --source"},
      {"remote:upload --source data/fixtures --exclude a\n"
       "remote:docker:compose:run:script --service app --path fixtures/seed.vorn",
       ""},
      {"remote:upload --source data/fixtures --exclude a\n"
       "remote:docker:compose:run:script --service app --path fixturesx/seed.vorn",
       "fixture --path must be inside the uploaded --source"},
      {"remote:upload --source a --exclude x\nremote:upload --source b --exclude x\n"
       "remote:docker:compose:run:script --service app --path b/seed.vorn",
       "each remote:upload must be followed by its script action"},
      {"remote:docker:compose:run:script --service app --path seed.vorn",
       "remote:docker:compose:run:script requires a preceding remote:upload"},
      {"remote:upload --source a --exclude x",
       "remote:upload must be followed by remote:docker:compose:run:script"},
      // One-off commands.
      {"remote:docker:compose:run --service app --command migrate:up", ""},
      {"remote:docker:compose:run --service app --command 'migrate up'",
       "--script line 2: --command must be a single safe command name"},
      {"remote:docker:compose:run --service app --command Migrate",
       "--script line 2: --command must be a single safe command name"},
      {"remote:docker:compose:run --service cache --command migrate",
       "--script line 2: --service must select a declared service"},
      // Single services.
      {"remote:docker:compose:up:service --name app --wait healthy", ""},
      {"remote:docker:compose:up:service --name app --wait started",
       "--script line 2: --name must select a service with a healthcheck and --wait=healthy"},
      {"remote:docker:compose:up:service --name db --wait healthy",
       "--script line 2: --name must select a service with a healthcheck and --wait=healthy"},
      {"remote:docker:compose:stop:service --name db", ""},
      {"remote:docker:compose:stop:service --name cache",
       "--script line 2: --name must select a declared service"},
  };
  // Parsed once for all rows, since the --image, --service and --name rules compare with declared
  // services: pulling postgres:16 passes because db uses it, and postgres:17 does not.
  Expected<std::vector<Service>> services =
      ParseServiceDeclarations(kCompose, std::vector<EnvDeclaration>{});
  ASSERT_THAT(services, IsOk());
  for (const Case& c : cases) {
    const std::string script = Script(c);
    // The rows share the same assertion lines, so the script text in the trace is what tells which
    // row failed.
    SCOPED_TRACE(script);
    if (c.error.empty()) {
      EXPECT_THAT(ParseActions(Disk(), script, *services), IsOk());
    } else {
      EXPECT_THAT(ParseActions(Disk(), script, *services), ErrorIs(c.error));
    }
  }
  // A comment is not an action, so a script of comments alone gets the same message as the empty
  // script in OrderOfChecks, not the start-and-end message.
  EXPECT_THAT(ParseActions(Disk(), "# nothing\n", *services),
              ErrorIs("--script must declare deployment actions"));
  // The literal ends in one backslash, a line continuation with nothing after it. That is what
  // gets reported, not the flags this build line lacks.
  EXPECT_THAT(ParseActions(Disk(), "docker:build \\", *services),
              ErrorIs("parse --script: line continuation has no following line"));
}

// Compares whole Action values. The expected ones name just the fields their action sets and leave
// the rest at their defaults, so a flag stored in the wrong field shows up as a difference.
TEST(ParseActions, FillsTheActions) {
  Expected<std::vector<Service>> services =
      ParseServiceDeclarations(kCompose, std::vector<EnvDeclaration>{});
  ASSERT_THAT(services, IsOk());
  const Expected<std::vector<Action>> actions = ParseActions(
      Disk(),
      std::string(kBuild) +
          "\nremote:upload --source fixtures --exclude 'fixtures/a,fixtures/b'\n"
          "remote:docker:compose:run:script --service app --path fixtures/seed.vorn\n"
          "remote:docker:compose:up:service --name app --wait=healthy\n" + kUp,
      *services);
  ASSERT_THAT(actions, IsOk());
  // Checked before the indexing below, which would be undefined on a shorter vector.
  ASSERT_EQ(actions->size(), 5u);
  EXPECT_EQ((*actions)[0], (Action{.Kind = ActionKind::kDockerBuild, .Platform = "linux/amd64",
                                   .Image = "reg.example.com/shop/app:1"}));
  EXPECT_EQ((*actions)[1], (Action{.Kind = ActionKind::kRemoteUpload, .Source = "fixtures",
                                   .Excludes = {"fixtures/a", "fixtures/b"}}));
  EXPECT_EQ((*actions)[2], (Action{.Kind = ActionKind::kRemoteDockerComposeRunScript,
                                   .Service = "app", .Path = "fixtures/seed.vorn"}));
  // The --name flag of a single-service action lands in Service, the field that --service fills
  // for a script run.
  EXPECT_EQ((*actions)[3], (Action{.Kind = ActionKind::kRemoteDockerComposeUpService,
                                   .Service = "app", .Wait = "healthy"}));
  EXPECT_EQ((*actions)[4], (Action{.Kind = ActionKind::kRemoteDockerComposeUp}));
}

// A row holds scope, restart, envs, compose, script and the expected message. It spoils one
// argument and leaves the other four valid, so the message shows which one was refused. Restart
// values are case-sensitive: "Always" fails.
TEST(ParseDeploymentSpec, OrderOfChecks) {
  const std::string script = std::string(kBuild) + "\n" + kUp;
  const std::vector<std::vector<std::string>> cases = {
      {"shop", "unless-stopped", kEnvs, kCompose, script, "--scope must be a lowercase DNS name"},
      {kScope, "Always", kEnvs, kCompose, script,
       "--restart must be one of no, always, on-failure, or unless-stopped"},
      {kScope, "", kEnvs, kCompose, script,
       "--restart must be one of no, always, on-failure, or unless-stopped"},
      {kScope, "no", "", kCompose, script, "--envs must declare at least one add:env"},
      {kScope, "no", kEnvs, "", script, "--compose must declare services"},
      {kScope, "no", kEnvs, kCompose, "", "--script must declare deployment actions"},
      {kScope, "no", kEnvs, kCompose, kBuild,
       "--script must start with docker:build and end with remote:docker:compose:up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[1] + " " + c[4]);
    EXPECT_THAT(ParseDeploymentSpec(Disk(), c[0], c[1], c[2], c[3], c[4]), ErrorIs(c[5]));
  }
  for (const char* restart : {"no", "always", "on-failure", "unless-stopped"}) {
    SCOPED_TRACE(restart);
    const Expected<DeploymentSpec> spec =
        ParseDeploymentSpec(Disk(), kScope, restart, kEnvs, kCompose, script);
    ASSERT_THAT(spec, IsOk());
    EXPECT_EQ(spec->Restart, restart);
    EXPECT_EQ(spec->Services.size(), 3u);
    EXPECT_TRUE(spec->ResolvedServerVolumes.empty());
  }
}

// A spec that passes every rule, for ValidateSpec's cases to break one at a time.
DeploymentSpec ValidSpec() {
  // The extra flags continue the last line of kCompose and so belong to db, which gives the cases
  // one entry of each kind to edit in Services.back(). They must also fit the rest: the mapping
  // reads VORN_KEY, declared here for it, and the dependency on app:healthy relies on app's
  // healthcheck.
  Expected<DeploymentSpec> spec = ParseDeploymentSpec(
      Disk(), kScope, "unless-stopped", std::string(kEnvs) + "\nadd:env --name VORN_KEY --type secret",
      std::string(kCompose) +
          " --volume data:/data --server-volume media:/srv --env-mapping K=VORN_KEY "
          "--env MODE=prod --port 5432:5432 --depends-on app:healthy",
      std::string(kBuild) + "\n" + kUp);
  // The ASSERT macros need a function that returns void, so a failed parse is caught this way
  // before the dereference.
  VORN_CHECK(spec.has_value(), "the valid spec must parse");
  return *std::move(spec);
}

// The same rules must hold for a spec that was changed after parsing. Messages carry no line
// number here, because the validator sees actions and not script lines.
TEST(ValidateSpec, WholeSpecRules) {
  using Mutate = void (*)(DeploymentSpec&);
  // Several rows clash with what ValidSpec set up. A server volume moved to /data meets the volume
  // already mounted there, an environment value renamed to K meets the mapping of K, and worker
  // has no healthcheck to satisfy a "healthy" dependency. The volume source "data" is refused
  // although the flag reads data:/data and the unedited spec passes, so the parser must store that
  // source in another form.
  const std::vector<std::pair<Mutate, std::string>> cases = {
      {[](DeploymentSpec&) {}, ""},
      {[](DeploymentSpec& s) { s.Scope = "shop"; }, "--scope must be a lowercase DNS name"},
      {[](DeploymentSpec& s) { s.Restart = "sometimes"; }, "invalid restart policy"},
      {[](DeploymentSpec& s) { s.Envs.push_back(s.Envs.front()); },
       R"(invalid or duplicate environment declaration "VORN_ADMIN_EMAIL")"},
      {[](DeploymentSpec& s) { s.Envs.front().Name = "VORN_"; },
       R"(invalid or duplicate environment declaration "VORN_")"},
      {[](DeploymentSpec& s) { s.Services.front().Image = "App"; },
       R"(invalid service declaration "app")"},
      {[](DeploymentSpec& s) { s.Services.push_back(s.Services.front()); },
       R"(duplicate service declaration "app")"},
      {[](DeploymentSpec& s) { s.Services.back().Volumes.front().Source = "data"; },
       "service db has an invalid volume"},
      {[](DeploymentSpec& s) { s.Services.back().Volumes.front().Source = "./x;reboot"; },
       "service db has an invalid volume"},
      {[](DeploymentSpec& s) { s.Services.back().Volumes.front().Target = "/data/"; },
       "service db has an invalid volume"},
      {[](DeploymentSpec& s) { s.Services.back().ServerVolumes.front().Target = "/srv/.."; },
       "service db has an invalid server volume"},
      {[](DeploymentSpec& s) { s.Services.back().ServerVolumes.front().Target = "/data"; },
       R"(service db: container mount target "/data" is repeated)"},
      {[](DeploymentSpec& s) { s.Services.back().EnvMappings.front().Source = "VORN_OTHER"; },
       "service db has an invalid environment mapping"},
      {[](DeploymentSpec& s) { s.Services.back().Environment.front().Name = "K"; },
       "service db has an invalid environment value"},
      {[](DeploymentSpec& s) { s.Services.back().Environment.front().Value = "a\nb"; },
       "service db has an invalid environment value"},
      {[](DeploymentSpec& s) { s.Services.back().Ports.front() = "5432"; },
       R"(port "5432" must use [IPv4:]host:container format)"},
      {[](DeploymentSpec& s) { s.Services.front().HealthRetries = 0; },
       "service app has an invalid healthcheck: command, interval, timeout, and retries must be "
       "valid"},
      {[](DeploymentSpec& s) { s.Services.back().Dependencies.front().Service = "worker"; },
       "service db has an invalid dependency"},
      {[](DeploymentSpec& s) { s.Services.back().Dependencies.front().Condition = "started"; },
       "service db has an invalid dependency"},
      {[](DeploymentSpec& s) { s.Actions.front().Platform = "linux"; },
       "--platform must use OS/ARCH format"},
      {[](DeploymentSpec& s) { s.Actions.pop_back(); },
       "--script must start with docker:build and end with remote:docker:compose:up"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].second);
    // A fresh spec for each row keeps one row's edit out of the next.
    DeploymentSpec spec = ValidSpec();
    cases[i].first(spec);
    // The row with no message changes nothing. It shows that the base spec passes, so in the other
    // rows the edit alone explains the error.
    if (cases[i].second.empty()) {
      EXPECT_THAT(ValidateSpec(Disk(), &spec), IsOk());
    } else {
      EXPECT_THAT(ValidateSpec(Disk(), &spec), ErrorIs(cases[i].second));
    }
  }
  // A null spec must come back as an error and not be dereferenced.
  EXPECT_THAT(ValidateSpec(Disk(), nullptr), ErrorIs("deployment spec is required"));
}

// The rules apply to each element between slashes. Dots, hyphens and underscores may stand inside
// one, as in A1/b_c-d.e, but an element that begins with "." or "-" is refused, and so is an empty
// one, which covers a leading, trailing or doubled slash. Nothing is normalized: a/./b fails
// instead of becoming a/b.
TEST(ValidateDUploadRelativePath, CleanPaths) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},        {"a/b.vorn", true}, {"A1/b_c-d.e", true}, {"", false},
      {"/a", false},      {"~a", false},      {"a\\b", false},      {".", false},
      {"..", false},      {"../a", false},    {"./a", false},       {"a/", false},
      {"a//b", false},    {"a/./b", false},   {"a/../b", false},    {".a", false},
      {"a/-b", false},    {"a b", false},
  };
  for (const auto& [path, clean] : cases) {
    SCOPED_TRACE(path);
    const Expected<std::string> got = ValidateDUploadRelativePath(path);
    // An accepted path must come back unchanged; for a refused one the failure itself counts, not
    // its text.
    if (clean) {
      EXPECT_THAT(got, ::vorn::testing::HasValue(path));
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

}  // namespace
}  // namespace vorn::deployc
