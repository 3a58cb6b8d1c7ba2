// The journal on a disk that refuses its writes: a file system that is full and a directory
// that cannot be written. Each change fails with the file system's own error, "journal.json"
// keeps the last stored state, no temporary file survives, the journal's memory equals what
// is stored, and a restart reads that same state.

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/errno_error.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "scripts/sservices/orchestrator/journal.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator {
namespace {

using journal_testing::At;
using journal_testing::MakeRelease;
using journal_testing::ProjectBinding;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;
using ::vorn::testing::NamesWithPrefix;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;

std::unique_ptr<fs::ConfinedFileSystem> RealDisk() {
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
  VORN_CHECK(disk.has_value(), "cannot open the disk");
  return std::move(*disk);
}

// The errno an error's chain carries, or 0.
int ErrnoOf(const Error& error) {
  const ErrnoDetail* detail = error.As<ErrnoDetail>();
  return detail == nullptr ? 0 : detail->errno_value;
}

// A private mount namespace for this test process, so that a mount made here cannot outlive
// it; false when the process may not make one (not root, or in a container that forbids it).
bool PrivateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Drops the capabilities that let a privileged process write where the permission bits say
// no, for the rest of this test process (each test runs in a process of its own).
void DropPermissionOverrides() {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct data[2] = {};
  ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

// Fills the file system holding `dir` with one file, written until it is refused.
void Fill(const std::string& dir) {
  const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const int refused = errno;
  ::close(fd);
  ASSERT_EQ(refused, ENOSPC);
}

class JournalDiskFaultsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Journal> Open() {
    // Opened here, after any mount: a root opened before it would still see the disk below.
    if (disk_ == nullptr) disk_ = RealDisk();
    Expected<std::unique_ptr<Journal>> opened = Journal::Open(*disk_, dir_, ProjectBinding());
    EXPECT_TRUE(opened.has_value()) << opened.error().message();
    return opened ? std::move(*opened) : nullptr;
  }

  // One stored change, then `refuse` makes the disk refuse writes, then a change that must
  // fail with `expected_errno` and leave everything as it was, on disk and in memory.
  void ExpectRefusedChangeLeavesStateAlone(const std::function<void()>& refuse,
                                           int expected_errno) {
    std::unique_ptr<Journal> journal = Open();
    ASSERT_NE(journal, nullptr);
    ASSERT_THAT(journal->Enqueue("op1", kDeploy, MakeRelease("r1"), At(0)), IsOk());
    const State stored = journal->Snapshot();
    const std::string file = ReadFile(dir_ + "/journal.json");
    ASSERT_NO_FATAL_FAILURE(refuse());

    const Status failed = journal->Enqueue("op2", kDeploy, MakeRelease("r2"), At(1));
    ASSERT_THAT(failed, ErrorContains("journal persistence failed; restart and reconcile: "));
    EXPECT_EQ(ErrnoOf(failed.error()), expected_errno) << failed.error().message();
    EXPECT_EQ(journal->Snapshot(), stored);
    EXPECT_EQ(ReadFile(dir_ + "/journal.json"), file);
    EXPECT_EQ(NamesWithPrefix(dir_, ".journal-"), std::vector<std::string>{});
    // The fault sticks: later changes are refused before they reach the disk.
    EXPECT_THAT(journal->Claim(At(2)), ErrorContains("journal persistence failed"));
    EXPECT_EQ(journal->Snapshot(), stored);

    ASSERT_THAT(journal->Close(), IsOk());
    journal = Open();
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->Snapshot(), stored);
  }

  ScopedTempDir tmp_{"journal-faults"};
  const std::string mount_ = tmp_.path() + "/mnt";
  const std::string dir_ = mount_ + "/j";
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
};

TEST_F(JournalDiskFaultsTest, FullFileSystem) {
  ASSERT_EQ(::mkdir(mount_.c_str(), 0700), 0);
  if (!PrivateMounts() ||
      ::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  ExpectRefusedChangeLeavesStateAlone([&] { Fill(mount_); }, ENOSPC);
  EXPECT_EQ(::umount2(mount_.c_str(), MNT_DETACH), 0);
}

TEST_F(JournalDiskFaultsTest, ReadOnlyDirectory) {
  ASSERT_EQ(::mkdir(mount_.c_str(), 0700), 0);
  ExpectRefusedChangeLeavesStateAlone(
      [&] {
        if (::geteuid() == 0) DropPermissionOverrides();
        ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
      },
      EACCES);
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
}

// Where no file system can be mounted, a full disk as the fake file system gives it: the write
// of the temporary file fails.
TEST(JournalFakeDiskFaultsTest, FullDiskOnWrite) {
  fs::FakeFileSystem disk("/");
  Expected<std::unique_ptr<Journal>> opened = Journal::Open(disk, "/j", ProjectBinding());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  Journal& journal = **opened;
  ASSERT_THAT(journal.Enqueue("op1", kDeploy, MakeRelease("r1"), At(0)), IsOk());
  const State stored = journal.Snapshot();
  const std::optional<std::string> file = disk.contents("j/journal.json");
  disk.FailAt(fs::FakeFileSystem::Operation::kWrite, 1, ErrnoError("write", "j", ENOSPC));
  const Status failed = journal.Enqueue("op2", kDeploy, MakeRelease("r2"), At(1));
  ASSERT_THAT(failed, ErrorContains("no space left on device"));
  EXPECT_EQ(ErrnoOf(failed.error()), ENOSPC);
  EXPECT_EQ(journal.Snapshot(), stored);
  EXPECT_EQ(disk.contents("j/journal.json"), file);
  const Expected<std::vector<fs::DirEntry>> entries = disk.ReadDir("j");
  ASSERT_TRUE(entries.has_value());
  for (const fs::DirEntry& entry : *entries) EXPECT_FALSE(entry.name.starts_with(".journal-"));
}

}  // namespace
}  // namespace vorn::orchestrator
