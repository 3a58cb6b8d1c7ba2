/*
 * Tests plan generation against real temporary directories, recording or comparing the planned
 * commands instead of running them. The fixture builds a small project, makes it the working
 * directory and supplies credentials and bundle paths; declaration texts then go through
 * ParseDeploymentSpec into GenerateCommandPlanAt. One test compares the complete rendered plan
 * with a golden file. Others check the order of step descriptions, the exact remote words, and
 * that a refused input gives the expected error and leaves no capture file. The upload inspection
 * and the text helpers are also called directly.
 */
#include "scripts/scommands/deployc/plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/deployc/testing/recording_runner.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

using Words = std::vector<std::string>;

// Distinctive enough that finding it in a description or an argument means the password leaked
// there.
constexpr std::string_view kPassword = "s3cret-registry-pass";
constexpr std::string_view kImage = "reg.example.com/shop/app:1";

// Two services sharing a two-level bind source and an owner of one source, a directory
// upload with its script action, a pull and the final up.
constexpr std::string_view kEnvs = "add:env --name VORN_ADMIN_EMAIL --type email";
// The sources overlap on purpose: "./media/uploads" appears in both services and "./media" is its
// parent. The plan should therefore create SITE/media, SITE/media/uploads and SITE/cache once each
// and set one owner.
constexpr std::string_view kCompose =
    "add:service --name app --image reg.example.com/shop/app:1 "
    "--volume ./media/uploads:/app/uploads,./cache:/app/cache --volume-owner ./media/uploads=1000:1000\n"
    "add:service --name worker --image reg.example.com/shop/app:1 "
    "--volume ./media:/data,./media/uploads:/uploads --volume-owner ./media/uploads=1000:1000";
// The script path begins with "seed", the base name of the upload before it, because that is the
// directory the plan mounts below /app.
constexpr std::string_view kScript =
    "docker:build --platform linux/amd64 --image reg.example.com/shop/app:1\n"
    "remote:upload --source fixtures/seed --exclude tmp,cache/big\n"
    "remote:docker:compose:run:script --service app --path seed/load.vorn\n"
    "remote:docker:compose:pull --image reg.example.com/shop/app:1\n"
    "remote:docker:compose:up";

// The files below the temporary directory `dir` whose names begin with `prefix`.
std::vector<std::string> Entries(const std::string& dir, std::string_view prefix) {
  // directory_iterator gives no fixed order, so callers test how many names there are and not
  // their sequence.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

// A project the process works in (ValidateLocalPath reads the working directory): a
// Dockerfile, fixtures/seed with a script, and a separate temporary directory for the
// capture file.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = terminal::testing::OpenDisk();
    // Canonical, because the system's temporary directory may itself lie behind a link, and the
    // error texts expected below are built from this path.
    project_ = std::filesystem::canonical(top_.path()).string() + "/project";
    temp_ = std::filesystem::canonical(top_.path()).string() + "/tmp";
    std::filesystem::create_directories(project_ + "/fixtures/seed/data");
    std::filesystem::create_directories(temp_);
    vorn::testing::WriteFile(project_ + "/Dockerfile", "FROM scratch\n");
    vorn::testing::WriteFile(project_ + "/fixtures/seed/load.vorn", "run:script\n");
    vorn::testing::WriteFile(project_ + "/fixtures/seed/data/a.json", "{}\n");
    vorn::testing::WriteFile(project_ + "/fixtures/one.txt", "1\n");
    // Saved before the chdir so that TearDown can go back.
    previous_ = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(project_.c_str()), 0);
    // Neither the bundle directory nor its files are created. Planning needs the two paths to be
    // non-empty, and the commands that would read the files are not executed here.
    bundle_.Directory = top_.path() + "/bundle";
    bundle_.ComposePath = bundle_.Directory + "/compose.yaml";
    bundle_.EnvPath = bundle_.Directory + "/.env";
    // RemoteRoot, RegistryHost and HelperImage stay empty, so tests see the defaults unless they
    // set these fields. The quote in the username makes a missing shell quoting visible.
    credentials_ = DeployCredentials{.SSHDestination = "deploy@host.example.com",
                                     .SSHPort = 2222,
                                     .RegistryUsername = "ci'bot",
                                     .RegistryPassword = std::string(kPassword)};
  }
  // Leaves the project before the members are destroyed, so the process does not sit in a
  // directory that `top_` is about to remove.
  void TearDown() override { ASSERT_EQ(::chdir(previous_.c_str()), 0); }

  // Builds the spec from declaration text through the real parser, so the tests cover inputs that
  // can be declared. Tests that need a spec the parser would refuse change the result afterwards.
  DeploymentSpec Spec(std::string_view compose, std::string_view script,
                      std::string_view scope = "shop.example.com") {
    Expected<DeploymentSpec> spec =
        ParseDeploymentSpec(*disk_, scope, "unless-stopped", kEnvs, compose, script);
    VORN_CHECK(spec.has_value(), spec ? "" : spec.error().message().c_str());
    return *std::move(spec);
  }
  Expected<CommandPlan> Generate(const DeploymentSpec& spec) {
    // The capture file goes to `temp_` and not to the project, which lets Entries look for
    // leftovers in a directory with no other content.
    return GenerateCommandPlanAt(LocalTemp{.disk = disk_.get(), .dir = temp_}, spec, bundle_,
                                 project_, credentials_);
  }
  // Returns copies of the texts. The plan, and with it the capture file, is gone when this
  // returns, so repeated calls do not pile up files in `temp_`.
  std::vector<std::string> Descriptions(const DeploymentSpec& spec) {
    Expected<CommandPlan> plan = Generate(spec);
    VORN_CHECK(plan.has_value(), plan ? "" : plan.error().message().c_str());
    std::vector<std::string> out;
    for (const PlanStep& step : plan->Steps) out.push_back(step.Description);
    return out;
  }
  // The placeholders of the golden file for the paths that differ between runs.
  std::string Placeholders(std::string text, const std::string& capture) const {
    // The temporary directory and the end of the capture file's name differ from run to run.
    // Afterwards an upload source reads "$PROJECT/fixtures/seed" each time, and the golden
    // comparison is stable.
    text = gosem::ReplaceAll(text, capture, "$CAPTURE");
    text = gosem::ReplaceAll(text, bundle_.Directory, "$BUNDLE");
    return gosem::ReplaceAll(text, project_, "$PROJECT");
  }

  std::unique_ptr<fs::FileSystem> disk_;
  // Destroyed after `project_` and the members below it but before `disk_`, as members go in
  // reverse order of declaration.
  vorn::testing::ScopedTempDir top_;
  std::string project_;
  std::string temp_;
  std::string previous_;
  DeploymentBundle bundle_;
  DeployCredentials credentials_;
};

// Any change to the order, wording or arguments of a step shows up here as a difference from the
// golden file. The spec combines shared bind sources, an owner, a directory upload, a script run,
// a pull and the final up.
TEST_F(PlanTest, TheWholePlanMatchesTheReviewedFile) {
  Expected<CommandPlan> plan = Generate(Spec(kCompose, kScript));
  ASSERT_THAT(plan, IsOk());
  EXPECT_EQ(plan->Image, kImage);
  // Exactly one file: the plan creates it during generation, before any step has run.
  ASSERT_THAT(Entries(temp_, "vorn-deploy-previous-image-"), ::testing::SizeIs(1));
  struct stat st {};
  ASSERT_EQ(::stat(plan->CaptureFile.c_str(), &st), 0);
  // The mask keeps the nine permission bits and drops the file type, leaving 0600, which is access
  // for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  // Run through the recording runner, as deploy runs it.
  testing::RecordingRunner runner;
  for (const PlanStep& step : plan->Steps) {
    ASSERT_THAT(RunPlanStep(Context::Background(), runner, nullptr, step), IsOk());
  }
  const std::vector<PlannedCommand> ran = runner.commands();
  // One recorded command per step, which is what allows the loop below to pair commands and
  // descriptions by index.
  ASSERT_EQ(ran.size(), plan->Steps.size());
  std::string text;
  int logins = 0;
  for (std::size_t i = 0; i < ran.size(); ++i) {
    const PlannedCommand& command = ran[i];
    const std::string& description = plan->Steps[i].Description;
    EXPECT_THAT(description, Not(HasSubstr(kPassword)));
    for (const std::string& arg : command.Args) EXPECT_THAT(arg, Not(HasSubstr(kPassword)));
    // Standard input may be set on login steps alone, and then it must be the password with one
    // newline. Counting them catches both a login without a password and a password sent to some
    // other step.
    if (!command.Stdin.empty()) {
      EXPECT_EQ(command.Stdin, std::string(kPassword) + "\n") << description;
      ++logins;
    }
    Words quoted;
    // Quoting each argument makes its borders visible, so a single remote word with blanks cannot
    // be mistaken for several words.
    for (const std::string& arg : command.Args) quoted.push_back(gosem::Quote(arg));
    text += fmt::format("{}. {}\n  program: {}\n  argv: {}\n", i + 1, description, command.Name,
                        gosem::JoinStrings(quoted, " "));
    // Directory, standard input and output path are written just when set, so the golden file has
    // such a line exactly where a step uses the field.
    if (!command.Dir.empty()) text += "  dir: " + command.Dir + "\n";
    if (!command.Stdin.empty()) text += "  stdin: " + gosem::Quote(command.Stdin) + "\n";
    if (!command.StdoutPath.empty()) text += "  stdout: " + command.StdoutPath + "\n";
  }
  // One login on the local machine for the push and one on the remote host for the pull.
  EXPECT_EQ(logins, 2);
  vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata",
                              "plan/full.txt", Placeholders(text, plan->CaptureFile));

  // Removal is checked while the plan is still alive, so it is this call and not the destructor
  // that deletes the file.
  plan->RemoveCaptureFile();
  EXPECT_THAT(Entries(temp_, "vorn-deploy-previous-image-"), IsEmpty());
}

// Puts each expected list together from fixed parts and the steps that the declarations add. The
// smallest plan has 25 steps: 3 at the head, 3 for each of 4 directories, 9 in the tail and the
// final up.
TEST_F(PlanTest, StepsFollowTheDeclarations) {
  const std::string up = "remote:docker:compose:up";
  const std::string build = "docker:build --platform linux/arm64 --image reg.example.com/shop/app:1\n";
  const std::string app = "add:service --name app --image reg.example.com/shop/app:1";
  const Words head = {"Log in to Docker registry", "Build and push application image",
                      "Log in to Docker registry on remote host"};
  // Each directory stands for three consecutive steps, so three bind levels add nine descriptions.
  const auto dirs = [](const Words& paths) {
    Words out;
    for (const std::string& d : paths) {
      out.insert(out.end(), {"Reject remote symlink " + d, "Create remote directory " + d,
                             "Verify remote directory " + d});
    }
    return out;
  };
  // The nine steps from the Compose file to the image capture, the same in every case here. No
  // case declares an owner; an owner step would stand between the directories and this part.
  const auto tail = [](std::string_view site, std::string_view secrets) {
    const std::string s(site);
    const std::string env = std::string(secrets) + "/.env";
    return Words{"Reject remote symlink " + s + "/compose.yaml", "Upload generated Compose file",
                 "Reject remote symlink " + env, "Upload declared runtime environment",
                 "Restrict uploaded runtime environment", "Reject remote symlink " + s + "/.env",
                 "Copy runtime environment into deployment bundle",
                 "Restrict deployment runtime environment", "Capture current application image"};
  };
  const auto concat = [](std::initializer_list<Words> parts) {
    Words all;
    for (const Words& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // The directories that exist for every scope, parents first, under the default root because the
  // fixture sets no RemoteRoot.
  const Words fixed = {"~/deploy", "~/deploy/secrets", "~/deploy/secrets/shop.example.com",
                       "~/deploy/shop.example.com"};
  const std::string site = "~/deploy/shop.example.com";
  const std::string secrets = "~/deploy/secrets/shop.example.com";

  struct Case {
    std::string name;
    std::string compose;
    std::string script;
    Words want;
  } cases[] = {
      {"the smallest plan", app, build + up,
       concat({head, dirs(fixed), tail(site, secrets), {"Run " + up}})},
      {"bind sources: every level once, outer first, in service order",
       app + " --volume ./data/db:/db\n"
             "add:service --name web --image nginx:1 --volume ./data:/srv,./logs:/logs",
       build + up,
       concat({head, dirs(fixed),
               dirs({site + "/data", site + "/data/db", site + "/logs"}), tail(site, secrets),
               {"Run " + up}})},
      {"a file upload: refusal, directory refusal, scp; duploads last among the directories",
       app,
       build + "remote:upload --source fixtures/one.txt --exclude tmp\n"
               "remote:docker:compose:run:script --service app --path one.txt/x.vorn\n" + up,
       concat({head, dirs(fixed), dirs({site + "/duploads"}), tail(site, secrets),
               {"Reject remote symlink " + site + "/duploads/one.txt",
                "Require remote upload target to be a file",
                "Upload fixtures/one.txt into duploads",
                "Run remote:docker:compose:run:script", "Run " + up}})},
      {"service actions", app + " --healthcheck true --healthcheck-interval 5s --healthcheck-timeout 3s --healthcheck-retries 3",
       build +
           "remote:docker:compose:stop:service --name app\n"
           "remote:docker:compose:run --service app --command migrate\n"
           "remote:docker:compose:up:service --name app --wait healthy\n" + up,
       concat({head, dirs(fixed), tail(site, secrets),
               {"Run remote:docker:compose:stop:service", "Run remote:docker:compose:run",
                "Run remote:docker:compose:up:service", "Run " + up}})},
  };
  // ElementsAreArray compares the order as well as the content, so a step that moves fails just
  // like one that is missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Descriptions(Spec(c.compose, c.script)), ElementsAreArray(c.want));
  }
}

TEST_F(PlanTest, RemoteWordsOfTheLayout) {
  // An absolute root and a custom helper image, to show that both replace their defaults in every
  // word checked below.
  credentials_.RemoteRoot = "/srv/deploy";
  credentials_.HelperImage = "reg.example.com/tools/busybox:1";
  DeploymentSpec spec = Spec(kCompose, kScript, "shop.eu.example.com");
  // The declaration languages refuse two owners of one source; the plan keeps the first.
  spec.Services[1].VolumeOwners[0].UID = 33;
  Expected<CommandPlan> plan = Generate(spec);
  ASSERT_THAT(plan, IsOk());
  const auto remote = [&](std::string_view description) -> Words {
    // Finds a step by its description and returns what follows the ssh destination, which is the
    // remote command. Use it for ssh steps: `dest + 1` needs the bare destination to be among the
    // arguments, and a local docker step does not have it.
    for (const PlanStep& step : plan->Steps) {
      if (step.Description != description) continue;
      const Words& args = step.Command.Args;
      const auto dest = std::find(args.begin(), args.end(), credentials_.SSHDestination);
      return Words(dest + 1, args.end());
    }
    ADD_FAILURE() << "no step " << description;
    return {};
  };
  std::vector<std::string> owners;
  for (const PlanStep& step : plan->Steps) {
    if (step.Description.starts_with("Set owner of ")) owners.push_back(step.Description);
  }
  // Expects one step although two services declare the source, and the IDs of the first.
  EXPECT_THAT(owners, ElementsAreArray(Words{
                          "Set owner of /srv/deploy/shop.eu.example.com/media/uploads to 1000:1000"}));
  EXPECT_THAT(remote(owners[0]),
              ElementsAreArray(Words{"docker", "run", "--rm", "--user", "0:0", "--network", "none",
                                     "--log-driver", "none", "--volume",
                                     "/srv/deploy/shop.eu.example.com/media/uploads:/vorn-volume",
                                     "reg.example.com/tools/busybox:1", "chown", "-R", "-h",
                                     "1000:1000", "/vorn-volume"}));
  // The dots of the scope become hyphens in the project name, while the paths keep the scope as it
  // is.
  const Words compose = {"docker", "compose", "--project-name", "shop-eu-example-com",
                         "--project-directory", "/srv/deploy/shop.eu.example.com", "--env-file",
                         "/srv/deploy/shop.eu.example.com/.env", "--file",
                         "/srv/deploy/shop.eu.example.com/compose.yaml"};
  Words pull = compose;
  // Both services use the pulled image, so both are named, in the order of their declaration.
  pull.insert(pull.end(), {"pull", "app", "worker"});
  EXPECT_THAT(remote("Run remote:docker:compose:pull"), ElementsAreArray(pull));
  Words script = compose;
  // Shows how the upload and the script action connect: the mount uses the base name "seed", and
  // the script path starts with the same name.
  script.insert(script.end(),
                {"run", "--rm", "--volume",
                 "/srv/deploy/shop.eu.example.com/duploads/seed:/app/seed:ro", "--workdir",
                 "/app", "app", "run:script", "--path=seed/load.vorn"});
  EXPECT_THAT(remote("Run remote:docker:compose:run:script"), ElementsAreArray(script));
  // A shell joins the three quoted pieces back into ci'bot.
  EXPECT_THAT(remote("Log in to Docker registry on remote host"),
              ElementsAreArray(Words{"docker", "login", "reg.example.com", "--username",
                                     "'ci'\"'\"'bot'", "--password-stdin"}));
}

// Each case changes one input of a plan that would otherwise succeed, so the error can be traced
// to that change. The changes are made after parsing, which lets them carry values that a parsed
// declaration might not.
TEST_F(PlanTest, ChecksRefuseBeforeAnyStepOrCaptureFile) {
  std::filesystem::create_directories(project_ + "/docker/app");
  // "docker/app" is made of real directories but holds a linked Dockerfile, while
  // "docker-link/app" reaches the same place through a link. The two cases thus fail at different
  // checks: the Dockerfile test and the directory loop.
  std::filesystem::create_directory_symlink(project_ + "/docker", project_ + "/docker-link");
  std::filesystem::create_symlink(project_ + "/Dockerfile", project_ + "/docker/app/Dockerfile");
  struct Case {
    std::string name;
    std::function<void(DeploymentSpec&, DeploymentBundle&, DeployCredentials&)> change;
    std::string want;
  } cases[] = {
      {"no compose file",
       [](DeploymentSpec&, DeploymentBundle& b, DeployCredentials&) { b.ComposePath.clear(); },
       "generated Compose and environment files are required"},
      {"no environment file",
       [](DeploymentSpec&, DeploymentBundle& b, DeployCredentials&) { b.EnvPath.clear(); },
       "generated Compose and environment files are required"},
      {"a context with a trailing slash",
       [](DeploymentSpec& s, DeploymentBundle&, DeployCredentials&) {
         s.Actions[0].Context = "docker/";
       },
       "--context must be a normalized project-relative directory"},
      {"a context with a blank",
       [](DeploymentSpec& s, DeploymentBundle&, DeployCredentials&) {
         s.Actions[0].Context = "docker app";
       },
       "--context must be a normalized project-relative directory"},
      {"a Dockerfile that is a link",
       [](DeploymentSpec& s, DeploymentBundle&, DeployCredentials&) {
         s.Actions[0].Context = "docker/app";
       },
       "build context requires a regular Dockerfile"},
      {"a context through a link",
       [](DeploymentSpec& s, DeploymentBundle&, DeployCredentials&) {
         s.Actions[0].Context = "docker-link/app";
       },
       "build context must contain only real directories"},
      {"a registry host of another registry",
       [](DeploymentSpec&, DeploymentBundle&, DeployCredentials& c) {
         c.RegistryHost = "other.example.com";
       },
       "VORN_DEPLOY_REGISTRY_HOST \"other.example.com\" does not match image registry "
       "\"reg.example.com\""},
      {"no registry user",
       [](DeploymentSpec&, DeploymentBundle&, DeployCredentials& c) { c.RegistryUsername.clear(); },
       "validated deployment credentials are required"},
      {"no registry password",
       [](DeploymentSpec&, DeploymentBundle&, DeployCredentials& c) { c.RegistryPassword.clear(); },
       "validated deployment credentials are required"},
      {"an option as destination",
       [](DeploymentSpec&, DeploymentBundle&, DeployCredentials& c) {
         // A destination that starts with "-" would be read by ssh as an option instead of a host,
         // so it must not reach a command line.
         c.SSHDestination = "-oProxyCommand=x";
       },
       "validated deployment credentials are required"},
      {"a negative port",
       [](DeploymentSpec&, DeploymentBundle&, DeployCredentials& c) { c.SSHPort = -1; },
       "validated deployment credentials are required"},
      {"a port beyond 65535",
       [](DeploymentSpec&, DeploymentBundle&, DeployCredentials& c) { c.SSHPort = 65536; },
       "validated deployment credentials are required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Spec, bundle and credentials are made anew for each case, so one change cannot affect the
    // next case.
    DeploymentSpec spec = Spec(kCompose, kScript);
    DeploymentBundle bundle;
    bundle.ComposePath = bundle_.ComposePath;
    bundle.EnvPath = bundle_.EnvPath;
    DeployCredentials credentials = credentials_;
    c.change(spec, bundle, credentials);
    EXPECT_THAT(GenerateCommandPlanAt(LocalTemp{.disk = disk_.get(), .dir = temp_}, spec, bundle,
                                      project_, credentials),
                ErrorIs(c.want));
    // The failed checks come before the capture file is created, so the directory must still be
    // empty after every refusal.
    EXPECT_THAT(Entries(temp_, "vorn-deploy-previous-image-"), IsEmpty());
  }

  // A link inside the uploaded directory.
  std::filesystem::create_symlink("/etc/passwd", project_ + "/fixtures/seed/data/passwd");
  // The link lies one level below the uploaded directory, so the walk has to go down to find it.
  // It is refused for being a link, and the message carries its full path in the project.
  EXPECT_THAT(Generate(Spec(kCompose, kScript)),
              ErrorIs("inspect upload source \"fixtures/seed\": contains symlink \"" + project_ +
                      "/fixtures/seed/data/passwd\""));
  EXPECT_THAT(Entries(temp_, "vorn-deploy-previous-image-"), IsEmpty());
}

// The table goes through the outcomes of the check: directory, empty directory, regular file, a
// path leaving the project, a missing path, a link, a pipe, and trees with a link or a pipe below
// them.
TEST_F(PlanTest, InspectUploadSource) {
  std::filesystem::create_directories(project_ + "/tree/a/b");
  vorn::testing::WriteFile(project_ + "/tree/a/b/f", "x");
  std::filesystem::create_directories(project_ + "/empty");
  std::filesystem::create_directories(project_ + "/fifo-dir/x");
  // The pipe sits in a subdirectory, so this case fails if the walk stops at the first level. The
  // one created next is itself a source and is refused without a walk.
  ASSERT_EQ(::mkfifo((project_ + "/fifo-dir/x/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((project_ + "/pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(project_ + "/tree", project_ + "/tree-link");
  std::filesystem::create_directories(project_ + "/linked/z");
  // Points at a regular file inside the project. It is refused all the same, because the rule
  // concerns the link and not where it leads.
  std::filesystem::create_symlink("../../Dockerfile", project_ + "/linked/z/l");
  struct Case {
    std::string source;
    std::string want_error;  // empty: success
    bool want_dir = false;
  } cases[] = {
      {"tree", "", true},
      {"empty", "", true},
      {"Dockerfile", "", false},
      {"tree/a/b/f", "", false},
      {"../x", "upload source \"../x\": path must stay inside the repository"},
      {"missing", "inspect upload source \"missing\": lstat " + project_ +
                      "/missing: no such file or directory"},
      {"tree-link", "upload source \"tree-link\" must not be a symlink"},
      {"pipe", "upload source \"pipe\" must be a regular file or directory"},
      {"linked", "inspect upload source \"linked\": contains symlink \"" + project_ +
                     "/linked/z/l\""},
      {"fifo-dir", "inspect upload source \"fifo-dir\": contains non-regular file \"" + project_ +
                       "/fifo-dir/x/pipe\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Expected<bool> got = InspectUploadSourceAt(*disk_, project_, c.source);
    if (c.want_error.empty()) {
      // ASSERT instead of EXPECT, since reading `*got` on the next line needs a value.
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, c.want_dir);
    } else {
      EXPECT_THAT(got, ErrorIs(c.want_error));
    }
  }
}

// Needs no fixture, because these functions build text from their arguments and touch no disk.
TEST(PlanHelpers, HelperTextsAndCapture) {
  const DeployCredentials credentials{.SSHDestination = "host.example.com"};
  // The mounts must keep the given order and the image must stand between the last mount and the
  // command. The credentials name no helper image, so the default appears.
  EXPECT_EQ(HelperScript({"/a:/vorn-scope:ro", "/b:/out"}, {"tar", "-czf", "-", "."}, credentials),
            std::string("docker run --rm --user 0:0 --network none --log-driver none --volume "
                        "/a:/vorn-scope:ro --volume /b:/out ") +
                std::string(kDefaultHelperImage) + " tar -czf - .");
  // The quote in the image name ends up inside the shell-quoted part, which shows that the name
  // cannot break out of its word.
  const PlanStep capture = CaptureImageIDStep("reg.example.com/it's:1", "/tmp/c", credentials);
  EXPECT_EQ(capture.Description, "Capture current application image");
  EXPECT_EQ(capture.Command.StdoutPath, "/tmp/c");
  // The last argument is the complete remote command, since the capture is sent as a single word.
  EXPECT_EQ(capture.Command.Args.back(),
            "docker image inspect --format='{{.Id}}' 'reg.example.com/it'\"'\"'s:1' "
            "2>/dev/null || true");
}

}  // namespace
}  // namespace vorn::deployc
