/*
 * Checks the workspace functions on a real temporary directory and with real processes, and on a
 * fake disk where a sync has to fail. The fixture opens the disk at "/" and builds absolute paths
 * below its temporary directory, so the functions under test and the std::filesystem calls that
 * check them see the same files. Races and lock conflicts are staged with fork; a child reports
 * through its exit status or a file, because its test failures would not reach the parent. The
 * last test cancels a shell command and follows the orphaned grandchild to its end.
 */
#include "scripts/sservices/aiworker/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/types/id.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/outside/testing/fake_outside.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using ::testing::HasSubstr;
using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

// lstat reads the entry itself, so a link would show its own mode and not its target's. The mask
// drops the file type: a directory with st_mode 040700 gives 0700.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sorted because directory_iterator promises no order. Hidden names are listed too, so a leftover
// temporary file would show up in a comparison.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The real disk and a fresh directory on it.
class WorkspaceTest : public ::testing::Test {
 protected:
  // The umask of 022 clears none of the owner bits, so the 0700 and 0600 checks do not depend on
  // the shell that starts the tests.
  void SetUp() override {
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    ::umask(022);
  }
  std::string Path(std::string_view rel) const { return dir_.path() + "/" + std::string(rel); }
  // Truncates an existing file. The stream is a temporary that closes at the end of the statement,
  // so the content is there for the next call.
  void Write(std::string_view rel, std::string_view content) {
    std::ofstream(Path(rel), std::ios::binary) << content;
  }
  // The defaults name one fixed login, and a test changes one part to get another. Each call
  // repeats the whole lookup, as a new start of the worker would.
  Expected<Identity> Identify(std::string_view origin = "https://acct.example",
                              std::string_view account = "acc-1",
                              std::string_view device = "dev-1") {
    return WorkerIdentity(*disk_, random_, dir_.path(), origin, account, device);
  }

  // Declared first and so destroyed last, after the disk that works on it.
  ScopedTempDir dir_;
  std::unique_ptr<fs::FileSystem> disk_;
  crypto::SystemRandom random_;
};

TEST_F(WorkspaceTest, SecureDirectoryMakesOwnerOnlyDirectoriesAndRefusesLinksAndFiles) {
  Expected<std::string> made = secureDirectory(*disk_, dir_.path(), {"a", "b"});
  ASSERT_THAT(made, IsOk());
  EXPECT_EQ(*made, Path("a/b"));
  EXPECT_EQ(ModeOf(Path("a")), 0700u);
  EXPECT_EQ(ModeOf(Path("a/b")), 0700u);
  // The second call finds both names taken, which is fine as long as each is a real directory.
  EXPECT_THAT(secureDirectory(*disk_, dir_.path(), {"a", "b"}), ::testing::Optional(Path("a/b")));
  // No components: the root, absolute, and nothing made.
  EXPECT_THAT(secureDirectory(*disk_, Path("missing"), {}), ::testing::Optional(Path("missing")));
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));

  std::filesystem::create_directory(Path("real"));
  std::filesystem::create_directory_symlink(Path("real"), Path("link"));
  Write("file", "x");
  // The bad entry comes first in the path, so the error has to name it and the walk has to stop
  // before "inner".
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(secureDirectory(*disk_, dir_.path(), {name, "inner"}),
                ErrorIs("workspace contains a symlink or non-directory: " + Path(name)));
  }
  // Had the link been followed, "inner" would now be in its target.
  EXPECT_FALSE(std::filesystem::exists(Path("real/inner")));

  // The explicit length keeps the NUL in the view; from the literal alone it would end after "x",
  // an acceptable name.
  const std::string_view unsafe[] = {"", ".", "..", "x/y", "x\\y", std::string_view("x\0y", 3)};
  for (const std::string_view component : unsafe) {
    SCOPED_TRACE(component);
    EXPECT_THAT(secureDirectory(*disk_, dir_.path(), {"c", component}),
                ErrorIs("unsafe workspace component"));
  }
  // The safe component before it was made; nothing for the unsafe one.
  EXPECT_EQ(Entries(Path("c")), std::vector<std::string>{});
}

TEST_F(WorkspaceTest, IdentityIsStablePerLoginPrivateAndKeptInsideTheWorkerRoot) {
  Expected<Identity> first = Identify();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->Root, Path("vornworker"));
  EXPECT_TRUE(types::MatchesUUIDPattern(first->WorkerID)) << first->WorkerID;
  const std::string name = identityFileName("https://acct.example", "acc-1", "dev-1");
  // sha256sum of the three texts joined by NUL bytes.
  EXPECT_EQ(name, "8345a9e1b242ff7b564ef0c1f15b6effe2b393948381fb06ae32151690892d03.json");
  const std::string file = Path("vornworker/.workers/" + name);
  std::ifstream in(file);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  // Compared byte for byte, so even added whitespace or a final newline counts as a change of
  // format.
  EXPECT_EQ(content, "{\"worker_id\":\"" + first->WorkerID + "\"}");
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(Path("vornworker")), 0700u);
  EXPECT_EQ(ModeOf(Path("vornworker/.workers")), 0700u);
  // Nothing beside the identity: no temporary file left, nothing outside the root.
  EXPECT_EQ(Entries(Path("vornworker/.workers")), std::vector<std::string>{name});
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"vornworker"});

  EXPECT_THAT(Identify(), ::testing::Optional(::testing::Field(&Identity::WorkerID,
                                                               first->WorkerID)));
  // Another origin, account or device is another worker.
  std::set<std::string> ids = {first->WorkerID};
  // Each tuple changes one part of the first login. A file name that ignored this part would bring
  // back the first id and leave fewer than 4 in the set.
  for (const auto& [origin, account, device] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"https://other.example", "acc-1", "dev-1"},
           {"https://acct.example", "acc-2", "dev-1"},
           {"https://acct.example", "acc-1", "dev-2"}}) {
    Expected<Identity> other = Identify(origin, account, device);
    ASSERT_THAT(other, IsOk());
    ids.insert(other->WorkerID);
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(Entries(Path("vornworker/.workers")).size(), 4u);
}

TEST_F(WorkspaceTest, IdentityFilesThatAreNoIdentityFailOnEveryStart) {
  // Made up front, because the broken files have to be in place before the first lookup.
  ASSERT_THAT(secureDirectory(*disk_, dir_.path(), {"vornworker", ".workers"}), IsOk());
  const std::string name =
      "vornworker/.workers/" + identityFileName("https://acct.example", "acc-1", "dev-1");
  struct Case {
    std::string content;
    std::string want;
  };
  // The first four fail on their shape, from no JSON at all to a missing member. The last has the
  // right shape, so the UUID parser's own message comes through, counting the 4 characters of
  // "nope".
  const Case cases[] = {
      {"", "invalid worker identity"},
      {"[]", "invalid worker identity"},
      {"{\"worker_id\":7}", "invalid worker identity"},
      {"{\"other\":\"x\"}", "invalid worker identity"},
      {"{\"worker_id\":\"nope\"}", "invalid UUID length: 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Write(name, c.content);
    EXPECT_THAT(Identify(), ErrorIs(c.want));
    // Asked again to show that the first failure did not replace the bad file with a fresh
    // identity.
    EXPECT_THAT(Identify(), ErrorIs(c.want));
  }
  // A link is refused even when it points at a valid identity.
  Write("valid.json", "{\"worker_id\":\"6ba7b810-9dad-41d1-80b4-00c04fd430c8\"}");
  std::filesystem::remove(Path(name));
  std::filesystem::create_symlink(Path("valid.json"), Path(name));
  EXPECT_THAT(Identify(), ErrorIs("unsafe worker identity file"));
  // The link has to go before the next write, which would otherwise pass through it into
  // valid.json.
  std::filesystem::remove(Path(name));
  Write(name, "{\"worker_id\":\"6BA7B810-9DAD-41D1-80B4-00C04FD430C8\"}");
  EXPECT_THAT(Identify(), ::testing::Optional(::testing::Field(
                              &Identity::WorkerID, "6ba7b810-9dad-41d1-80b4-00c04fd430c8")));
}

TEST_F(WorkspaceTest, ProcessesCreatingTheFirstIdentityAtOnceShareOneId) {
  constexpr int kProcesses = 6;
  // The pipe is the starting signal: nothing is written to it, so a read blocks until the last
  // write end is closed.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Each child first closes the write end it inherited, since one open copy anywhere would keep
    // the reads blocked.
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      // Every child starts when the parent closes the pipe.
      static_cast<void>(::read(go[0], &byte, 1));
      Expected<Identity> identity = Identify();
      // The stream is a temporary, so its text is written out before _exit, which flushes nothing.
      // _exit also keeps the child from going on into the fixture's teardown and the remaining
      // tests.
      if (identity) std::ofstream(Path("id-" + std::to_string(i))) << identity->WorkerID;
      ::_exit(identity ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  std::set<std::string> ids;
  for (int i = 0; i < kProcesses; ++i) {
    int status = 0;
    // Once the child is reaped its file is complete and can be read.
    ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(Path("id-" + std::to_string(i)));
    ids.insert(std::string((std::istreambuf_iterator<char>(in)), {}));
  }
  // One id from six children and one directory entry: the losers took over the winner's id and
  // left no temporary file.
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(Entries(Path("vornworker/.workers")).size(), 1u);
}

TEST(WorkerIdentity, AFailedFirstWriteLeavesNoIdentityFile) {
  fs::FakeFileSystem disk("/");
  disk.AddDir("start");
  outside::testing::CountingRandom random;
  // The injected error hits the first start only; the later call on the same disk has to succeed.
  disk.FailAt(fs::FakeFileSystem::Operation::kSync, 1, Error("sync: disk full"));
  EXPECT_THAT(WorkerIdentity(disk, random, "/start", "o", "a", "d"), ErrorContains("disk full"));
  Expected<std::vector<fs::DirEntry>> left = disk.ReadDir("start/vornworker/.workers");
  ASSERT_THAT(left, IsOk());
  // Empty means that the temporary file is gone as well, not just that the identity is missing.
  EXPECT_TRUE(left->empty());
  // The next start writes it.
  Expected<Identity> identity = WorkerIdentity(disk, random, "/start", "o", "a", "d");
  ASSERT_THAT(identity, IsOk());
  EXPECT_EQ(identity->Root, "/start/vornworker");
}

TEST_F(WorkspaceTest, CheckoutDirectoryEscapesRepositoryAndBranchIntoTwoLevels) {
  const std::string id = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
  const std::string root = Path("vornworker");
  ASSERT_THAT(secureDirectory(*disk_, dir_.path(), {"vornworker"}), IsOk());
  // The slash becomes %2F, so "acme/shop" stays one level and cannot be mixed up with a repository
  // "acme" that has a branch "shop".
  EXPECT_THAT(CheckoutDirectory(*disk_, root, id, "acme/shop", "feature/x"),
              ::testing::Optional(root + "/" + id + "/acme%2Fshop/feature%2Fx"));
  EXPECT_EQ(ModeOf(root + "/" + id + "/acme%2Fshop"), 0700u);
  struct Case {
    std::string id, repository, branch, want;
  };
  // A repository "." or ".." passes CheckoutDirectory's own checks and escaping leaves dots alone,
  // so secureDirectory refuses it with its own text. A branch of that name is caught earlier.
  const Case cases[] = {
      {"not-a-uuid", "r", "b", "invalid worker ID"},
      {id, "", "b", "invalid repository or branch"},
      {id, "r", "", "invalid repository or branch"},
      {id, "r", ".", "invalid repository or branch"},
      {id, "r", "..", "invalid repository or branch"},
      {id, "a\\b", "b", "invalid repository or branch"},
      {id, "r", std::string("b\0c", 3), "invalid repository or branch"},
      {id, ".", "b", "unsafe workspace component"},
      {id, "..", "b", "unsafe workspace component"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository + " " + c.branch);
    EXPECT_THAT(CheckoutDirectory(*disk_, root, c.id, c.repository, c.branch), ErrorIs(c.want));
  }
}

TEST_F(WorkspaceTest, ScriptFileStaysInsideTheCheckout) {
  std::filesystem::create_directories(Path("checkout/scripts"));
  std::filesystem::create_directories(Path("outside"));
  Write("checkout/scripts/build.vorn", "");
  Write("outside/evil.vorn", "");
  // Two links with opposite outcomes: the one inside the checkout leads out and is refused, the
  // one that names the checkout is resolved, and the result shows the real path.
  std::filesystem::create_symlink(Path("outside/evil.vorn"), Path("checkout/escape.vorn"));
  std::filesystem::create_directory_symlink(Path("checkout"), Path("via-link"));
  EXPECT_THAT(scriptFile(*disk_, Path("via-link"), "scripts/build.vorn"),
              ::testing::Optional(Path("checkout/scripts/build.vorn")));
  // Refused by the text alone, so none of these files has to exist. "a/../../x.vorn" cleans to
  // "../x.vorn" and so climbs out.
  for (const char* script :
       {"scripts/run.sh", "/abs/x.vorn", "../x.vorn", "scripts\\build.vorn", "", "a/../../x.vorn"}) {
    SCOPED_TRACE(script);
    EXPECT_THAT(scriptFile(*disk_, Path("checkout"), script),
                ErrorIs("script must be a .vorn path inside checkout"));
  }
  EXPECT_THAT(scriptFile(*disk_, Path("checkout"), "escape.vorn"),
              ErrorIs("script escapes checkout"));
  // This path passes the text check and fails only when it is looked up, hence the other error.
  EXPECT_THAT(scriptFile(*disk_, Path("checkout"), "missing.vorn"), HasError(ErrorCode::kNotFound));
}

TEST_F(WorkspaceTest, ASecondLockFailsAtOnceUntilTheFirstIsReleased) {
  const std::string path = Path(".lock");
  Expected<std::unique_ptr<fs::FileLock>> held = lockWorker(*disk_, path);
  ASSERT_THAT(held, IsOk());
  // A lock owned by the process as a whole, like a classic fcntl record lock, would be granted
  // again here.
  EXPECT_THAT(lockWorker(*disk_, path), ErrorIs("resource temporarily unavailable"));
  // Another process meets the same refusal.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const Expected<std::unique_ptr<fs::FileLock>> other = lockWorker(*disk_, path);
    ::_exit(!other && other.error().message() == "resource temporarily unavailable" ? 0 : 1);
  }
  int status = 0;
  // The child has to finish before the release below, or it could get the lock and report a
  // failure.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  held->reset();
  EXPECT_THAT(lockWorker(*disk_, path), IsOk());
  // If a release deleted the file, two starts could each lock a different file of the same name.
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  // No link is followed to the lock.
  std::filesystem::create_symlink(path, Path("link.lock"));
  EXPECT_THAT(lockWorker(*disk_, Path("link.lock")), ErrorContains("symbolic links"));
}

TEST(KillProcess, CancellingEndsTheChildAndTheGrandchildHoldingItsPipe) {
  process::PosixProcessLauncher launcher;
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::string printed;
  // The shell puts sleep in the background, prints its pid with $! and ends.
  process::Command command =
      killProcess({.program = "sh", .args = {"-c", "sleep 600 & echo $!"}});
  EXPECT_EQ(command.grace_period, std::chrono::steady_clock::duration::zero());
  // The child exits at once; its grandchild keeps the output pipe open until the run is
  // cancelled.
  command.stdout_to = process::ToWriter{[&, cancel = cancel](std::string_view chunk) {
    // The pid may arrive in several chunks. The newline from echo marks it as complete, so stoi
    // below never sees a cut-off number.
    printed += chunk;
    if (printed.ends_with("\n")) cancel.Cancel();
    return Ok();
  }};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(launcher.Run(ctx, command), HasError(ErrorCode::kCancelled));
  // Far below the 600 seconds of the sleep, so a run that waited for the pipe to close by itself
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  const pid_t grandchild = std::stoi(printed);
  // The kill is on its way: the grandchild ends (its descriptor becomes readable), unless it
  // is gone already.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0));
  // ESRCH means that the process is gone; another errno would mean that the check could not be
  // made.
  if (pidfd < 0) {
    EXPECT_EQ(errno, ESRCH);
    return;
  }
  // poll returns 1 when the process has ended and 0 when the 30 seconds run out.
  pollfd ended{.fd = pidfd, .events = POLLIN, .revents = 0};
  EXPECT_EQ(::poll(&ended, 1, 30'000), 1) << "the grandchild still runs";
  ::close(pidfd);
}

}  // namespace
}  // namespace vorn::aiworker
