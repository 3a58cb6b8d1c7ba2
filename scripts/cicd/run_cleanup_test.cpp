/*
 * Tests the removal of run directories and labelled containers on the real disk with real
 * processes, where a fake docker records its arguments and is steered by files such as docker.ps
 * and docker.fail in its root. RunCleanupTest builds a worker root with one run directory, and
 * SweepTest adds entries that a sweep must remove or spare. Where permissions matter, files are
 * prepared as root, an UnprivilegedWorker lives just around the call, and the checks run as root
 * again. These tests therefore have to be started as root.
 */
#include "scripts/cicd/run_cleanup.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/byte_stream.h"
#include "platform/gosem/strings.h"
#include "scripts/cicd/errors.h"
#include "scripts/cicd/real_world_test.h"
#include "scripts/cicd/worker.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cicd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;
using testing::Recorded;
namespace stdfs = std::filesystem;

constexpr uid_t kWorkerUid = 65534;
constexpr std::string_view kImage = "cleanup:1";
// Has to equal the hint in removeRunDir's error word for word, since expected messages are built
// from it.
constexpr std::string_view kNoImageHint =
    " (files created by run containers; set VORN_CI_CLEANUP_IMAGE to remove them through "
    "Docker)";

// The test process acts as an unprivileged worker while the value lives: user 65534 with no
// effective capability, as `setpriv --reuid=65534` would leave it (group and groups stay:
// root's files here give their group no write). Its saved user ID stays 0, so root comes back
// when the value goes. Programs it starts run as that user too, but with DAC_OVERRIDE and
// FOWNER as ambient capabilities: what a cleanup container is granted, so that the fake
// docker's cleanup container can delete what Docker's would. Only the constructing thread
// starts programs with those capabilities.
class UnprivilegedWorker {
 public:
  // The order matters. A capability can be raised as ambient only while it is permitted and
  // inheritable, so capset comes first. The change of user then clears the effective set, but
  // because the saved user ID stays 0 the kernel keeps the permitted and ambient sets, and the
  // ambient one is what started programs receive.
  UnprivilegedWorker() {
    VORN_CHECK(::syscall(SYS_capget, &header_, saved_) == 0, "capget");
    __user_cap_data_struct raised[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32 and so sit in the first word: DAC_OVERRIDE is 1 and
    // FOWNER is 3, which gives 2 | 8 = 10.
    raised[0].inheritable |= Bit(CAP_DAC_OVERRIDE) | Bit(CAP_FOWNER);
    VORN_CHECK(::syscall(SYS_capset, &header_, raised) == 0, "capset");
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_FOWNER}) {
      VORN_CHECK(::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) == 0, "ambient");
    }
    VORN_CHECK(::setresuid(kWorkerUid, kWorkerUid, 0) == 0, "setresuid");
  }
  // Going back to root is allowed because the saved user ID is still 0, and it makes the kernel
  // refill the effective set from the permitted one. Writing the saved sets back last drops the
  // two inheritable bits again.
  ~UnprivilegedWorker() {
    VORN_CHECK(::setresuid(0, 0, 0) == 0, "setresuid back");
    VORN_CHECK(::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0, "ambient");
    VORN_CHECK(::syscall(SYS_capset, &header_, saved_) == 0, "capset back");
  }
  // A second value would undo the same process-wide change twice, the first time while the other
  // still counts on it.
  UnprivilegedWorker(const UnprivilegedWorker&) = delete;
  UnprivilegedWorker& operator=(const UnprivilegedWorker&) = delete;

 private:
  static unsigned Bit(int cap) { return 1U << static_cast<unsigned>(cap); }

  // Version 3 of the interface splits each set into two 32-bit words, hence the arrays of two. The
  // 0 stands for the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
};

// A directory `path` of the worker's with `mode`.
void WorkerDir(const std::string& path, mode_t mode = 0755) {
  // Only `path` itself is handed to the worker; parents created on the way stay root's.
  stdfs::create_directories(path);
  VORN_CHECK(::chown(path.c_str(), kWorkerUid, kWorkerUid) == 0, "chown");
  // Set explicitly, so that the process's umask has no say in the mode.
  VORN_CHECK(::chmod(path.c_str(), mode) == 0, "chmod");
}

// What a run's container leaves: a directory of root's, 0755, holding a file of root's.
void RootOwnedDir(const std::string& path) {
  stdfs::create_directories(path);
  // Deleting a file needs write permission on its directory, so with 0755 the worker can see the
  // file but not remove it.
  VORN_CHECK(::chmod(path.c_str(), 0755) == 0, "chmod");
  vorn::testing::WriteFile(path + "/made-by-container", "x");
}

// The labels of the container listings the fake recorded, in order.
std::vector<std::string> ListedLabels(const std::string& log) {
  std::vector<std::string> labels;
  for (const std::string_view line : gosem::SplitString(log, "\n")) {
    // Cuts the 7 characters of "[label=" from the front and the "]" from the end: "[label=ab]" has
    // 10 characters, and substr(7, 2) gives "ab". The label given to a cleanup container has no
    // "label=" in front and is not matched.
    if (line.starts_with("[label=")) labels.emplace_back(line.substr(7, line.size() - 8));
  }
  return labels;
}

// Counts matches that do not overlap, as the search resumes behind each one: "aa" is found twice
// in "aaaa". `part` must not be empty, or the search would never advance.
int Count(std::string_view text, std::string_view part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

TEST(RunLabel, IsTheDigestOfThePath) {
  // The first 32 hex digits of sha256("/srv/ci/run-a"), as sha256sum prints it.
  EXPECT_EQ(runLabel("/srv/ci/run-a"), "vorn.ci.run=1c263ef7766104fa3d4aee83df2301b9");
  // The path is the label's only input, so a later process can work out the label of an earlier
  // one's containers.
  EXPECT_EQ(runLabel("/srv/ci/run-a"), runLabel("/srv/ci/run-a"));
  EXPECT_NE(runLabel("/srv/ci/run-a"), runLabel("/srv/ci/run-b"));
  EXPECT_THAT(runLabel(""), ::testing::MatchesRegex("vorn\\.ci\\.run=[0-9a-f]{32}"));
}

// The scratch layout of a cleanup test: TEMP/work (the worker's root) holding TEMP/work/run-1,
// both the worker's, and the fake docker first on PATH, all reachable by the worker.
class RunCleanupTest : public ::testing::Test {
 protected:
  RunCleanupTest() : worker_(world_.outside()) {
    // Both scratch directories need search permission for other users; without it the worker could
    // reach neither its root nor the fake docker.
    VORN_CHECK(::chmod(temp_.path().c_str(), 0755) == 0, "chmod");
    VORN_CHECK(::chmod(docker_.root().c_str(), 0755) == 0, "chmod");
    WorkerDir(root());
    WorkerDir(run(), 0700);
    worker_.Root = root();
    // The writer is declared after worker_, but all members exist by the time this body runs.
    worker_.Log = &log_writer_;
  }

  std::string root() const { return temp_.path() + "/work"; }
  std::string run() const { return root() + "/run-1"; }
  std::string outside_dir() const { return temp_.path() + "/outside"; }
  // A missing log reads as empty, so a test can compare with "" to show that docker was never
  // called.
  std::string DockerLog() const {
    return stdfs::exists(docker_.root() + "/docker.log") ? docker_.Read("docker.log") : "";
  }

  // The order of the members counts: worker_ is built from world_'s outside world, and log_writer_
  // from log_.
  testing::RealWorld world_;
  const vorn::testing::ScopedTempDir temp_;
  const testing::FakeDocker docker_;
  Worker worker_;
  std::string log_;
  StringWriter log_writer_{log_};
};

TEST_F(RunCleanupTest, CleanupWithDockerRefusesPathsThatBreakTheMount) {
  struct Case {
    std::string dir;
    std::string quoted;
  };
  // The NUL case needs its length spelled out: the 12 characters of "/srv/ci/run-", the NUL and
  // "b" make 14. Without it the string would end at the NUL and be an acceptable path.
  const Case cases[] = {
      {"work/run-1", R"("work/run-1")"},
      {"/srv/ci/run-a,b", R"("/srv/ci/run-a,b")"},
      {"/srv/ci/run-a:b", R"("/srv/ci/run-a:b")"},
      {"/srv/ci/run-\"b", R"("/srv/ci/run-\"b")"},
      {std::string("/srv/ci/run-\0b", 14), R"("/srv/ci/run-\x00b")"},
      {"/srv/ci/run-\rb", R"("/srv/ci/run-\rb")"},
      {"/srv/ci/run-\nb", R"("/srv/ci/run-\nb")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    const Status cleaned = cleanupWithDocker(world_.outside(), docker_.docker(), kImage, c.dir);
    EXPECT_THAT(cleaned, ErrorIs("unsupported run directory path " + c.quoted));
    EXPECT_THAT(cleaned, HasError(ErrorCode::kInvalidArgument));
  }
  // The refusal has to come before docker is started at all.
  EXPECT_EQ(DockerLog(), "");
}

TEST_F(RunCleanupTest, CleanupWithDockerEmptiesTheDirectoryThroughTheFindContainer) {
  vorn::testing::WriteFile(run() + "/a.txt", "a");
  vorn::testing::WriteFile(run() + "/sub/b.txt", "b");
  ASSERT_THAT(cleanupWithDocker(world_.outside(), docker_.docker(), kImage, run()), IsOk());
  EXPECT_TRUE(stdfs::is_directory(run()));
  EXPECT_TRUE(stdfs::is_empty(run()));
  // The whole record is compared, so an added, missing or moved option fails the test. The closing
  // "pwd" line shows that the empty directory passed to command leaves the child in the test's own
  // working directory.
  EXPECT_EQ(DockerLog(),
            Recorded({"run", "--rm", "--pull=never", "--network=none", "--user=0:0",
                      "--cap-drop=ALL", "--cap-add=DAC_OVERRIDE", "--cap-add=FOWNER",
                      "--security-opt=no-new-privileges", "--read-only", "--label",
                      runLabel(run()), "--mount",
                      "type=bind,source=" + run() + ",target=/vorn-ci-run", "--entrypoint",
                      "find", std::string(kImage), "/vorn-ci-run", "-mindepth", "1", "-delete"}) +
                "pwd " + ProcessWorkingDirectory().value_or("") + "\n");
}

TEST_F(RunCleanupTest, AFailedCleanupContainerIsRemovedOnceAndItsOutputReported) {
  vorn::testing::WriteFile(run() + "/a.txt", "a");
  // The fake fails a call whose arguments match this text. Only the find container has
  // "--entrypoint", so the listing and the removal that follow still work.
  docker_.Write("docker.fail", "--entrypoint\n");
  docker_.Write("docker.ps", "0123456789abcdef\n");
  EXPECT_THAT(cleanupWithDocker(world_.outside(), docker_.docker(), kImage, run()),
              ErrorIs("exit status 1: fake docker: failing as told (--entrypoint)"));
  EXPECT_TRUE(stdfs::exists(run() + "/a.txt"));
  // One listing of the run's label, and the removal of what it found.
  const std::string log = DockerLog();
  EXPECT_THAT(ListedLabels(log), ElementsAre(runLabel(run())));
  EXPECT_THAT(log, HasSubstr(Recorded({"rm", "-f", "0123456789abcdef"})));
}

TEST_F(RunCleanupTest, RemoveRunContainersConfirmsWithinFourPasses) {
  const std::string label = runLabel(run());
  struct Case {
    const char* name;
    std::string listed;  // docker.ps
    std::string fail;    // docker.fail
    std::string error;   // empty: success
    int passes;
  };
  // The pass counts follow from success needing an empty listing. Two listed containers take 2
  // passes, one to remove them and one to find none, while a lasting failure uses up all 4 and
  // returns the last error. "0123456789a" has 11 characters, one below the shortest accepted ID.
  const Case cases[] = {
      {"none to remove", "", "", "", 1},
      {"removed, then confirmed", "0123456789ab\nfedcba9876543210\n", "", "", 2},
      {"a removal that keeps failing", "0123456789ab\n", "rm -f", "exit status 1", 4},
      {"a listing that keeps failing", "", "ps -aq", "exit status 1", 4},
      {"an implausible ID", "0123456789a\n", "", "invalid container ID \"0123456789a\"", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fake for each case gives it a log and a listing of its own, so the counts do not add up
    // across cases.
    const testing::FakeDocker docker;
    docker.Write("docker.ps", c.listed);
    if (!c.fail.empty()) docker.Write("docker.fail", c.fail + "\n");
    const Status removed = removeRunContainers(world_.outside(), docker.docker(), label);
    if (c.error.empty()) {
      EXPECT_THAT(removed, IsOk());
    } else {
      EXPECT_THAT(removed, ErrorIs(c.error));
    }
    const std::string log = docker.Read("docker.log");
    // Searches for the complete record of a listing, so the "rm" calls are not counted.
    EXPECT_EQ(Count(log, Recorded({"ps", "-aq", "--filter", "label=" + label})), c.passes);
  }
}

TEST_F(RunCleanupTest, RemoveRunDirOpensUpDirectoriesTheWorkerOwns) {
  // A tree the worker cannot read or enter goes on the second attempt, without Docker.
  WorkerDir(run() + "/locked");
  WorkerDir(run() + "/locked/deeper");
  vorn::testing::WriteFile(run() + "/locked/deeper/file", "x");
  // With mode 0 on both levels, OpenUp has to change "locked" before it can even see "deeper",
  // which a walk that reads first could not do.
  VORN_CHECK(::chmod((run() + "/locked/deeper").c_str(), 0) == 0, "chmod");
  VORN_CHECK(::chmod((run() + "/locked").c_str(), 0) == 0, "chmod");
  // With an image set the Docker step would be open to removeRunDir, so the empty log below shows
  // that it was not needed.
  worker_.CleanupImage = kImage;
  {
    const UnprivilegedWorker unprivileged;
    EXPECT_THAT(worker_.removeRunDir(run()), IsOk());
  }
  EXPECT_FALSE(stdfs::exists(run()));
  EXPECT_EQ(DockerLog(), "");
}

TEST_F(RunCleanupTest, RemoveRunDirNeverFollowsALinkOutOfTheRun) {
  // "inner" belongs to the worker, so a walk that followed the link could turn its 0750 into 0700,
  // and the mode check below would show it.
  WorkerDir(outside_dir() + "/inner", 0750);
  VORN_CHECK(::chmod(outside_dir().c_str(), 0750) == 0, "chmod");
  vorn::testing::WriteFile(outside_dir() + "/inner/keep", "kept");
  stdfs::create_directory_symlink(outside_dir(), run() + "/out");
  // A locked directory makes the first attempt fail, so the walk runs.
  WorkerDir(run() + "/locked", 0);
  {
    const UnprivilegedWorker unprivileged;
    EXPECT_THAT(worker_.removeRunDir(run()), IsOk());
  }
  EXPECT_FALSE(stdfs::exists(run()));
  EXPECT_EQ(vorn::testing::FileMode(outside_dir()), 0750);
  EXPECT_EQ(vorn::testing::FileMode(outside_dir() + "/inner"), 0750);
  EXPECT_EQ(vorn::testing::ReadFile(outside_dir() + "/inner/keep"), "kept");
}

TEST_F(RunCleanupTest, RemoveRunDirNeedsDockerForTheFilesOfContainers) {
  const std::string left = run() + "/data/made-by-container";
  const std::string why = "remove CI run directory: remove " + left + ": permission denied";
  struct Case {
    const char* name;
    std::string image;
    bool docker_on_path;
    std::string answer;  // docker.answers
    std::string fail;    // docker.fail
    std::string error;   // empty: removed
  };
  // In the last case the answer "0" makes the container run report success while the files stay,
  // which only the removal after Docker can notice.
  const Case cases[] = {
      {"no cleanup image", "", true, "", "", why + std::string(kNoImageHint)},
      {"no docker on PATH", std::string(kImage), false, "", "", why + std::string(kNoImageHint)},
      {"the container empties it", std::string(kImage), true, "", "", ""},
      {"the container fails", std::string(kImage), true, "", "--entrypoint",
       why + "; Docker cleanup: exit status 1: fake docker: failing as told (--entrypoint)"},
      {"the container leaves the files", std::string(kImage), true, "0", "",
       "remove CI run directory after Docker cleanup: remove " + left +
           ": permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since the one that succeeds takes the whole run directory with it.
    RootOwnedDir(run() + "/data");
    const testing::FakeDocker docker;
    VORN_CHECK(::chmod(docker.root().c_str(), 0755) == 0, "chmod");
    if (!c.answer.empty()) docker.Write("docker.answers", c.answer + "\n");
    if (!c.fail.empty()) docker.Write("docker.fail", c.fail + "\n");
    worker_.CleanupImage = c.image;
    Status removed = Ok();
    {
      // Replaces the whole PATH, because the fixture's fake docker and this case's are both in
      // front on it. The case without docker counts on there being none in /usr/bin or /bin.
      const testing::ScopedEnv path("PATH", c.docker_on_path
                                                ? docker.root() + "/bin:/usr/bin:/bin"
                                                : std::string("/usr/bin:/bin"));
      const UnprivilegedWorker unprivileged;
      removed = worker_.removeRunDir(run());
    }
    if (c.error.empty()) {
      EXPECT_THAT(removed, IsOk());
      EXPECT_FALSE(stdfs::exists(run()));
      EXPECT_THAT(docker.Read("docker.log"), HasSubstr(Recorded({"--label", runLabel(run())})));
      // Later cases need run-1 back as the worker's own; left to RootOwnedDir, it would be created
      // as root's.
      WorkerDir(run(), 0700);
    } else {
      EXPECT_THAT(removed, ErrorIs(c.error));
      EXPECT_TRUE(stdfs::exists(left));
    }
  }
}

// The root entries of a sweep test, all left alone but run-a and run-b: a link named like a
// run to a directory elsewhere, a plain file named like one, a bare "run" and others.
class SweepTest : public RunCleanupTest {
 protected:
  SweepTest() {
    WorkerDir(root() + "/run-b");
    vorn::testing::WriteFile(run() + "/sub/file", "x");
    WorkerDir(outside_dir());
    vorn::testing::WriteFile(outside_dir() + "/keep", "kept");
    stdfs::create_directory_symlink(outside_dir(), root() + "/run-link");
    vorn::testing::WriteFile(root() + "/run-file", "file");
    for (const char* name : {"run", "runx", "other"}) WorkerDir(root() + "/" + name);
  }

  void ExpectOthersKept() const {
    for (const char* name : {"run-file", "run", "runx", "other"}) {
      EXPECT_TRUE(stdfs::exists(root() + "/" + name)) << name;
    }
    // The test looks at the link itself, and the next one at the file behind it: neither may be
    // gone.
    EXPECT_TRUE(stdfs::is_symlink(root() + "/run-link"));
    EXPECT_EQ(vorn::testing::ReadFile(outside_dir() + "/keep"), "kept");
  }
};

TEST_F(SweepTest, RemovesRunDirectoriesOnlyWithTheirContainers) {
  docker_.Write("docker.ps", "0123456789abcdef\n");
  worker_.sweep();
  // Entries that are passed over are not logged either, so the log stays empty although the root
  // holds several of them.
  EXPECT_EQ(log_, "");
  EXPECT_FALSE(stdfs::exists(run()));
  EXPECT_FALSE(stdfs::exists(root() + "/run-b"));
  ExpectOthersKept();
  // run-1: its container removed, then none found; run-b: none found.
  const std::string log = DockerLog();
  // The fixed order holds only when the root's entries are read by name, run-1 before run-b.
  EXPECT_THAT(ListedLabels(log), ElementsAre(runLabel(run()), runLabel(run()),
                                             runLabel(root() + "/run-b")));
  EXPECT_THAT(log, HasSubstr(Recorded({"rm", "-f", "0123456789abcdef"})));
}

TEST_F(SweepTest, WithoutDockerTheDirectoriesGoWithoutContainerPasses) {
  // Hides the fixture's fake docker, so sweep finds no docker to list containers with.
  const testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  worker_.sweep();
  EXPECT_EQ(log_, "");
  EXPECT_FALSE(stdfs::exists(run()));
  EXPECT_FALSE(stdfs::exists(root() + "/run-b"));
  ExpectOthersKept();
  EXPECT_EQ(DockerLog(), "");
}

TEST_F(SweepTest, LogsWhatItCannotRemoveAndKeepsIt) {
  // run-1's containers cannot be listed; run-b holds files of a container and no image is set.
  docker_.Write("docker.fail", "label=" + runLabel(run()) + "\n");
  // The failure set above names run-1's label alone, so the listing for run-b succeeds and the
  // sweep gets as far as its files.
  RootOwnedDir(root() + "/run-b/data");
  {
    // As root the removal of run-b would simply succeed.
    const UnprivilegedWorker unprivileged;
    worker_.sweep();
  }
  const std::string run_b = root() + "/run-b";
  // Two lines, one for each directory: a failure on run-1 does not end the sweep.
  EXPECT_EQ(log_, "CI cleanup: keeping " + run() +
                      " while its containers remain: exit status 1\n"
                      "CI cleanup: " + run_b + ": remove CI run directory: remove " + run_b +
                      "/data/made-by-container: permission denied" + std::string(kNoImageHint) +
                      "\n");
  EXPECT_TRUE(stdfs::exists(run() + "/sub/file"));
  EXPECT_TRUE(stdfs::exists(run_b + "/data/made-by-container"));
  ExpectOthersKept();
}

TEST_F(RunCleanupTest, SweepOfAMissingRootIsLogged) {
  // sweep returns nothing, so the log is where a root that cannot be read shows up.
  worker_.Root = temp_.path() + "/missing";
  worker_.sweep();
  EXPECT_EQ(log_, "CI cleanup: read " + worker_.Root + ": open " + worker_.Root +
                      ": no such file or directory\n");
}

TEST_F(RunCleanupTest, LogfWritesALineToTheLogOrStandardError) {
  worker_.logf("CI cleanup: {}: {}", "run-9", "gone");
  EXPECT_EQ(log_, "CI cleanup: run-9: gone\n");
  // Without a Log the line goes to the outside world's standard error, which is the fake's here
  // and can be read back.
  worker_.Log = nullptr;
  worker_.logf("plain");
  EXPECT_EQ(world_.fake().err.str(), "plain\n");
}

}  // namespace
}  // namespace vorn::cicd
