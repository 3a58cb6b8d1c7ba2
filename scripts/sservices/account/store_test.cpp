/*
 * Tests the credential store from two sides. StoreOnDisk works on a real temporary directory,
 * where modes, links, special files and lock exclusion between threads and processes can be
 * observed. StoreFaults and StoreLock use a fake file system and clock, which make a chosen rename
 * or remove fail and let the lock's waits pass without real time. The remaining tests cover the
 * key, hash and token helpers. On this platform the protected store always fails, so successful
 * saves end with Storage set to "file".
 */
#include "scripts/sservices/account/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::account {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;
namespace stdfs = std::filesystem;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the
// file-type bits, which lets the result be compared directly with 0600 or 0700.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A missing file reads as an empty string, so comparing with the expected text also proves that
// the file exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next line runs. Existing content is replaced.
void Put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool HasTemporaries(const std::string& dir) {
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".credentials-")) return true;
  }
  return false;
}

// Storage is left empty so that save has to choose it; tests that need a fixed choice set it
// themselves.
State SampleState() {
  return State{.AccountID = "acct-1",
               .DeviceID = "dev-1",
               .Mode = "user",
               .SessionExpiresAt = 1'700'003'600,
               .LastSeen = 1'700'000'000,
               .Storage = ""};
}

const std::string kSeed = crypto::Base64Encode(std::string(32, '\x07'), crypto::Base64Form::kRawUrl);

class StoreOnDisk : public ::testing::Test {
 protected:
  StoreOnDisk()
      : disk_(std::move(*fs::ConfinedFileSystem::Open("/"))),
        dir_(temp_.path() + "/config/vorncli/account/origin"),
        store_(*disk_, clock_, dir_) {}

  // lock, then the operation, as every caller does.
  template <class F>
  auto Locked(F&& f) {
    // The lock lives until the function returns, after f has produced its result, so the whole
    // operation runs under it.
    auto held = store_.lock(Context::Background());
    EXPECT_THAT(held, IsOk());
    return f();
  }

  // The order of these members matters: dir_ is built from temp_, and store_ refers to *disk_ and
  // clock_. Destruction runs the other way, so the directory is removed after everything that uses
  // it has gone.
  vorn::testing::ScopedTempDir temp_{"account-store"};
  std::unique_ptr<fs::FileSystem> disk_;
  clock::SystemClock clock_;
  std::string dir_;
  Store store_;
};

TEST_F(StoreOnDisk, SavesOwnerOnlyFilesWithTheExactStateBytesAndReadsThemBack) {
  State state = SampleState();
  ASSERT_THAT(Locked([&] { return store_.save(state, kSeed, "token-abc"); }), IsOk());
  EXPECT_EQ(state.Storage, "file") << "no protected store here: the secrets go to a file";
  EXPECT_EQ(ModeOf(dir_), 0700u);
  EXPECT_EQ(ModeOf(dir_ + "/state.json"), 0600u);
  EXPECT_EQ(ModeOf(dir_ + "/secrets.json"), 0600u);
  EXPECT_EQ(ModeOf(dir_ + "/lock"), 0600u);
  // Compares raw bytes, not parsed values, which fixes the key order, the absence of spaces and
  // the stored "file" as part of the format.
  EXPECT_EQ(Slurp(dir_ + "/state.json"),
            R"({"account_id":"acct-1","device_id":"dev-1","mode":"user",)"
            R"("session_expires_at":1700003600,"last_seen":1700000000,"storage":"file"})");
  EXPECT_EQ(Slurp(dir_ + "/secrets.json"),
            R"({"private_key":")" + kSeed + R"(","session_token":"token-abc"})");
  EXPECT_FALSE(HasTemporaries(dir_));

  Expected<Login> login = Locked([&] { return store_.read(); });
  ASSERT_THAT(login, IsOk());
  // save wrote the chosen Storage back into `state`, so the whole structures compare equal, "file"
  // included.
  EXPECT_EQ(login->state, state);
  EXPECT_EQ(login->private_key, kSeed);
  EXPECT_EQ(login->session_token, "token-abc");
  EXPECT_EQ(login->String(), "[account secrets]");
  EXPECT_EQ((secrets{.PrivateKey = kSeed, .SessionToken = "t"}).String(), "[account secrets]");
}

TEST_F(StoreOnDisk, SystemStorageFailsWithoutFallingBackAndClearRemovesTheLogin) {
  State state = SampleState();
  state.Storage = "system";
  EXPECT_THAT(Locked([&] { return store_.save(state, kSeed, "t"); }),
              ErrorIs("system credential store unavailable: no protected credential store on "
                      "this platform"));
  // An explicit "system" fails before either file is written, so neither a state nor plain-text
  // secrets may appear.
  EXPECT_FALSE(stdfs::exists(dir_ + "/state.json"));
  EXPECT_FALSE(stdfs::exists(dir_ + "/secrets.json"));

  EXPECT_THAT(Locked([&] { return store_.clear(""); }), IsOk()) << "an empty store";
  state.Storage = "";
  ASSERT_THAT(Locked([&] { return store_.save(state, kSeed, "t"); }), IsOk());
  // Any bytes will do here, since clear removes this file by name and does not look at its
  // content.
  Put(dir_ + "/credentials.dpapi", "left by another platform");
  EXPECT_THAT(Locked([&] { return store_.clear("file"); }), IsOk());
  EXPECT_FALSE(stdfs::exists(dir_ + "/state.json"));
  EXPECT_FALSE(stdfs::exists(dir_ + "/secrets.json"));
  EXPECT_TRUE(stdfs::exists(dir_ + "/credentials.dpapi")) << "\"file\" leaves the protected copy";
  EXPECT_THAT(Locked([&] { return store_.clear(""); }), IsOk());
  EXPECT_FALSE(stdfs::exists(dir_ + "/credentials.dpapi"));
  // clear leaves the lock file alone: the caller is holding it at that moment, and later callers
  // must meet on the same file.
  EXPECT_TRUE(stdfs::exists(dir_ + "/lock"));
  EXPECT_THAT(Locked([&] { return store_.read(); }),
              HasError(ErrorCode::kNotFound));
}

TEST_F(StoreOnDisk, CredentialFilesAreBoundedRegularFiles) {
  // Called for its side effect of creating the directory. The lock itself is released at the end
  // of the statement, and the reads below run without it.
  ASSERT_THAT(store_.lock(Context::Background()), IsOk());
  const std::string state =
      R"({"account_id":"a","mode":"user","storage":"file"})";
  const std::string secrets_json = R"({"private_key":"k","session_token":"t"})";
  Put(dir_ + "/secrets.json", secrets_json);

  // Padded with trailing spaces, which JSON ignores, so the size is the only thing that changes
  // between this case and the 65537-byte one.
  Put(dir_ + "/state.json", state + std::string(65536 - state.size(), ' '));
  Expected<Login> read = store_.read();
  ASSERT_THAT(read, IsOk()) << "exactly 65536 bytes are read";
  EXPECT_EQ(read->state.AccountID, "a");

  Put(dir_ + "/state.json", state + std::string(65537 - state.size(), ' '));
  EXPECT_THAT(store_.read(), ErrorIs("invalid credential file"));

  stdfs::remove(dir_ + "/state.json");
  // The target holds a valid state, so being a link is the only reason left for the refusal.
  Put(temp_.path() + "/elsewhere.json", state);
  stdfs::create_symlink(temp_.path() + "/elsewhere.json", dir_ + "/state.json");
  EXPECT_THAT(store_.read(), ErrorIs("invalid credential file"));

  stdfs::remove(dir_ + "/state.json");
  Put(dir_ + "/state.json", R"({"storage":"cloud"})");
  EXPECT_THAT(store_.read(), ErrorIs("invalid credential store"));
  Put(dir_ + "/state.json", state);
  stdfs::remove(dir_ + "/secrets.json");
  // With a valid state.json in place, read gets as far as the secrets and meets a directory there,
  // which shows that the second file is checked as strictly as the first.
  stdfs::create_directory(dir_ + "/secrets.json");
  EXPECT_THAT(store_.read(), ErrorIs("invalid credential file"));
}

TEST_F(StoreOnDisk, RefusesALockThatIsNoFileAndAStoreDirectoryThatIsALink) {
  stdfs::create_directories(dir_ + "/lock");
  EXPECT_THAT(store_.lock(Context::Background()), ErrorIs("invalid credential lock file"));
  stdfs::remove(dir_ + "/lock");
  // Opening a FIFO can block until another process opens the other end. The store inspects the
  // type first, so this returns an error and does not hang.
  ASSERT_EQ(::mkfifo((dir_ + "/lock").c_str(), 0600), 0);
  EXPECT_THAT(store_.lock(Context::Background()), ErrorIs("invalid credential lock file"));
  stdfs::remove(dir_ + "/lock");
  Put(temp_.path() + "/target", "");
  // The link leads to an ordinary file that could be locked, so only the link itself can cause the
  // error.
  stdfs::create_symlink(temp_.path() + "/target", dir_ + "/lock");
  EXPECT_THAT(store_.lock(Context::Background()), ErrorIs("invalid credential lock file"));

  const std::string real = temp_.path() + "/real";
  stdfs::create_directories(real);
  const std::string linked = temp_.path() + "/linked";
  stdfs::create_directory_symlink(real, linked);
  Store through_link(*disk_, clock_, linked);
  EXPECT_THAT(through_link.lock(Context::Background()),
              ErrorIs("credential directory must not be a symlink"));
  State state = SampleState();
  EXPECT_THAT(through_link.save(state, kSeed, "t"),
              ErrorIs("credential directory must not be a symlink"));
  // Neither call may have created anything through the link, not even the lock file.
  EXPECT_TRUE(stdfs::is_empty(real));

  // A directory that exists with group or other bits is made owner-only.
  const std::string open_dir = temp_.path() + "/open";
  stdfs::create_directories(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  Store open_store(*disk_, clock_, open_dir);
  ASSERT_THAT(open_store.lock(Context::Background()), IsOk());
  EXPECT_EQ(ModeOf(open_dir), 0700u);
}

TEST(ParseKey, ExpandsAThirtyTwoByteSeedOnly) {
  const std::string seed(32, '\x07');
  Expected<std::string> key =
      parseKey(crypto::Base64Encode(seed, crypto::Base64Form::kRawUrl));
  ASSERT_THAT(key, IsOk());
  Expected<crypto::Ed25519KeyPair> pair = crypto::Ed25519FromSeed(seed);
  ASSERT_THAT(pair, IsOk());
  EXPECT_EQ(*key, pair->private_key);
  // Seeds one byte too short and one too long, then the right seed in the standard alphabet. For
  // bytes of 0x07 that encoding has no '+' or '/', so it differs from the accepted text only by
  // its trailing '='.
  for (const std::string& bad :
       {crypto::Base64Encode(std::string(31, 'a'), crypto::Base64Form::kRawUrl),
        crypto::Base64Encode(std::string(33, 'a'), crypto::Base64Form::kRawUrl),
        crypto::Base64Encode(seed, crypto::Base64Form::kStd), std::string("")}) {
    EXPECT_THAT(parseKey(bad), ErrorIs("invalid device key")) << bad;
  }
}

TEST(HashAndRandomToken, AreUnpaddedBase64UrlOfThirtyTwoBytes) {
  // SHA-256 of the text, computed apart from the code under test.
  EXPECT_EQ(hash("https://accounts.vorn.invalid"), "9K6UHEISRmDXZcqP4GZiFtpqsmFkzlbJFcnqPSV1L6Y");
  crypto::SystemRandom random;
  const std::string a = randomToken(random);
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, randomToken(random));
  EXPECT_THAT(crypto::Base64Decode(a, crypto::Base64Form::kRawUrl), IsOk());
}

// The write and remove steps failing on the fake file system.
class StoreFaults : public ::testing::Test {
 protected:
  StoreFaults() : store_(disk_, clock_, "/home/u/.config/vorncli/account/h") {}

  // Rooted at "/", so the direct calls in these tests name files without a leading slash while the
  // store is given an absolute path.
  fs::FakeFileSystem disk_{"/"};
  clock::FakeClock clock_;
  Store store_;
};

TEST_F(StoreFaults, AFailedRenameKeepsTheOldFileAndLeavesNoTemporary) {
  State state = SampleState();
  ASSERT_THAT(store_.save(state, kSeed, "t"), IsOk());
  const std::string before = *disk_.ReadFile("home/u/.config/vorncli/account/h/state.json");
  // Makes the second state differ from the first, so a state.json that was replaced despite the
  // failure would be noticed.
  state.AccountID = "acct-2";
  // The second rename from now is state.json's (secrets.json goes first).
  disk_.FailAt(fs::FakeFileSystem::Operation::kRename, 2, Error("rename: input/output error"));
  EXPECT_THAT(store_.save(state, kSeed, "t"), ErrorIs("rename: input/output error"));
  // The secrets had already been replaced when the state's rename failed; what is promised is that
  // each single file is either old or new.
  EXPECT_EQ(*disk_.ReadFile("home/u/.config/vorncli/account/h/state.json"), before);
  Expected<std::vector<fs::DirEntry>> entries = disk_.ReadDir("home/u/.config/vorncli/account/h");
  ASSERT_THAT(entries, IsOk());
  for (const fs::DirEntry& entry : *entries) {
    EXPECT_THAT(entry.name, Not(HasSubstr(".credentials-")));
  }
}

TEST_F(StoreFaults, ClearJoinsEveryFailedRemoveInOrder) {
  State state = SampleState();
  ASSERT_THAT(store_.save(state, kSeed, "t"), IsOk());
  // The protected copy is absent: the two removes are state.json's and secrets.json's.
  disk_.FailAt(fs::FakeFileSystem::Operation::kRemove, 1, Error("remove state.json: busy"));
  // Both removes are set to fail, so seeing the second message proves that clear went on after the
  // first.
  disk_.FailAt(fs::FakeFileSystem::Operation::kRemove, 2, Error("remove secrets.json: busy"));
  EXPECT_THAT(store_.clear(""), ErrorIs("remove state.json: busy\nremove secrets.json: busy"));
}

TEST(StoreLock, AWaiterGivesUpWithItsContextInHundredMillisecondSteps) {
  fs::FakeFileSystem disk("/");
  clock::FakeClock clock;
  clock.set_advance_on_sleep(true);
  // Two Store objects that share only the disk, so what keeps them apart is the lock file and not
  // anything inside a Store.
  Store first(disk, clock, "/s");
  Store second(disk, clock, "/s");
  Expected<std::unique_ptr<fs::FileLock>> held = first.lock(Context::Background());
  ASSERT_THAT(held, IsOk());
  // 450 ms is not a multiple of the 100 ms step: four full waits end at 400 ms and the fifth meets
  // the deadline. The check below asks for at least four, leaving open whether the cut-off wait is
  // recorded.
  auto [ctx, cancel] = Context::Background().WithTimeout(clock, std::chrono::milliseconds(450));
  EXPECT_THAT(second.lock(ctx), HasError(ErrorCode::kDeadlineExceeded));
  const std::vector<clock::Clock::Duration> sleeps = clock.sleeps();
  ASSERT_GE(sleeps.size(), 4u);
  EXPECT_EQ(sleeps[0], std::chrono::milliseconds(100));

  auto [cancelled, canceller] = Context::Background().WithCancel();
  canceller.Cancel();
  // The lock is still held, so the attempt reaches the wait, and it is the wait that reports the
  // cancellation.
  EXPECT_THAT(second.lock(cancelled), HasError(ErrorCode::kCancelled));
  held->reset();
  EXPECT_THAT(second.lock(Context::Background()), IsOk()) << "free once the holder lets go";
}

TEST_F(StoreOnDisk, TwoHoldersInOneProcessExcludeEachOther) {
  Expected<std::unique_ptr<fs::FileLock>> held = store_.lock(Context::Background());
  ASSERT_THAT(held, IsOk());
  Store other(*disk_, clock_, dir_);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    Expected<std::unique_ptr<fs::FileLock>> mine = other.lock(Context::Background());
    EXPECT_THAT(mine, IsOk());
    got = true;
  });
  // Long enough for about three retries, so a lock that failed to exclude would have been taken by
  // now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(got.load());
  // Must come before join: the waiter's context never ends, so joining while the lock is held
  // would wait forever.
  held->reset();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST_F(StoreOnDisk, AWaiterProceedsSoonAfterAnotherProcessReleases) {
  ASSERT_THAT(store_.lock(Context::Background()), IsOk());  // makes the directory and lock
  if (std::system("command -v flock >/dev/null 2>&1") != 0) GTEST_SKIP() << "no flock(1)";
  const std::string lock = dir_ + "/lock";
  const std::string held = temp_.path() + "/held";
  std::promise<std::chrono::steady_clock::time_point> released;
  std::thread holder([&] {
    // The marker file is touched by the command that flock runs, so it appears only once the other
    // process really has the lock. The loop below waits for it before asking.
    const std::string command =
        "flock " + lock + " sh -c 'touch " + held + "; sleep 0.7'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    released.set_value(std::chrono::steady_clock::now());
  });
  while (!stdfs::exists(held)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto asked = std::chrono::steady_clock::now();
  Expected<std::unique_ptr<fs::FileLock>> mine = store_.lock(Context::Background());
  const auto got = std::chrono::steady_clock::now();
  ASSERT_THAT(mine, IsOk());
  holder.join();
  const auto freed = released.get_future().get();
  EXPECT_GT(got - asked, std::chrono::milliseconds(300)) << "it waited for the holder";
  // A waiter notices the release at its next attempt, up to 100 ms later; the other 100 ms are
  // slack. `freed` is read after the shell has exited, so it is slightly later than the release
  // itself.
  EXPECT_LT(got - freed, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace vorn::account
