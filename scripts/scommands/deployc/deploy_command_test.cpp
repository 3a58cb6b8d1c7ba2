/*
 * Tests deploy in three layers: parsing options into a spec, the free functions behind a run
 * (terminal test, backup policy, rollback and its error text), and whole runs. The fixtures hand
 * the command a real disk, temporary directories and a runner that records each command and plays
 * back scripted answers, so a test steers a run by matching part of a command line. The checks
 * then look at the recorded commands, the printed text, the returned error and the files left
 * behind. Several tests make more than one run on the same fixture, so the environment and
 * captured output carry over unless a test resets them.
 */
#include "scripts/scommands/deployc/deploy_command.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/filecrypto/archive.h"
#include "app/terminal/arg_decoder.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/working_dir.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/scommands/deployc/credentials.h"
#include "platform/archive/tar.h"
#include "platform/base/byte_stream.h"
#include "platform/compress/gzip.h"
#include "scripts/scommands/deployc/testing/recording_runner.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

// The two --script literals have no comma between them on purpose: they join into one argument of
// two lines, which is why the parsed spec is expected to hold two actions.
const std::vector<std::string> kSpec = {
    "--scope=shop.example.com",
    "--envs=add:env --name VORN_ADMIN_EMAIL --type email",
    "--compose=add:service --name app --image reg.example.com/shop/app:1",
    "--script=docker:build --platform linux/amd64 --image reg.example.com/shop/app:1\n"
    "remote:docker:compose:up",
};

// Covers parsing alone. The command is registered without collaborators, so its runner is null and
// a parsed copy can be inspected but not run.
class DeployCommandTest : public ::testing::Test {
 protected:
  // Parses `args` after kSpec with the environment `env` under the prefix VORN.
  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(std::vector<std::string> args) {
    // Starts from a copy, so kSpec stays unchanged for the next call, and puts the test's own
    // words last.
    std::vector<std::string> words = kSpec;
    words.insert(words.end(), args.begin(), args.end());
    terminal::ArgDecoder decoder(terminal::ArgDecoderOptions{
        .set_name = "deploy",
        .prefix = "VORN",
        .env = [this](std::string_view name) -> std::optional<std::string> {
          // An absent name must give nullopt, not an empty string, so that unset and set-but-empty
          // stay distinct. The names looked up carry the prefix and keep the option's hyphen, as
          // in VORN_STAGE-ARCHIVE.
          const auto it = env_.find(std::string(name));
          if (it == env_.end()) return std::nullopt;
          return it->second;
        }});
    return registered_.Parse(decoder, words);
  }

  // Declared before registered_, which keeps a pointer to this disk: members are built in this
  // order and destroyed in reverse, so the disk outlives the command.
  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  const DeployCommand registered_{*disk_, "unless-stopped"};
  // Read through the decoder's callback while parsing, so a test may change it between two Parse
  // calls and the second sees the new values.
  std::map<std::string, std::string> env_;
};

TEST_F(DeployCommandTest, KeepsTheParsedSpec) {
  // Parsing builds a separate object that holds the spec; the registered one stays without.
  EXPECT_EQ(registered_.spec(), nullptr);
  // With no --restart among the words, the environment's value must win over the "unless-stopped"
  // given at registration.
  env_["VORN_RESTART"] = "on-failure";
  Expected<std::unique_ptr<terminal::ParsedCommand>> parsed = Parse({});
  ASSERT_THAT(parsed, IsOk());
  const auto& deploy = dynamic_cast<const DeployCommand&>(**parsed);
  ASSERT_NE(deploy.spec(), nullptr);
  EXPECT_EQ(deploy.spec()->Scope, "shop.example.com");
  EXPECT_EQ(deploy.spec()->Restart, "on-failure");
  EXPECT_EQ(deploy.spec()->Actions.size(), 2u);
  // The spec is valid, so this error comes from the null runner. Text and code are checked
  // separately because callers may depend on either.
  EXPECT_THAT((*parsed)->Run(Context::Background()),
              ErrorIs("deploy is not available in this build"));
  EXPECT_THAT((*parsed)->Run(Context::Background()), HasError(ErrorCode::kUnimplemented));
}

TEST_F(DeployCommandTest, StageOptionsComeFromTheCommandLineOnly) {
  // Both names stay set for the whole test. Together they would form a valid pair, so the first
  // success alone proves little; the following calls show that the values were dropped.
  env_["VORN_STAGE"] = "prod";
  env_["VORN_STAGE-ARCHIVE"] = "s.vornenc";
  EXPECT_THAT(Parse({}), IsOk());
  // Fails although VORN_STAGE-ARCHIVE is set: had the environment's archive counted, --stage=prod
  // would have found its partner and parsed.
  EXPECT_THAT(Parse({"--stage=prod"}), ErrorIs("--stage requires an encrypted --stage-archive"));
  EXPECT_THAT(Parse({"--stage=prod", "--stage-archive=s.vornenc"}), IsOk());
  // Unlike the two stage options, the secrets archive is accepted from the environment, so parsing
  // without any words now fails for want of --env-file.
  env_["VORN_SECRETS-ARCHIVE"] = "s.vornenc";
  EXPECT_THAT(Parse({}), ErrorIs("--secrets-archive requires --env-file and cannot be combined "
                                 "with stage flags"));
  // Also shows that the stage values are gone: if either had survived, the secrets archive would
  // have been refused as combined with stage flags.
  EXPECT_THAT(Parse({"--env-file=deploy.env"}), IsOk());
}

// Runs StdinIsInteractive with standard input replaced by `fd` (closed afterwards).
bool InteractiveWithStdin(int fd) {
  // Descriptor 0 belongs to the whole test process, so a duplicate is kept to put it back before
  // other tests run.
  const int saved = ::dup(0);
  // Callers pass the result of open unchecked; the fd >= 0 test here is what catches a failed
  // open.
  VORN_CHECK(saved >= 0 && fd >= 0 && ::dup2(fd, 0) == 0, "swap standard input");
  // Held in a variable because standard input must be restored before returning.
  const bool got = StdinIsInteractive();
  VORN_CHECK(::dup2(saved, 0) == 0, "restore standard input");
  ::close(saved);
  ::close(fd);
  return got;
}

TEST(StdinIsInteractive, OnlyATerminalOutsideCI) {
  ::unsetenv("CI");
  // The file made here stands for redirected answers: a readable regular file, but no terminal.
  vorn::testing::ScopedTempDir dir{"vorn-stdin"};
  vorn::testing::WriteFile(dir.path() + "/answers", "\n");
  // /dev/null is a character device like a terminal, so a test of the file type alone would
  // wrongly accept it.
  EXPECT_FALSE(InteractiveWithStdin(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  EXPECT_FALSE(InteractiveWithStdin(::open((dir.path() + "/answers").c_str(), O_RDONLY | O_CLOEXEC)));
  // Only the read end goes to the helper, which closes it; the write end is closed here.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[1]);
  EXPECT_FALSE(InteractiveWithStdin(pipe_fds[0]));

  // A pseudoterminal gives a true terminal even where the tests run without one. O_NOCTTY keeps it
  // from becoming the process's controlling terminal, and the master must stay open while the
  // other side is in use.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied into a string because ptsname returns a buffer that a later call may overwrite.
  const std::string terminal = ::ptsname(master);
  // The terminal is opened anew for each check, since the helper closes the descriptor it is
  // given.
  EXPECT_TRUE(InteractiveWithStdin(::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)));
  ::setenv("CI", "1", 1);
  // The same terminal now counts as not interactive: a non-empty CI decides before standard input
  // matters.
  EXPECT_FALSE(InteractiveWithStdin(::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)));
  ::setenv("CI", "", 1);
  // An empty CI counts as unset, so the answer returns to true.
  EXPECT_TRUE(InteractiveWithStdin(::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)));
  ::unsetenv("CI");
  ::close(master);
}

TEST(SkipProductionBackup, TheThreeSourcesNeverCancelEachOther) {
  struct Case {
    // nullopt is an unset variable, "" one that is set but empty; both leave the decision to the
    // other two sources.
    std::optional<std::string> env;
    bool option;
    bool host;
    bool want;
  };
  // Each row is variable, option, host, expected result. " true\n" is trimmed to true and skips by
  // itself, while {"F", true, false} still skips because a false variable does not cancel the
  // option.
  const Case cases[] = {
      {std::nullopt, false, false, false}, {"", false, false, false},
      {"  \t", false, false, false},       {" true\n", false, false, true},
      {"1", false, false, true},           {"F", true, false, true},
      {"false", false, true, true},        {"0", false, false, false},
      {std::nullopt, true, false, true},   {std::nullopt, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("<unset>"));
    Expected<bool> got = SkipProductionBackup(c.env, c.option, c.host);
    // Has to be an ASSERT, since the next line reads the value and an error holds none.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
  // The host already asks to skip in both rounds and the option in the second, yet the malformed
  // variable must still be reported rather than ignored as irrelevant.
  for (const bool option : {false, true}) {
    EXPECT_THAT(SkipProductionBackup("maybe", option, true),
                ErrorIs("VORN_DEPLOY_SKIP_BACKUP must be a boolean"));
  }
  // "yes" reads like a boolean but is not among the accepted spellings.
  EXPECT_THAT(SkipProductionBackup("yes", false, false),
              ErrorIs("VORN_DEPLOY_SKIP_BACKUP must be a boolean"));
}

constexpr std::string_view kImage = "reg.example.com/shop/app:1";
// The shortest text of the accepted form: the prefix and exactly 64 lowercase hex digits. The
// refusal cases below vary it by one property at a time.
const std::string kImageID = "sha256:" + std::string(64, 'a');

class AttemptRollbackTest : public ::testing::Test {
 protected:
  // Writes `captured` to the capture file, then tries the rollback on it, so each call starts from
  // its own content. With `with_out` false the writer is null, which checks that a silent run
  // works too.
  Status Rollback(testing::RecordingRunner& runner, std::string_view captured,
                  bool with_out = true) {
    vorn::testing::WriteFile(capture_, std::string(captured));
    return AttemptRollback(Context::Background(), runner, with_out ? &writer_ : nullptr, *disk_,
                           kImage, DeployCredentials{.SSHDestination = "deploy@host.test"},
                           capture_, failed_);
  }
  std::vector<std::string> Lines(const testing::RecordingRunner& runner) {
    std::vector<std::string> lines;
    for (const PlannedCommand& command : runner.commands()) lines.push_back(command.Args.back());
    return lines;
  }

  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  vorn::testing::ScopedTempDir dir_{"vorn-rollback"};
  // Not const, so that a test can point it at a path that does not exist. It is built from dir_
  // and must stay below it.
  std::string capture_ = dir_.path() + "/capture";
  // The step to be rerun. Its last argument, "up", is what the scripted failures match on.
  const PlanStep failed_{.Description = "Start services",
                         .Command = PlannedCommand{.Name = "ssh", .Args = {"--", "up"}}};
  // Must precede writer_, which appends to this string by reference.
  std::string out_;
  StringWriter writer_{out_};
};

TEST_F(AttemptRollbackTest, RetagsThenRerunsTheFailedStep) {
  testing::RecordingRunner runner;
  // The blank in front and the newline behind must be dropped, or the identifier would not have
  // the required form.
  ASSERT_THAT(Rollback(runner, " " + kImageID + "\n"), IsOk());
  ASSERT_EQ(runner.commands().size(), 2u);
  // The rerun must be the very same command, not one rebuilt from the step.
  EXPECT_EQ(runner.commands()[1], failed_.Command);
  const std::vector<std::string> tag = runner.commands()[0].Args;
  // Compares just the last four arguments; those in front belong to the ssh call and do not matter
  // here.
  EXPECT_EQ(std::vector<std::string>(tag.end() - 4, tag.end()),
            (std::vector<std::string>{"docker", "tag", kImageID, std::string(kImage)}));
  EXPECT_EQ(out_,
            "Rolling back to the previous application image...\nRestore previous application "
            "image tag...\nStart services...\n");

  // "up" matches the rerun but not the tag command, so the retag succeeds and the second step
  // fails. The error starts with the step's description, its first letter in lower case.
  testing::RecordingRunner failing({{.match = "up", .exit_status = 1}});
  EXPECT_THAT(Rollback(failing, kImageID, /*with_out=*/false),
              ErrorIs("start services: ssh failed: exit status 1"));
  testing::RecordingRunner tag_fails({{.match = "docker tag", .exit_status = 1}});
  EXPECT_THAT(Rollback(tag_fails, kImageID),
              ErrorIs("restore previous application image tag: ssh failed: exit status 1"));
  // One command means the failed step was not rerun: starting again without the old image under
  // its name would bring up the new one.
  EXPECT_EQ(tag_fails.commands().size(), 1u);
}

TEST_F(AttemptRollbackTest, RefusesWhatIsNotAnImageID) {
  // White space alone counts as no capture, while 63 digits, upper-case digits, trailing words and
  // an image name are each a wrong shape. In the "--help" row the inner blank stays, as trimming
  // touches only the ends.
  const std::pair<std::string, std::string> cases[] = {
      {"", "no previous application image was captured (first deployment?)"},
      {"\n  \n", "no previous application image was captured (first deployment?)"},
      {"sha256:" + std::string(63, 'a'),
       "captured previous application image has an unexpected shape"},
      {"sha256:" + std::string(64, 'A'),
       "captured previous application image has an unexpected shape"},
      {kImageID + " --help", "captured previous application image has an unexpected shape"},
      {std::string(kImage), "captured previous application image has an unexpected shape"},
  };
  for (const auto& [captured, want] : cases) {
    SCOPED_TRACE(captured);
    testing::RecordingRunner runner;
    EXPECT_THAT(Rollback(runner, captured), ErrorIs(want));
    // The identifier is checked before the first command, so a refused one never becomes an
    // argument of docker tag on the host.
    EXPECT_TRUE(runner.commands().empty());
  }
  testing::RecordingRunner runner;
  // The parent directory does not exist, so reading fails. AttemptRollback is called directly
  // because the Rollback helper would first try to write the file.
  capture_ = dir_.path() + "/missing/capture";
  EXPECT_THAT(AttemptRollback(Context::Background(), runner, nullptr, *disk_, kImage, {},
                              capture_, failed_),
              ::vorn::testing::ErrorContains("read captured previous application image: "));
  // Speaks for the loop above, whose calls had a writer: the rollback notice is printed only once
  // the identifier has been accepted.
  EXPECT_TRUE(out_.empty());
}

TEST(RollbackOutcome, SaysWhetherThePreviousVersionRuns) {
  const Error step("start services: ssh failed: exit status 1");
  const Error restored = RollbackOutcome(step, Ok());
  EXPECT_EQ(restored.message(),
            "start services: ssh failed: exit status 1 (the previous application version was "
            "automatically restored)");
  // The added text must wrap the step's error, not replace it, so callers can still recognise the
  // cause; the same holds when the rollback failed.
  EXPECT_TRUE(restored.Is(step));
  const Error failed = RollbackOutcome(
      step, Fail("no previous application image was captured (first deployment?)"));
  EXPECT_EQ(failed.message(),
            "start services: ssh failed: exit status 1 (automatic rollback also failed: no "
            "previous application image was captured (first deployment?); run `vorn "
            "remote:restore` to recover manually)");
  EXPECT_TRUE(failed.Is(step));
}

// ---- the run ------------------------------------------------------------------------------------

class DeployRunTest : public ::testing::Test {
 protected:
  DeployRunTest() {
    // Sends the run's temporary files into tmp_, which is what lets TempLeft notice anything a run
    // forgot to remove.
    outside_.env.set("TMPDIR", tmp_.path());
    outside_.env.set("VORN_ENCRYPT_PASSWORD", "backup-pass-123");
    // Mixed case on purpose: the run uses the address in lower case, so a test can tell the file's
    // raw text from the normalized value.
    vorn::testing::WriteFile(project_.path() + "/.deploy.env",
                             "VORN_ADMIN_EMAIL=Admin@Shop.Example.com\n");
    // Asks the production code for the path, so the fixture cannot drift from where the
    // credentials are looked up.
    vorn::testing::WriteFile(LocalDeployEnvPath(*disk_, project_.path()),
                             "VORN_DEPLOY_SSH_DEST=deploy@host.test\n"
                             "VORN_DEPLOY_REGISTRY_USERNAME=ci\n"
                             "VORN_DEPLOY_REGISTRY_PASSWORD=s3cret-pass-1\n");
  }

  // Parses and runs deploy with app and postgres services and `args` against `runner`, the
  // answers in `in_` and `interactive_` telling whether standard input is a terminal.
  Status RunDeploy(CommandRunner& runner, std::vector<std::string> args = {}) {
    // The deleter does nothing because the runner belongs to the test, which inspects it after the
    // run.
    const auto shared = std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {});
    // Registered anew on each call, so in_ and interactive_ are taken as the test last set them.
    const DeployCommand registered(*disk_, "unless-stopped",
                                   DeployCollaborators{.runner = shared,
                                                       .in = in_,
                                                       .out = writer_,
                                                       .interactive = interactive_,
                                                       .world = &world_});
    // The postgres service is there for the backup case, which scripts an answer to pg_dump.
    std::vector<std::string> words = {
        "--scope=shop.example.com", "--envs=add:env --name VORN_ADMIN_EMAIL --type email",
        "--compose=add:service --name app --image reg.example.com/shop/app:1\n"
        "add:service --name postgres --image postgres:16",
        "--script=docker:build --platform linux/amd64 --image reg.example.com/shop/app:1\n"
        "remote:docker:compose:up"};
    words.insert(words.end(), args.begin(), args.end());
    // No option comes from the environment here. The variables that the run itself reads, such as
    // VORN_DEPLOY_SKIP_BACKUP, come from outside_ instead.
    terminal::ArgDecoder decoder(terminal::ArgDecoderOptions{
        .set_name = "deploy", .prefix = "VORN", .env = [](std::string_view) {
          return std::optional<std::string>();
        }});
    VORN_ASSIGN_OR_RETURN(auto parsed, registered.Parse(decoder, words), "");
    // Relative paths in `args`, such as env/prod.env, are resolved against the project directory
    // set here.
    const Context ctx = terminal::WithWorkingDirectory(
        terminal::WithFileSystem(Context::Background(), *disk_), project_.path());
    return parsed->Run(ctx);
  }
  // Searches each command's whole rendered line, so `part` may span several arguments, as "docker
  // tag" does.
  static bool Ran(const testing::RecordingRunner& runner, std::string_view part) {
    for (const PlannedCommand& command : runner.commands()) {
      if (testing::RecordingRunner::Line(command).find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Returns names rather than a count, so a failed check shows what was left.
  std::vector<std::string> TempLeft() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      left.push_back(entry.path().filename().string());
    }
    return left;
  }

  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  outside::testing::FakeOutside outside_;
  // Built before the constructor body sets any variable. The tests rely on later changes to
  // outside_.env being visible through it.
  const outside::Outside world_ = outside_.WithDisk(*disk_);
  vorn::testing::ScopedTempDir project_{"vorn-project"};
  vorn::testing::ScopedTempDir tmp_{"vorn-tmp"};
  std::string out_;
  std::shared_ptr<StringWriter> writer_ = std::make_shared<StringWriter>(out_);
  // Null unless a test supplies answers, which goes with interactive_ saying no by default.
  std::shared_ptr<ByteReader> in_;
  std::function<bool()> interactive_ = [] { return false; };
};

// A gzip-compressed tar holding compose.yaml and .env, as the host's packing step sends it.
std::string PersistentTarGz() {
  std::string bytes;
  StringWriter sink(bytes);
  auto gzip = compress::GzipWriter::Create(sink, 1);
  VORN_CHECK(gzip.has_value(), "gzip");
  archive::TarWriter tar(**gzip);
  for (const std::string name : {"compose.yaml", ".env"}) {
    // The header promises one byte, and the single "x" written below must match it.
    VORN_CHECK(tar.WriteHeader({.type = archive::kTypeReg, .name = name, .size = 1, .mode = 0644})
                   .has_value(),
               "header");
    VORN_CHECK(tar.Write("x").has_value(), "data");
  }
  // Order matters: closing the tar writes its end blocks through the gzip writer, which must still
  // be open. `bytes` is complete only after both.
  VORN_CHECK(tar.Close().has_value() && (*gzip)->Close().has_value(), "close");
  return bytes;
}

// Answers the probe of the host: a home directory and no configuration, so the host does not ask
// to skip the backup.
const testing::RunnerAnswer kHostConfig{
    .match = "VORN_SERVER_HOME",
    .stdout_bytes = "VORN_SERVER_HOME=/home/deploy\nVORN_SERVER_CONFIG_MISSING\n"};
// Tells the run that nothing is deployed yet, which makes it pass over the backup.
const testing::RunnerAnswer kNoDeployment{.match = "VORN_DEPLOYMENT",
                                          .stdout_bytes = "VORN_DEPLOYMENT_MISSING\n"};

TEST_F(DeployRunTest, AFirstDeploymentSkipsTheBackup) {
  testing::RecordingRunner runner({kHostConfig, kNoDeployment});
  ASSERT_THAT(RunDeploy(runner), IsOk());
  // One substring over both lines pins the order: the backup is decided directly before the
  // Compose file is uploaded.
  EXPECT_THAT(out_, ::testing::HasSubstr("No existing production deployment; backup "
                                         "skipped.\nUpload generated Compose file...\n"));
  for (const PlannedCommand& command : runner.commands()) {
    // Arguments can be seen in process listings, so the registry password must not appear in them.
    for (const std::string& arg : command.Args) EXPECT_EQ(arg.find("s3cret-pass-1"), std::string::npos);
  }
  EXPECT_FALSE(Ran(runner, ".backup.lock"));
  EXPECT_THAT(TempLeft(), ::testing::IsEmpty());
}

TEST_F(DeployRunTest, CheckOnlyTestsTheHostsDocker) {
  testing::RecordingRunner runner({kHostConfig});
  ASSERT_THAT(RunDeploy(runner, {"--check"}), IsOk());
  // The line appears twice because the check consists of two commands with the same description.
  EXPECT_EQ(out_, "Check remote Docker...\nCheck remote Docker...\n");
  const std::vector<PlannedCommand> commands = runner.commands();
  ASSERT_GE(commands.size(), 2u);
  // Counted from the end, since commands that prepare the run come first.
  EXPECT_THAT(testing::RecordingRunner::Line(commands[commands.size() - 2]),
              ::testing::EndsWith("deploy@host.test docker version"));
  EXPECT_THAT(testing::RecordingRunner::Line(commands.back()),
              ::testing::EndsWith("deploy@host.test docker compose version"));
  EXPECT_FALSE(Ran(runner, "buildx"));
  EXPECT_THAT(TempLeft(), ::testing::IsEmpty());
}

TEST_F(DeployRunTest, FailuresAndTheirClean_ups) {
  {
    SCOPED_TRACE("a bad skip policy fails before any step");
    // The blocks of this test share one environment and one output string, so this value holds
    // until the next block replaces it.
    outside_.env.set("VORN_DEPLOY_SKIP_BACKUP", "maybe");
    testing::RecordingRunner runner({kHostConfig});
    EXPECT_THAT(RunDeploy(runner, {"--skip-backup"}),
                ErrorIs("VORN_DEPLOY_SKIP_BACKUP must be a boolean"));
    EXPECT_FALSE(Ran(runner, "buildx"));
  }
  {
    SCOPED_TRACE("the policy skips the backup");
    // "false" does not cancel --skip-backup. It stays set for the remaining blocks, where it is
    // valid and skips nothing.
    outside_.env.set("VORN_DEPLOY_SKIP_BACKUP", "false");
    testing::RecordingRunner runner({kHostConfig});
    ASSERT_THAT(RunDeploy(runner, {"--skip-backup"}), IsOk());
    EXPECT_THAT(out_, ::testing::HasSubstr(
                          "Automatic production backup disabled by deployment policy.\n"));
    // With the backup disabled the host is not even asked whether a deployment exists.
    EXPECT_FALSE(Ran(runner, "VORN_DEPLOYMENT"));
  }
  {
    SCOPED_TRACE("a failure before the backup point takes no backup");
    // The build comes before the backup point, so its failure must end the run before the host is
    // asked about a deployment.
    testing::RecordingRunner runner({kHostConfig, {.match = "buildx", .exit_status = 1}});
    EXPECT_THAT(RunDeploy(runner), ::vorn::testing::ErrorContains("build and push application image"));
    EXPECT_FALSE(Ran(runner, "VORN_DEPLOYMENT"));
  }
  {
    SCOPED_TRACE("a failed last step of a first deployment cannot roll back");
    // No answer is scripted for "docker image inspect", so the capture stays empty and the
    // rollback has nothing to restore.
    testing::RecordingRunner runner(
        {kHostConfig, kNoDeployment, {.match = "up --detach", .exit_status = 1}});
    const Status got = RunDeploy(runner);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(),
                ::testing::EndsWith(" (automatic rollback also failed: no previous application "
                                    "image was captured (first deployment?); run `vorn "
                                    "remote:restore` to recover manually)"));
  }
  {
    SCOPED_TRACE("a failure after the backup starts the application and releases the lock");
    // Scripts a complete backup of an existing deployment, then fails at chmod 600. That step
    // follows the backup but is not the last one, so clean-up is due and a rollback is not.
    testing::RecordingRunner runner(
        {kHostConfig,
         {.match = "VORN_DEPLOYMENT", .stdout_bytes = "VORN_DEPLOYMENT_EXISTS\n"},
         {.match = "pg_dump", .stdout_bytes = "PGDMP-dump"},
         {.match = "tar -C", .stdout_bytes = PersistentTarGz()},
         {.match = "docker save", .stdout_bytes = "image-tar"},
         {.match = "chmod 600", .exit_status = 1}});
    EXPECT_THAT(RunDeploy(runner),
                ErrorIs("restrict uploaded runtime environment: ssh failed: exit status 1"));
    EXPECT_THAT(out_, ::testing::HasSubstr("Backup verification complete.\nProduction backup "));
    const std::vector<PlannedCommand> commands = runner.commands();
    ASSERT_GE(commands.size(), 2u);
    // The application must start before the lock goes, so these two commands have to be the last,
    // in this order.
    EXPECT_THAT(testing::RecordingRunner::Line(commands[commands.size() - 2]),
                ::testing::EndsWith(" start app"));
    EXPECT_THAT(testing::RecordingRunner::Line(commands.back()),
                ::testing::EndsWith("rmdir ~/deploy/shop.example.com/.backup.lock"));
    EXPECT_FALSE(Ran(runner, "docker tag"));
  }
  // Checked once for all blocks, the failed runs included.
  EXPECT_THAT(TempLeft(), ::testing::IsEmpty());
}

TEST_F(DeployRunTest, ASuccessfulRollbackRetagsAndRerunsTheLastStep) {
  // The inspect answer supplies the identifier to capture. The "up --detach" failure applies one
  // time only, so the first attempt fails and the rerun after the retag succeeds.
  testing::RecordingRunner runner(
      {kHostConfig, kNoDeployment,
       {.match = "docker image inspect", .stdout_bytes = kImageID + "\n"},
       {.match = "up --detach", .exit_status = 1, .times = 1}});
  const Status got = RunDeploy(runner);
  // A successful rollback still ends in an error, because the requested version is not the one
  // running.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "run remote:docker:compose:up: ssh failed: exit status 1 (the previous application "
            "version was automatically restored)");
  const std::vector<PlannedCommand> commands = runner.commands();
  ASSERT_GE(commands.size(), 3u);
  // Counts from the end: 1 is the last command, 3 the attempt that failed.
  const auto line = [&](std::size_t from_end) {
    return testing::RecordingRunner::Line(commands[commands.size() - from_end]);
  };
  EXPECT_THAT(line(3), ::testing::EndsWith(" up --detach --wait"));
  EXPECT_THAT(line(2), ::testing::EndsWith(" docker tag " + kImageID + " " + std::string(kImage)));
  // The rerun must equal the failed attempt exactly; only the image behind the name has changed.
  EXPECT_EQ(line(1), line(3));
  EXPECT_THAT(out_, ::testing::EndsWith("Run remote:docker:compose:up...\n"
                                        "Rolling back to the previous application image...\n"
                                        "Restore previous application image tag...\n"
                                        "Run remote:docker:compose:up...\n"));
  // With no earlier deployment no backup was taken, so there is neither a lock to release nor a
  // stopped application to start.
  EXPECT_FALSE(Ran(runner, ".backup.lock"));
  EXPECT_FALSE(Ran(runner, " start app"));
  EXPECT_THAT(TempLeft(), ::testing::IsEmpty());
}

TEST_F(DeployRunTest, PromptsOnlyAtATerminalAndWritesOnlyWhatWasAsked) {
  const std::string runtime = project_.path() + "/.deploy.env";
  const std::string given = "VORN_ADMIN_EMAIL=Admin@Shop.Example.com\n";
  // The bracketed value is what a bare Enter accepts.
  const std::string question = "VORN_ADMIN_EMAIL [admin@shop.example.com]: ";
  const std::string missing = "missing declared runtime values: VORN_ADMIN_EMAIL";
  struct Case {
    std::string name;
    bool value_given;
    bool terminal;
    std::vector<std::string> args;
    std::string want_error;  // empty: the run succeeds
    bool want_question;
    std::string want_file;  // empty: no runtime file
    // How often the run calls interactive_. It is 1 even where the file already holds the value,
    // and 0 only with --non-interactive.
    int want_terminal_asks;
  };
  const Case cases[] = {
      {"a prompted value is written with --write-env", false, true, {"--write-env"}, "", true,
       "VORN_ADMIN_EMAIL=\"admin@shop.example.com\"\n", 1},
      {"a prompted value is not written without it", false, true, {}, "", true, "", 1},
      {"nothing prompted, nothing written", true, true, {"--write-env"}, "", false, given, 1},
      {"no terminal: no question", false, false, {"--write-env"}, missing, false, "", 1},
      {"--non-interactive never asks whether there is a terminal", false, true,
       {"--non-interactive", "--write-env"}, missing, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.clear();
    // Removes the constructor's file and whatever the previous round wrote, so each case decides
    // alone whether a value is given.
    std::filesystem::remove(runtime);
    if (c.value_given) vorn::testing::WriteFile(runtime, given);
    // One empty line accepts the offered value. A new reader is needed each round, since the
    // previous one may be used up.
    in_ = std::make_shared<StringReader>("\n");
    int asks = 0;
    // Refers to this round's `asks` and case, so it has to be assigned again in every round.
    interactive_ = [&asks, &c] {
      ++asks;
      return c.terminal;
    };
    testing::RecordingRunner runner({kHostConfig, kNoDeployment});
    const Status got = RunDeploy(runner, c.args);
    if (c.want_error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.want_error));
      // A missing value stops the run before its first command, so not even the host's
      // configuration is read.
      EXPECT_TRUE(runner.commands().empty());
    }
    // The question has to be the very first output, ahead of every step line.
    EXPECT_EQ(out_.starts_with(question), c.want_question) << out_;
    EXPECT_EQ(asks, c.want_terminal_asks);
    if (c.want_file.empty()) {
      EXPECT_FALSE(std::filesystem::exists(runtime));
    } else {
      // A given file must come back byte for byte, capitals included; a prompted value is written
      // in lower case and quoted.
      EXPECT_EQ(vorn::testing::ReadFile(runtime), c.want_file);
      if (!c.value_given) {
        // Only a file created by the run must be readable and writable by its owner alone; a given
        // one keeps the mode the test wrote it with.
        EXPECT_EQ(std::filesystem::status(runtime).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      }
    }
  }
}

// Keeps what the runtime environment upload carries while its bundle file still exists.
class UploadReadingRunner final : public CommandRunner {
 public:
  explicit UploadReadingRunner(std::vector<testing::RunnerAnswer> answers)
      : recording(std::move(answers)) {}
  Status Run(const Context& ctx, const PlannedCommand& command) override {
    // In this scp call the source is the argument before the last. The file is read before the
    // command is recorded, since the bundle is gone by the time RunDeploy returns.
    if (command.Name == "scp" && command.Args[command.Args.size() - 2].ends_with("/.env")) {
      uploaded_env = vorn::testing::ReadFile(command.Args[command.Args.size() - 2]);
    }
    return recording.Run(ctx, command);
  }

  // Public so that tests can pass it to Ran and go through its commands.
  testing::RecordingRunner recording;
  std::string uploaded_env;
};

TEST_F(DeployRunTest, ASecretsArchiveGivesTheValuesAndCredentials) {
  const std::string env_dir = project_.path() + "/env";
  // The archive as `vorn encrypt --files env/prod.env,env/deploy.local.env` makes it; `body`
  // is the runtime file's text.
  const auto make_archive = [&](const std::string& name, const std::string& body) {
    vorn::testing::WriteFile(env_dir + "/prod.env", body);
    vorn::testing::WriteFile(env_dir + "/deploy.local.env",
                             "VORN_DEPLOY_SSH_DEST=archive@host.test\n"
                             "VORN_DEPLOY_REGISTRY_USERNAME=ci\n"
                             "VORN_DEPLOY_REGISTRY_PASSWORD=archive-pass-1\n");
    const Context ctx = terminal::WithWorkingDirectory(terminal::testing::RealDiskContext(),
                                                       project_.path());
    // A failed ASSERT leaves only this lambda; the test itself would go on and fail later for want
    // of the archive.
    ASSERT_THAT(filecrypto::EncryptInContext(ctx, terminal::testing::RealOutside(),
                                             project_.path(),
                                             std::vector<std::string>{"env/prod.env",
                                                                      "env/deploy.local.env"},
                                             name, {}, "backup-pass-123"),
                IsOk());
  };
  make_archive("s.vornenc", "VORN_ADMIN_EMAIL=Ops@Shop.Example.com\n");
  // A valid archive that lacks the declared variable.
  make_archive("empty.vornenc", "OTHER=1\n");
  // With the plain files gone, the values can come only from the archives.
  std::filesystem::remove_all(env_dir);
  int asks = 0;
  // A terminal and an answer are both available, so `asks` staying 0 proves that a secrets archive
  // rules out prompting.
  interactive_ = [&asks] {
    ++asks;
    return true;
  };
  in_ = std::make_shared<StringReader>("\n");
  // The base directory may remain after a run, but it must be empty.
  const auto secrets_left = [&] {
    const std::string base = project_.path() + "/.tmp/deploy";
    return std::filesystem::exists(base) && !std::filesystem::is_empty(base);
  };

  UploadReadingRunner runner({kHostConfig, kNoDeployment});
  ASSERT_THAT(RunDeploy(runner, {"--secrets-archive=s.vornenc", "--env-file=env/prod.env"}),
              IsOk());
  // ops@ comes from the archive, while the project's own runtime file says Admin@, so this shows
  // which source won.
  EXPECT_EQ(runner.uploaded_env, "VORN_ADMIN_EMAIL=\"ops@shop.example.com\"\n");
  EXPECT_TRUE(Ran(runner.recording, "archive@host.test docker login"));
  // The project's credentials name this host, so the archive's must replace them entirely.
  EXPECT_FALSE(Ran(runner.recording, "deploy@host.test"));
  for (const PlannedCommand& command : runner.recording.commands()) {
    if (command.Args.back() == "--password-stdin") {
      // The password travels on standard input, followed by a newline, instead of among the
      // arguments.
      EXPECT_EQ(command.Stdin, "archive-pass-1\n");
    }
  }
  EXPECT_EQ(asks, 0);
  EXPECT_FALSE(secrets_left());

  UploadReadingRunner missing({kHostConfig});
  // The project's runtime file does hold this value, but it must not fill the gap left by the
  // archive.
  EXPECT_THAT(RunDeploy(missing, {"--secrets-archive=empty.vornenc", "--env-file=env/prod.env"}),
              ErrorIs("missing declared runtime values: VORN_ADMIN_EMAIL"));
  EXPECT_TRUE(missing.recording.commands().empty());
  EXPECT_EQ(asks, 0);
  EXPECT_FALSE(secrets_left());
  EXPECT_THAT(TempLeft(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorn::deployc
