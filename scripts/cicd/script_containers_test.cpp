/*
 * Runs real shell children through scriptCommand, cleanupContainers and projectScriptCommand, with
 * a fake docker in place of the real one, and judges them by what that docker recorded. The fake's
 * files join the two sides: a test writes docker.ps to choose what a listing returns, and reads
 * docker.log to see which calls arrived, with which words and in which order. The project script
 * test uses a second fake, a program that writes a chosen result file and exits with a chosen
 * status.
 */
#include "scripts/cicd/script_containers.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripts/cicd/errors.h"
#include "scripts/cicd/real_world_test.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cicd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

constexpr std::string_view kLabel = "vorn.ci.run=0123456789abcdef0123456789abcdef";

using testing::Recorded;

// The shell itself looks up the docker named in the line, on the PATH the child was given, so the
// line meets the shim just as a CI script would. No secret and no extra environment are passed.
Outcome RunThroughShell(const outside::Outside& outside, std::string_view dir,
                        std::string_view label, const std::string& line) {
  const std::vector<std::string> args = {"-c", line};
  return scriptCommand(Context::Background(), outside, dir, label, "/bin/sh", args, "", {});
}

// A labelled call must carry the label directly after "run", before the script's own words, and
// those words must keep their order.
TEST(ScriptCommand, ShimLabelsForegroundRunsOnly) {
  const testing::RealWorld world;
  const std::string label(kLabel);
  struct Case {
    const char* words;
    std::vector<std::string> want;
  };
  // The rows fix how the words are read. A "d" inside a bundle such as -dit detaches, the value of
  // -e or --name is neither a flag nor the image, and a later --detach=false overrides an earlier
  // -d. Reading stops at the image: in "run img -d" the -d belongs to the container's command, so
  // the run is in the foreground and labelled. The last five rows do not begin with "run" and
  // arrive untouched.
  const Case cases[] = {
      {"run -it img", {"run", "--label", label, "-it", "img"}},
      {"run -d img", {"run", "-d", "img"}},
      {"run -dit img", {"run", "-dit", "img"}},
      {"run --detach=true img", {"run", "--detach=true", "img"}},
      {"run --detach img", {"run", "--detach", "img"}},
      {"run --rm -d img", {"run", "--rm", "-d", "img"}},
      {"run -e A=-d img", {"run", "--label", label, "-e", "A=-d", "img"}},
      {"run --name web -d img", {"run", "--name", "web", "-d", "img"}},
      {"run -d --detach=false img", {"run", "--label", label, "-d", "--detach=false", "img"}},
      {"run img -d", {"run", "--label", label, "img", "-d"}},
      {"build -t x .", {"build", "-t", "x", "."}},
      {"ps -a", {"ps", "-a"}},
      {"compose up -d", {"compose", "up", "-d"}},
      {"container run img", {"container", "run", "img"}},
      {"--context other run img", {"--context", "other", "run", "img"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // A new fake for each row starts with its own log; the prefix check below would otherwise see
    // the calls of the row before.
    const testing::FakeDocker docker;
    const Outcome out =
        RunThroughShell(world.outside(), docker.root(), kLabel, std::string("docker ") + c.words);
    ASSERT_THAT(out.status, IsOk());
    // Each recorded call is followed by a pwd line, so the prefix check also proves that docker
    // ran in the directory given as dir.
    const std::string log = docker.Read("docker.log");
    // The script's call comes first; the cleanup's listing follows it.
    EXPECT_TRUE(log.starts_with(Recorded(c.want) + "pwd " + docker.root() + "\n")) << log;
    EXPECT_THAT(log, HasSubstr(Recorded({"ps", "-aq", "--filter", "label=" + label})));
  }
}

// A single quote ends a quoted shell word early, so one is placed both in the directory that holds
// docker and in the label. The label must still arrive as one word with its quote.
TEST(ScriptCommand, QuotesInThePathAndLabelReachDockerUnchanged) {
  const testing::RealWorld world;
  const testing::FakeDocker docker("it's bin");
  const std::string label = "vorn.ci.run=it's";
  const Outcome out = RunThroughShell(world.outside(), docker.root(), label, "docker run -t img");
  ASSERT_THAT(out.status, IsOk());
  EXPECT_TRUE(docker.Read("docker.log").starts_with(Recorded({"run", "--label", label, "-t", "img"})));
}

TEST(ScriptCommand, WithoutDockerTheChildRunsWithoutShim) {
  const testing::RealWorld world;
  const vorn::testing::ScopedTempDir empty;
  // PATH belongs to the whole process, so the old value is put back right after the run, before a
  // check can fail and affect later tests.
  const std::optional<std::string> old = LookupProcessEnv("PATH");
  ::setenv("PATH", (empty.path() + ":/bin:/usr/bin").c_str(), 1);
  const Outcome out = RunThroughShell(world.outside(), empty.path(), kLabel,
                                      "command -v docker || echo none");
  ::setenv("PATH", old.value_or("").c_str(), 1);
  EXPECT_THAT(out.status, IsOk());
  // "command -v" prints the path of what it finds, so a shim on the PATH would show here in place
  // of "none".
  EXPECT_EQ(out.output, "none\n");
}

TEST(CleanupContainers, RemovesThenConfirms) {
  const testing::RealWorld world;
  const testing::FakeDocker docker;
  // The first ID has exactly 12 characters, the shortest length that is accepted.
  docker.Write("docker.ps", "aaaaaaaaaaaa\nbbbbbbbbbbbbbbbb\n");
  EXPECT_THAT(cleanupContainers(world.outside(), docker.docker(), kLabel),
              ErrorIs(std::string(kErrVerifyRemoval)));
  EXPECT_THAT(docker.Read("docker.log"),
              HasSubstr(Recorded({"rm", "-f", "aaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"})));
  // The test does not rewrite docker.ps between the passes. The second pass succeeds because the
  // listing is empty by then, which is the confirmation the first pass asked for.
  EXPECT_THAT(cleanupContainers(world.outside(), docker.docker(), kLabel), IsOk());
}

// The bad ID comes second, after a valid one. No rm may be logged at all, so the whole listing has
// to be checked before the first removal.
TEST(CleanupContainers, RefusesAShortID) {
  const testing::RealWorld world;
  const testing::FakeDocker docker;
  docker.Write("docker.ps", "aaaaaaaaaaaa\nbbbbbbbbbbb\n");
  EXPECT_THAT(cleanupContainers(world.outside(), docker.docker(), kLabel),
              ErrorIs("invalid container ID \"bbbbbbbbbbb\""));
  EXPECT_THAT(docker.Read("docker.log"), Not(HasSubstr("[rm]")));
}

TEST(ProjectScriptCommand, OutcomeFollowsTheResultFile) {
  const testing::RealWorld world;
  const testing::FakeDocker docker;
  const vorn::testing::ScopedTempDir temp;
  // The fake program writes RESULT (its first argument) to the --result-file it is given,
  // then exits with STATUS (its second).
  const std::string program = temp.path() + "/fake-vorn";
  // The loop finds --result-file= wherever it stands among the arguments. An empty first argument
  // writes no file, which is how the "missing" row is made.
  vorn::testing::WriteFile(program,
                           "#!/bin/sh\nfor a in \"$@\"; do case $a in --result-file=*) "
                           "f=${a#--result-file=} ;; esac; done\n"
                           "[ -n \"$1\" ] && printf '%s' \"$1\" > \"$f\"\nexit \"$2\"\n");
  ::chmod(program.c_str(), 0755);
  struct Case {
    const char* name;
    std::string result;
    std::string status;
    bool remote_started;
    std::string error;  // empty: success
  };
  // Exit status and result file vary independently. With "stopped" for run-1 remote_started is
  // false even when the child exits with 2, and the child's error stands alone. With "unknown" and
  // exit 3 the error is "exit status 3", a line break, then the cleanup message.
  const Case cases[] = {
      {"stopped", R"({"run_id":"run-1","state":"stopped"})", "0", false, ""},
      {"stopped, the child failed", R"({"run_id":"run-1","state":"stopped"})", "2", false,
       "exit status 2"},
      {"unknown", R"({"run_id":"run-1","state":"unknown"})", "0", true, std::string(kErrCleanupUnconfirmed)},
      {"unknown, the child failed", R"({"run_id":"run-1","state":"unknown"})", "3", true,
       "exit status 3\n" + std::string(kErrCleanupUnconfirmed)},
      {"another run id", R"({"run_id":"run-2","state":"stopped"})", "0", true,
       std::string(kErrResultInvalid)},
      {"another state", R"({"run_id":"run-1","state":"running"})", "0", true,
       std::string(kErrResultInvalid)},
      {"not JSON", "{", "0", true, std::string(kErrResultInvalid)},
      {"missing", "", "0", true, std::string(kErrResultInvalid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake reads these as $1 and $2, so projectScriptCommand has to add its own option after
    // them.
    const std::vector<std::string> args = {c.result, c.status};
    const ProjectScriptOutcome out = projectScriptCommand(
        Context::Background(), world.outside(), temp.path(), kLabel, program, "run-1", args, "", {});
    EXPECT_EQ(out.remote_started, c.remote_started);
    if (c.error.empty()) {
      EXPECT_THAT(out.status, IsOk());
    } else {
      EXPECT_THAT(out.status, ErrorIs(c.error));
    }
  }
}

}  // namespace
}  // namespace vorn::cicd
