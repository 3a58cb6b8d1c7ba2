/*
 * Checks the copy of recorded resolutions on real files below a temporary directory, so that
 * modes, links and FIFOs are those of the operating system. The copy is first tried by itself
 * between two plain directories, then through the save and restore of one run, which both take the
 * lock file beside the cache before they copy. Time for the lock wait comes from a fake clock that
 * the tests advance by hand, which makes each retry visible and countable. The tests of the wait
 * take the same lock themselves and watch a restore block on it or give up.
 */
#include "scripts/sservices/aiworker/rerere_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::HasSubstr;
using vorn::testing::IsOk;

namespace stdfs = std::filesystem;

// The first 16 bytes of the SHA-256 of "https://forge.test/owner/name", in hexadecimal.
constexpr char kCacheKey[] = "a618425acc4d1138440c0a30eaa311e3";

// An integrate run of worker w1 on the real disk below a temporary directory, with the
// repository "project" of https://forge.test/owner/name.
class RerereCacheTest : public ::testing::Test {
 protected:
  RerereCacheTest()
      : auth_([](const Context&, const SeenRequest&) { return FakeResponse{.status = 200}; }),
        client_(auth_),
        worker_(client_, clock_) {
    // The disk is opened at "/", so the tests can hand absolute paths below the temporary
    // directory to the code under test.
    disk_ = std::move(*fs::ConfinedFileSystem::Open("/"));
    client_.WorkerID = "w1";
    worker_.Disk = disk_.get();
    worker_.Root = tmp_.path() + "/root";
    worker_.Output = &log_;
    stdfs::create_directories(worker_.Root);
    // Built last, because the run works through worker_, whose disk, root and output must be set
    // by then.
    run_ = std::make_unique<execution>(
        worker_, "codex",
        Lease{.Run = aiworker::Run{.ID = "1a2b3c4d-0000-4000-8000-000000000001",
                                   .Kind = "integrate"},
              .Token = "LEASE"});
    repository_.Alias = "project";
    repository_.Origin = "https://forge.test";
    repository_.Repository = "owner/name";
  }

  std::string Log() const { return log_.str(); }
  // Spelled out by hand instead of asking rerereCache, so a changed key or layout fails the tests
  // instead of moving the expectation along with it.
  std::string Cache() const { return worker_.Root + "/w1/.rerere/" + kCacheKey; }
  // Makes only an empty .git directory, without rr-cache: a restore has to create that itself, and
  // a save from such a checkout finds no source.
  Git Checkout(const std::string& name) const {
    Git git;
    git.Dir = tmp_.path() + "/" + name;
    stdfs::create_directories(git.Dir + "/.git");
    return git;
  }
  static void Write(const std::string& path, const std::string& text) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  // A file that cannot be opened reads as "", so comparing with a non-empty text also proves that
  // the file exists.
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Uses lstat, so a link would report its own mode and not that of its target. A failure gives 0,
  // which matches none of the expected modes.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

  // Members are destroyed in reverse order: the run goes before the worker, and the worker before
  // the disk and log it points to. The temporary directory goes last.
  vorn::testing::ScopedTempDir tmp_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  std::ostringstream log_;
  Worker worker_;
  std::unique_ptr<execution> run_;
  WorkerRepository repository_;
};

TEST_F(RerereCacheTest, OneOwnerOnlyDirectoryPerForgeRepository) {
  const Expected<std::string> cache = run_->rerereCache(repository_);
  ASSERT_TRUE(cache.has_value()) << cache.error().message();
  EXPECT_EQ(*cache, Cache());
  EXPECT_EQ(Mode(*cache), 0700u);
  // Another repository of the same forge has a cache of its own.
  WorkerRepository other = repository_;
  other.Repository = "owner/other";
  const Expected<std::string> other_cache = run_->rerereCache(other);
  ASSERT_TRUE(other_cache.has_value());
  EXPECT_NE(*other_cache, *cache);
}

TEST_F(RerereCacheTest, CopiesOnlySmallRegularFilesOfConflictDirectories) {
  const std::string source = tmp_.path() + "/source";
  const std::string target = tmp_.path() + "/target";
  Write(source + "/c1/preimage", "pre");
  Write(source + "/c1/postimage", "post");
  Write(source + "/c2/preimage", "pre 2");
  // An older file of the same name, to show that the copy replaces its content and leaves it with
  // mode 0600.
  Write(target + "/c1/postimage", "old post");
  // The limit is inclusive: 4 << 20 is 4,194,304 bytes, so a file of that size is copied and one
  // of 4,194,305 is skipped.
  std::ofstream(source + "/c1/at-limit").close();
  stdfs::resize_file(source + "/c1/at-limit", kMaxRerereFileBytes);
  std::ofstream(source + "/c1/too-large").close();
  stdfs::resize_file(source + "/c1/too-large", kMaxRerereFileBytes + 1);
  Write(tmp_.path() + "/outside", "secret");
  stdfs::create_symlink(tmp_.path() + "/outside", source + "/c1/link");
  ASSERT_EQ(::mkfifo((source + "/c1/fifo").c_str(), 0600), 0);
  Write(source + "/c1/nested/preimage", "nested");
  Write(source + "/.hidden/preimage", "hidden");
  Write(source + "/MERGE_RR", "top-level file");
  // Points at a directory that would otherwise be copied, so following the link would show up as a
  // second copy of c1.
  stdfs::create_directory_symlink(source + "/c1", source + "/linked-dir");

  ASSERT_THAT(copyRegularTree(*disk_, source, target), IsOk());
  EXPECT_EQ(Read(target + "/c1/preimage"), "pre");
  EXPECT_EQ(Read(target + "/c1/postimage"), "post");
  EXPECT_EQ(stdfs::file_size(target + "/c1/at-limit"), kMaxRerereFileBytes);
  EXPECT_EQ(Read(target + "/c2/preimage"), "pre 2");
  // Checked on c2 because the copy creates it; c1 was already there, made by Write with default
  // permissions.
  EXPECT_EQ(Mode(target + "/c2"), 0700u);
  EXPECT_EQ(Mode(target + "/c1/preimage"), 0600u);
  EXPECT_EQ(Mode(target + "/c1/postimage"), 0600u);
  for (const char* skipped : {"c1/too-large", "c1/link", "c1/fifo", "c1/nested", ".hidden",
                              "MERGE_RR", "linked-dir"}) {
    SCOPED_TRACE(skipped);
    // symlink_status does not follow links, so even a copied link with no target would count as
    // present.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target + "/" + skipped)));
  }
  // Nothing is left under a temporary name.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(target + "/c1"), stdfs::directory_iterator()),
            3);
}

TEST_F(RerereCacheTest, AMissingSourceCopiesNothingAndALinkedOneIsRefused) {
  const std::string target = tmp_.path() + "/target";
  // A missing source returns before any directory is made, hence no target afterwards.
  EXPECT_THAT(copyRegularTree(*disk_, tmp_.path() + "/missing", target), IsOk());
  EXPECT_FALSE(stdfs::exists(target));

  Write(tmp_.path() + "/elsewhere/c1/preimage", "pre");
  stdfs::create_directory_symlink(tmp_.path() + "/elsewhere", tmp_.path() + "/linked");
  // The link itself is examined, not the directory behind it, so it counts as "not a directory"
  // although its target holds a valid conflict.
  EXPECT_FALSE(copyRegularTree(*disk_, tmp_.path() + "/linked", target).has_value());
  EXPECT_FALSE(stdfs::exists(target));
}

TEST_F(RerereCacheTest, ResolutionsSavedByOneCheckoutAreRestoredIntoAnother) {
  const Git first = Checkout("first");
  Write(first.Dir + "/.git/rr-cache/c1/preimage", "pre");
  Write(first.Dir + "/.git/rr-cache/c1/postimage", "post");
  // saveRerere returns nothing, so success shows only in the cached file and the empty log.
  run_->saveRerere(Context::Background(), first, repository_);
  EXPECT_EQ(Read(Cache() + "/c1/postimage"), "post");
  EXPECT_EQ(Log(), "");

  const Git second = Checkout("second");
  ASSERT_THAT(run_->restoreRerere(Context::Background(), second, repository_), IsOk());
  EXPECT_EQ(Read(second.Dir + "/.git/rr-cache/c1/preimage"), "pre");
  EXPECT_EQ(Read(second.Dir + "/.git/rr-cache/c1/postimage"), "post");
}

TEST_F(RerereCacheTest, AFailedSaveIsOnlyLogged) {
  const Git git = Checkout("first");
  // A regular file where the directory belongs makes copyRegularTree fail, and the log is the only
  // place where that failure appears.
  Write(git.Dir + "/.git/rr-cache", "not a directory");
  run_->saveRerere(Context::Background(), git, repository_);
  EXPECT_THAT(Log(), HasSubstr("Could not keep the resolution of project for later tasks: "));
}

TEST_F(RerereCacheTest, RestoreWaitsForTheLockBesideTheCache) {
  const Git git = Checkout("first");
  // The seed checkout has no rr-cache, so this copies nothing, but it creates the cache directory
  // that the next line fills.
  run_->saveRerere(Context::Background(), Checkout("seed"), repository_);
  Write(Cache() + "/c1/preimage", "pre");
  Expected<std::unique_ptr<fs::FileLock>> held =
      disk_->TryLockFileNoLinks(fs::DiskName(Cache() + ".lock"), 0600);
  ASSERT_TRUE(held.has_value() && *held != nullptr);

  Status restored = Ok();
  std::thread restoring(
      [&] { restored = run_->restoreRerere(Context::Background(), git, repository_); });
  // Waits until the restore has failed to get the lock and sleeps on the fake clock. Advancing
  // earlier would be lost on a sleep that begins afterwards.
  EXPECT_TRUE(clock_.AwaitWaiters(1));
  clock_.Advance(std::chrono::milliseconds(100));
  // The lock is tried again and the wait starts over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Two recorded sleeps and one waiter mean that the second try failed too and the thread sleeps
  // again. The deadline in real time keeps a broken retry from looping here forever.
  while ((clock_.sleeps().size() < 2 || clock_.waiters() != 1) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(clock_.sleeps().size(), 2u);
  EXPECT_FALSE(stdfs::exists(git.Dir + "/.git/rr-cache"));
  // Released while the restore sleeps, so the next 100 ms step leads to the try that succeeds.
  held->reset();
  clock_.Advance(std::chrono::milliseconds(100));
  restoring.join();
  EXPECT_THAT(restored, IsOk());
  EXPECT_EQ(Read(git.Dir + "/.git/rr-cache/c1/preimage"), "pre");
  for (const auto sleep : clock_.sleeps()) EXPECT_EQ(sleep, std::chrono::milliseconds(100));
}

TEST_F(RerereCacheTest, AWaitForTheLockEndsWithTheContext) {
  // Creates the cache directory and its parents first, so that the lock file has a place to lie.
  ASSERT_TRUE(run_->rerereCache(repository_).has_value());
  Expected<std::unique_ptr<fs::FileLock>> held =
      disk_->TryLockFileNoLinks(fs::DiskName(Cache() + ".lock"), 0600);
  ASSERT_TRUE(held.has_value() && *held != nullptr);
  const auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancelled before the call: the lock is still tried once, then the sleep reports the ended
  // context. Nobody advances the clock here, so only the context can end the wait.
  cancel.Cancel();
  EXPECT_FALSE(run_->restoreRerere(ctx, Checkout("first"), repository_).has_value());
}

}  // namespace
}  // namespace vorn::aiworker
