/*
 * Tests the stage rules and the unpacking of stage archives on a real project directory made anew
 * for each test. The rule tests write a herd/deploy.json, parse service declarations into a spec
 * and compare the exact message of the first violation. The archive tests build on the same
 * project, encrypt two of its files in SetUp, and watch .tmp/deploy to see which directories exist
 * after a call. The process changes into the project for each test and back afterwards, so tests
 * sharing one process must not run at the same time.
 */
#include "scripts/scommands/deployc/stage_profiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/filecrypto/archive.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/working_dir.h"
#include "platform/gosem/strings.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

using Profiles = std::map<std::string, StageProfile>;

// Declares the variable that the fixture writes into both stages' env files.
constexpr std::string_view kEnvs = "add:env --name VORN_ADMIN_EMAIL --type email";
// Handed to the parser unchanged for each case, also where the case's services use another image.
constexpr std::string_view kScript =
    "docker:build --platform linux/amd64 --image reg.example.com/shop/app:prod\n"
    "remote:docker:compose:up";
// The production stage's services: its own application port and database port.
constexpr std::string_view kCompose =
    "add:service --name app --image reg.example.com/shop/app:prod --port 8080:80\n"
    "add:service --name postgres --image postgres:16 --port 127.0.0.1:5432:5432/tcp";

// A pair of stages that passes as it stands: archives, scopes, images, env files and the ports
// 8080, 5432 and 3478 against 8081 and 5433 all differ. Returned by value, so a case can spoil one
// field without touching the next case.
Profiles TwoStages() {
  return {{"prod",
           StageProfile{.SecretArchive = "secrets/prod.vornenc",
                        .Scope = "shop.example.com",
                        .Image = "reg.example.com/shop/app:prod",
                        .EnvFile = "env/prod.env",
                        .AppPort = 8080,
                        .DBPort = 5432,
                        .AppUDPPorts = {"3478:3478"}}},
          {"staging",
           StageProfile{.SecretArchive = "secrets/staging.vornenc",
                        .Scope = "staging.shop.example.com",
                        .Image = "reg.example.com/shop/app:staging",
                        .EnvFile = "env/staging.env",
                        .AppPort = 8081,
                        .DBPort = 5433}}};
}

// A project the process works in, with the two stages' runtime files and a file outside it.
class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = terminal::testing::OpenDisk();
    // The temporary directory may itself lie behind a link. Expected messages and paths contain
    // resolved names, so the project path has to be the resolved one from the start.
    const std::string top = std::filesystem::canonical(top_.path()).string();
    project_ = top + "/project";
    std::filesystem::create_directories(project_ + "/env");
    std::filesystem::create_directories(project_ + "/herd");
    vorn::testing::WriteFile(project_ + "/env/prod.env", "VORN_ADMIN_EMAIL=a@example.com\n");
    vorn::testing::WriteFile(project_ + "/env/staging.env", "VORN_ADMIN_EMAIL=s@example.com\n");
    vorn::testing::WriteFile(top + "/outside.env", "X=1\n");
    // Lies inside env/ by its name but leads out of the project; the case of an env file through a
    // link uses it.
    std::filesystem::create_symlink(top + "/outside.env", project_ + "/env/out.env");
    previous_ = std::filesystem::current_path().string();
    // ValidateLocalPath is given a relative path and no base to go with it, so the process itself
    // works in the project.
    ASSERT_EQ(::chdir(project_.c_str()), 0);
  }
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time top_ removes it.
  void TearDown() override { ASSERT_EQ(::chdir(previous_.c_str()), 0); }

  DeploymentSpec Spec(std::string_view compose, std::string_view scope = "shop.example.com") {
    Expected<DeploymentSpec> spec =
        ParseDeploymentSpec(*disk_, scope, "unless-stopped", kEnvs, compose, kScript);
    // A text that does not parse is a mistake in the test case and not a result to compare, so it
    // stops here with the parser's message.
    VORN_CHECK(spec.has_value(), spec ? "" : spec.error().message().c_str());
    return *std::move(spec);
  }
  // Writes through the same table the code reads with, so a wrong key name would go unnoticed
  // here; EachReaderDecodesOnlyItsKeys covers the names with literal JSON.
  void WriteProfiles(const Profiles& stages) {
    vorn::testing::WriteFile(
        project_ + "/herd/deploy.json",
        json::WriteCompact(DeployStagesJson().Write(DeployProfiles{.Stages = stages})));
  }

  std::unique_ptr<fs::FileSystem> disk_;
  vorn::testing::ScopedTempDir top_;
  std::string project_;
  std::string previous_;
};

TEST_F(StageTest, ValidateStageDeployment) {
  struct Case {
    std::string name;
    // Edits the copy of TwoStages() before it is written to disk; rows about the command line
    // leave it alone.
    std::function<void(Profiles&)> change;
    std::string want;  // empty: the deployment passes
    // From here on the defaults describe a correct deployment of prod. Rows are filled by
    // position, so one that changes a late field has to repeat those before it, as the unknown
    // stage does; a new field belongs at the end.
    std::string compose = std::string(kCompose);
    std::string env_file = "env/prod.env";
    std::string archive = "secrets/prod.vornenc";
    std::string scope = "shop.example.com";
    std::string stage = "prod";
  } cases[] = {
      {"the stage as declared", [](Profiles&) {}, ""},
      {"another archive than another stage's", [](Profiles&) {}, "", std::string(kCompose),
       "env/prod.env", "secrets/elsewhere.vornenc"},
      {"an unknown stage", [](Profiles&) {}, "unknown deployment stage \"qa\"",
       std::string(kCompose), "env/prod.env", "secrets/prod.vornenc", "shop.example.com", "qa"},
      {"no stages at all", [](Profiles& p) { p.clear(); }, "unknown deployment stage \"prod\""},
      {"no secret archive", [](Profiles& p) { p["staging"].SecretArchive.clear(); },
       "stage staging needs its own secret_archive"},
      {"an archive outside", [](Profiles& p) { p["staging"].SecretArchive = "../s.vornenc"; },
       "stage staging secret_archive: path must stay inside the repository"},
      {"an archive path not clean",
       [](Profiles& p) { p["staging"].SecretArchive = "secrets/./s.vornenc"; },
       "stage staging needs a canonical archive path"},
      {"a bad scope", [](Profiles& p) { p["staging"].Scope = "Staging"; },
       "stage staging: --scope must be a lowercase DNS name"},
      {"a bad image", [](Profiles& p) { p["staging"].Image = "Reg/App"; },
       "stage staging needs image, env_file and valid app_port/db_port"},
      {"no env file", [](Profiles& p) { p["staging"].EnvFile.clear(); },
       "stage staging needs image, env_file and valid app_port/db_port"},
      {"a port of 0", [](Profiles& p) { p["staging"].DBPort = 0; },
       "stage staging needs image, env_file and valid app_port/db_port"},
      {"a port beyond 65535", [](Profiles& p) { p["staging"].AppPort = 65536; },
       "stage staging needs image, env_file and valid app_port/db_port"},
      {"an env file outside", [](Profiles& p) { p["staging"].EnvFile = "../x.env"; },
       "stage staging env_file: path must stay inside the repository"},
      {"an env file through a link out",
       [](Profiles& p) { p["staging"].EnvFile = "env/out.env"; },
       "stage staging env_file: path escapes the repository through a symlink"},
      {"an env file not clean",
       [](Profiles& p) { p["staging"].EnvFile = "env/../env/staging.env"; },
       "stage staging env_file must be a canonical path under env/"},
      {"an env file outside env/", [](Profiles& p) { p["staging"].EnvFile = "config/s.env"; },
       "stage staging env_file must be a canonical path under env/"},
      {"a shared archive",
       [](Profiles& p) { p["staging"].SecretArchive = "secrets/prod.vornenc"; },
       "stages prod and staging share secret_archive \"secrets/prod.vornenc\""},
      {"scopes that differ in a dot and a hyphen",
       [](Profiles& p) { p["staging"].Scope = "shop-example.com"; },
       "stages prod and staging share Compose project \"shop-example-com\""},
      {"one image with and without latest",
       [](Profiles& p) {
         // prod's image loses its suffix when claimed and becomes "reg.example.com/shop/app", the
         // text staging then tries to claim. prod comes first because the map is sorted by name.
         p["prod"].Image = "reg.example.com/shop/app:latest";
         p["staging"].Image = "reg.example.com/shop/app";
       },
       "stages prod and staging share image \"reg.example.com/shop/app\""},
      {"a shared env file", [](Profiles& p) { p["staging"].EnvFile = "env/prod.env"; },
       "stages prod and staging share env_file \"PROJECT/env/prod.env\""},
      {"a stage's two ports equal", [](Profiles& p) { p["staging"].DBPort = 8081; },
       "stage staging reuses port 8081 from stage staging"},
      {"a UDP port with its protocol",
       [](Profiles& p) { p["prod"].AppUDPPorts = {"3478:3478/udp"}; },
       "stage prod app_udp_ports must omit protocol"},
      {"a UDP port without a host part", [](Profiles& p) { p["prod"].AppUDPPorts = {"3478"}; },
       "stage prod UDP: port \"3478/udp\" must use [IPv4:]host:container format"},
      {"a UDP port of one stage, the application port of another",
       [](Profiles& p) { p["staging"].AppUDPPorts = {"127.0.0.1:8080:9000"}; },
       "stage staging reuses port 8080 from stage prod"},
      {"another scope", [](Profiles&) {}, "stage prod must use its declared scope and env_file",
       std::string(kCompose), "env/prod.env", "secrets/prod.vornenc", "www.example.com"},
      {"the env file written otherwise", [](Profiles&) {},
       "stage prod must use its declared scope and env_file", std::string(kCompose),
       "./env/prod.env"},
      {"another stage's archive", [](Profiles&) {}, "stage prod cannot use stage staging archive",
       std::string(kCompose), "env/prod.env", "secrets/staging.vornenc"},
      {"a server volume", [](Profiles&) {},
       "stage deployments require scope-local volumes; server volumes may share state",
       std::string(kCompose) + " --server-volume media:/srv/media"},
      {"another application image", [](Profiles&) {},
       "stage prod must use its declared application image",
       "add:service --name app --image reg.example.com/shop/app:staging\n"
       "add:service --name worker --image reg.example.com/shop/app:prod\n"
       "add:service --name postgres --image postgres:16"},
      {"another stage's database port", [](Profiles&) {},
       "stage prod uses port 5433 belonging to stage staging",
       "add:service --name app --image reg.example.com/shop/app:prod --port 5433:5432/udp\n"
       "add:service --name postgres --image postgres:16"},
      {"one port published twice", [](Profiles&) {},
       "stage prod publishes port 9000 more than once",
       "add:service --name app --image reg.example.com/shop/app:prod --port 9000:80\n"
       "add:service --name postgres --image postgres:16 --port 9000:53/udp"},
      {"no postgres", [](Profiles&) {}, "stage deployments require app and postgres services",
       "add:service --name app --image reg.example.com/shop/app:prod"},
      {"no app", [](Profiles&) {}, "stage deployments require app and postgres services",
       "add:service --name web --image reg.example.com/shop/app:prod\n"
       "add:service --name postgres --image postgres:16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair for each row, so no change carries over.
    Profiles stages = TwoStages();
    c.change(stages);
    WriteProfiles(stages);
    const Status got = ValidateStageDeployment(*disk_, project_, c.stage, c.env_file,
                                               Spec(c.compose, c.scope), c.archive);
    if (c.want.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      // Only the shared env file's message contains a path. The project directory differs from run
      // to run, so PROJECT stands for it in the table.
      EXPECT_THAT(got, ErrorIs(gosem::ReplaceAll(c.want, "PROJECT", project_)));
    }
  }

  // The application's image is compared exactly: a tag latest is not ignored here.
  Profiles stages = TwoStages();
  // The claims would treat this text and the one with ":latest" as the same image; the check of
  // the app service must not.
  stages["prod"].Image = "reg.example.com/shop/app";
  WriteProfiles(stages);
  DeploymentSpec spec = Spec(kCompose);
  // Index 0 is the app service because kCompose declares it first.
  spec.Services[0].Image = "reg.example.com/shop/app:latest";
  EXPECT_THAT(ValidateStageDeployment(*disk_, project_, "prod", "env/prod.env", spec,
                                      "secrets/prod.vornenc"),
              ErrorIs("stage prod must use its declared application image"));
}

TEST_F(StageTest, EachReaderDecodesOnlyItsKeys) {
  const DeploymentSpec spec = Spec(kCompose);
  // Reads the file anew on each call, so the steps below only have to replace its content.
  const auto validate = [&]() {
    return ValidateStageDeployment(*disk_, project_, "prod", "env/prod.env", spec,
                                   "secrets/prod.vornenc");
  };
  // SetUp writes no such file, and removing a missing one is not an error, so this merely states
  // the starting point.
  std::filesystem::remove(project_ + "/herd/deploy.json");
  EXPECT_THAT(validate(), ErrorIs("read stage profiles: open " + project_ +
                                  "/herd/deploy.json: no such file or directory"));

  // A wrongly typed scope and exposes fail only their readers.
  const std::string stages = json::WriteCompact(
      DeployStagesJson().Write(DeployProfiles{.Stages = TwoStages()}));
  // The written stages are an object of their own, {"stages":...}. Dropping its first character,
  // the brace, lets the rest continue the object opened here.
  const std::string text =
      R"({"scope": 5, "exposes": "none", )" + stages.substr(1);
  vorn::testing::WriteFile(project_ + "/herd/deploy.json", text);
  EXPECT_THAT(validate(), IsOk());
  // The same text that has just passed the stage checks: this reader lists "scope" and stumbles
  // over the number. "exposes" is in neither table.
  EXPECT_FALSE(DeployScopeAndStagesJson().ReadText(text).has_value());

  // Valid JSON with a list where an object is needed, so the error comes from decoding the key and
  // not from the syntax.
  vorn::testing::WriteFile(project_ + "/herd/deploy.json", R"({"stages": []})");
  const Status wrong = validate();
  ASSERT_FALSE(wrong.has_value());
  // Compares only the start: the prefix of this code and that of the JSON reader, not the latter's
  // further wording.
  EXPECT_THAT(wrong.error().message(), ::testing::StartsWith("read stage profiles: json: "));
  vorn::testing::WriteFile(project_ + "/herd/deploy.json", "not json");
  EXPECT_THAT(validate(), ::testing::Not(IsOk()));

  // The keys of a stage and of an exposure.
  const Expected<DeployProfiles> read = DeployScopeAndStagesJson().ReadText(
      R"({"scope": "shop.example.com", "stages": {"prod": {"secret_archive": "s", "scope": "a.b",
          "image": "i", "env_file": "env/p.env", "app_port": 1, "db_port": 2, "app_bind": "x",
          "db_bind": "y", "app_udp_ports": ["3:3"], "other": true}}})");
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->Scope, "shop.example.com");
  // Filled by position in the order of the struct's fields. Each value is different, so two keys
  // bound to each other's fields would show. The extra key "other" must not disturb the reading.
  EXPECT_EQ(read->Stages.at("prod"),
            (StageProfile{"s", "a.b", "i", "env/p.env", 1, 2, "x", "y", {"3:3"}}));
  const Expected<Exposure> exposure =
      ExposureJson().ReadText(R"({"name": "web", "port": 8080, "protocol": "tcp", "x": 1})");
  ASSERT_THAT(exposure, IsOk());
  EXPECT_EQ(*exposure, (Exposure{"web", 8080, "tcp"}));
}

// Stage archives made as `vorn encrypt --files env/prod.env,env/deploy.local.env --out
// secrets/prod.vornenc` makes them.
class StageArchiveTest : public StageTest {
 protected:
  // The key of the archive made in SetUp; the tests supply it once through the environment and
  // once through the reader.
  static constexpr std::string_view kArchivePassword = "correct horse battery";

  void SetUp() override {
    // Has to come first: it creates the project directory and the env/prod.env that is encrypted
    // below.
    StageTest::SetUp();
    vorn::testing::WriteFile(project_ + "/env/deploy.local.env", "VORN_DEPLOY_SSH_DEST=h\n");
    // Gives the scripts the project as their working directory, against which the relative archive
    // path is resolved.
    ctx_ = terminal::WithWorkingDirectory(terminal::testing::RealDiskContext(), project_);
    // Leaves env/staging.env out although it exists in the project; the case of an archive without
    // its runtime file depends on that.
    const std::vector<std::string> files = {"env/prod.env", "env/deploy.local.env"};
    ASSERT_THAT(filecrypto::EncryptInContext(ctx_, world(), project_, files,
                                             "secrets/prod.vornenc", {}, kArchivePassword),
                IsOk());
  }
  static const outside::Outside& world() { return terminal::testing::RealOutside(); }
  // A context whose script sees `password` (nullopt: the variable hidden).
  Context WithPassword(std::optional<std::string> password) const {
    // Hiding the variable keeps a value from the environment of whoever runs the tests from being
    // picked up, which would skip the reader. An empty password is a different case: the script
    // then sees the variable, with nothing in it.
    static const std::vector<std::string> kHidden = {"VORN_ENCRYPT_PASSWORD"};
    if (!password) return terminal::WithScriptEnvironment(ctx_, {}, kHidden);
    return terminal::WithScriptEnvironment(ctx_, {{"VORN_ENCRYPT_PASSWORD", *password}});
  }
  // Stands in for the console prompt and counts how often it is asked. It holds a pointer to the
  // fixture, so it must not outlive the test.
  cryptc::passwordReader Reader(std::string password) {
    return [this, password](const Context&, bool confirm) -> Expected<crypto::SecretBytes> {
      ++reads_;
      // The archive already exists, so asking for the password twice would serve no purpose.
      EXPECT_FALSE(confirm);
      return crypto::SecretBytes(password);
    };
  }
  // Lists whatever lies in .tmp/deploy, not just names with the expected prefix, so a leftover of
  // any kind is found. A base that was never created counts as empty, as happens when a call fails
  // before making it.
  std::vector<std::string> SecretDirs() const {
    std::vector<std::string> found;
    const std::string base = project_ + "/.tmp/deploy";
    if (!std::filesystem::exists(base)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  }

  Context ctx_ = Context::Background();
  int reads_ = 0;
};

TEST_F(StageArchiveTest, DecryptsIntoAPrivateDirectoryThatTheCleanupRemoves) {
  Expected<StageRuntime> runtime =
      StageRuntimeFromArchive(WithPassword(std::string(kArchivePassword)), world(),
                              Reader("unused"), project_, "secrets/prod.vornenc", "env/prod.env");
  ASSERT_THAT(runtime, IsOk());
  // The variable was set, so the reader must not have been asked; its password "unused" would not
  // open the archive either.
  EXPECT_EQ(reads_, 0);
  const std::vector<std::string> dirs = SecretDirs();
  // Stops the test unless there is exactly one, as dirs[0] is used next.
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(dirs[0].starts_with("stage-secrets-"));
  const std::string dir = project_ + "/.tmp/deploy/" + dirs[0];
  EXPECT_EQ(runtime->RuntimeFile, dir + "/env/prod.env");
  EXPECT_EQ(runtime->CredentialsFile, dir + "/env/deploy.local.env");
  EXPECT_EQ(vorn::testing::ReadFile(runtime->RuntimeFile), "VORN_ADMIN_EMAIL=a@example.com\n");
  EXPECT_EQ(vorn::testing::ReadFile(runtime->CredentialsFile), "VORN_DEPLOY_SSH_DEST=h\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // This call created .tmp/deploy as well, so the parent of the secrets has to be just as closed
  // as the directory itself.
  ASSERT_EQ(::stat((project_ + "/.tmp/deploy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  runtime->Cleanup();
  // Cleanup takes away the directory of this call only; .tmp/deploy stays behind, empty.
  EXPECT_THAT(SecretDirs(), IsEmpty());

  // The password from the reader when the script has none.
  runtime = StageRuntimeFromArchive(WithPassword(std::nullopt), world(),
                                    Reader(std::string(kArchivePassword)), project_,
                                    "secrets/prod.vornenc", "env/prod.env");
  ASSERT_THAT(runtime, IsOk());
  // The counter still stood at 0 after the first half, so 1 means one question for one call.
  EXPECT_EQ(reads_, 1);
  runtime->Cleanup();
  EXPECT_THAT(SecretDirs(), IsEmpty());
}

TEST_F(StageArchiveTest, FailuresLeaveNoDirectory) {
  struct Case {
    std::string name;
    // nullopt hides the variable and leads to the reader, whose answer below is always the wrong
    // password; a text, even an empty one, is what the script sees.
    std::optional<std::string> password;
    std::string archive;
    std::string runtime_file;
    std::string want;
    // Stays 0 except in the row that hides the variable.
    int want_reads = 0;
  } cases[] = {
      {"a wrong password", std::nullopt, "secrets/prod.vornenc", "env/prod.env",
       "decrypt stage archive: decrypt archive: wrong password or damaged file", 1},
      {"an empty password", "", "secrets/prod.vornenc", "env/prod.env",
       "stage archive password is empty"},
      {"no archive", "x", "", "env/prod.env",
       "stage deployment requires an encrypted --stage-archive"},
      {"an archive outside", "x", "../a.vornenc", "env/prod.env",
       "stage archive: path must stay inside the repository"},
      {"an archive without the runtime file", std::string(kArchivePassword),
       "secrets/prod.vornenc", "env/staging.env",
       "stage archive does not contain required runtime file \"env/staging.env\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so the count starts over for each.
    reads_ = 0;
    EXPECT_THAT(StageRuntimeFromArchive(WithPassword(c.password), world(),
                                        Reader("wrong password!"), project_, c.archive,
                                        c.runtime_file),
                ErrorIs(c.want));
    // The wrong password and the missing runtime file fail after the directory was made, so for
    // those rows this shows its removal. The others fail before that point and must not have made
    // one.
    EXPECT_THAT(SecretDirs(), IsEmpty());
    // Only a missing variable asks the reader (the console); an empty one never does.
    EXPECT_EQ(reads_, c.want_reads);
  }
}

TEST_F(StageArchiveTest, TheSecretsBaseMustStayInTheProject) {
  std::filesystem::create_directories(project_ + "/.tmp");
  // The link leads to the directory above the project. The resolved base therefore lies outside,
  // although the path as written is inside.
  std::filesystem::create_directory_symlink(top_.path(), project_ + "/.tmp/deploy");
  // The password and the archive are both good, which leaves the base as the only reason to fail.
  EXPECT_THAT(StageRuntimeFromArchive(WithPassword(std::string(kArchivePassword)), world(),
                                      Reader("unused"), project_, "secrets/prod.vornenc",
                                      "env/prod.env"),
              ErrorIs("stage secrets directory escapes project"));
}

}  // namespace
}  // namespace vorn::deployc
