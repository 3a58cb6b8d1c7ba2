#include "scripts/sservices/orchestrator/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;
using ::vorn::testing::WriteFile;
namespace stdfs = std::filesystem;

TEST(SnapshotPath, AppliesEveryMemberRule) {
  const std::pair<std::string, bool> rows[] = {
      {"herd/_model.vorn", true},
      {"tools/b.vorn", true},
      {"..a", true},
      {"environment/x.vorn", true},
      {".vorn-infra", true},
      {"herd/.vorn-infra/extra", true},
      {".vorn-infra/manifest.json", true},
      {".vorn-infra/bundle.vornenc", true},
      {".vorn-infra/schedule.json", true},
      // 1: empty or absolute.
      {"", false},
      {"/herd/a.vorn", false},
      // 2: not clean.
      {"./herd/a.vorn", false},
      {"herd//a.vorn", false},
      {"herd/./a.vorn", false},
      {"herd/../a.vorn", false},
      {"herd/", false},
      // 3: the parent.
      {".", false},
      {"..", false},
      {"../herd/a.vorn", false},
      // 4: separators and line ends.
      {"herd\\a.vorn", false},
      {std::string("herd/a\0b", 8), false},
      {"herd/a\rb", false},
      {"herd/a\nb", false},
      // 5: repository, tool and environment directories.
      {".git/config", false},
      {"herd/.git", false},
      {"herd/.vorn/x", false},
      {"herd/env/x.vorn", false},
      {"env", false},
      // 6: other files of the prepared metadata.
      {".vorn-infra/extra", false},
      {".vorn-infra/sub/manifest.json", false},
  };
  for (const auto& [name, want] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(snapshotPath(name), want);
  }
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The modes asserted below are those of a process with the usual mask.
    saved_umask_ = ::umask(022);
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_TRUE(disk.has_value());
    disk_ = std::move(*disk);
  }
  void TearDown() override { ::umask(saved_umask_); }

  // A checkout holding the three metadata files and herd/_model.vorn.
  std::string MakeCheckout(const std::string& name) {
    const std::string dir = tmp_.path() + "/" + name;
    WriteFile(dir + "/.vorn-infra/manifest.json", R"({"stage":"prod"})");
    WriteFile(dir + "/.vorn-infra/bundle.vornenc", "VORNENC1 sealed");
    WriteFile(dir + "/.vorn-infra/schedule.json", "[]");
    WriteFile(dir + "/herd/_model.vorn", "model");
    return dir;
  }

  static std::vector<std::string> MetadataPaths() {
    return {".vorn-infra/manifest.json", ".vorn-infra/bundle.vornenc", ".vorn-infra/schedule.json"};
  }

  ScopedTempDir tmp_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  mode_t saved_umask_ = 0;
};

TEST_F(SnapshotTest, ArchiveRefusesSourcesItCannotTake) {
  const std::string outside = tmp_.path() + "/outside";
  WriteFile(outside + "/f.vorn", "outside");
  struct Row {
    const char* name;
    std::function<void(const std::string& checkout)> setup;
    std::vector<std::string> extra_paths;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"a symbolic link under herd/",
       [](const std::string& c) { stdfs::create_symlink("_model.vorn", c + "/herd/link.vorn"); },
       {"herd/link.vorn"},
       "snapshot sources must be regular files"},
      {"a directory",
       [](const std::string& c) { stdfs::create_directories(c + "/herd/sub"); },
       {"herd/sub"},
       "snapshot sources must be regular files"},
      {"a FIFO",
       [](const std::string& c) { ASSERT_EQ(::mkfifo((c + "/herd/pipe").c_str(), 0600), 0); },
       {"herd/pipe"},
       "snapshot sources must be regular files"},
      {"a file reached through a link out of the checkout",
       [&](const std::string& c) { stdfs::create_directory_symlink(outside, c + "/herd/out"); },
       {"herd/out/f.vorn"},
       "\"herd/out/f.vorn\": path is outside the allowed directory"},
      {"a listed file that is gone",
       [](const std::string&) {},
       {"herd/gone.vorn"},
       "lstat herd/gone.vorn: no such file or directory"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string checkout = MakeCheckout("checkout" + std::to_string(++n));
    row.setup(checkout);
    std::vector<std::string> paths = MetadataPaths();
    paths.push_back("herd/_model.vorn");
    paths.insert(paths.end(), row.extra_paths.begin(), row.extra_paths.end());
    EXPECT_THAT(ArchiveSnapshot(*disk_, checkout, paths), ErrorIs(row.want));
  }
}

TEST_F(SnapshotTest, ArchiveNeedsThePreparedMetadataAndACheckout) {
  const std::string checkout = MakeCheckout("checkout");
  std::vector<std::string> without_schedule = {".vorn-infra/manifest.json",
                                               ".vorn-infra/bundle.vornenc", "herd/_model.vorn"};
  EXPECT_THAT(ArchiveSnapshot(*disk_, checkout, without_schedule),
              ErrorIs("snapshot is missing prepared metadata"));
  std::vector<std::string> paths = MetadataPaths();
  EXPECT_THAT(ArchiveSnapshot(*disk_, tmp_.path() + "/missing", paths),
              ErrorIs("open " + tmp_.path() + "/missing: no such file or directory"));
}

TEST_F(SnapshotTest, ArchiveTakesAtMostTheSizeLimit) {
  const std::pair<std::int64_t, const char*> rows[] = {
      {kMaxSnapshotBytes, ""},
      {kMaxSnapshotBytes + 1, "snapshot exceeds size limit"},
  };
  int n = 0;
  for (const auto& [total, want] : rows) {
    SCOPED_TRACE(total);
    const std::string checkout = MakeCheckout("checkout" + std::to_string(++n));
    std::vector<std::string> paths = MetadataPaths();
    paths.push_back("herd/_model.vorn");
    std::int64_t used = 0;
    for (const std::string& path : paths) {
      used += static_cast<std::int64_t>(stdfs::file_size(checkout + "/" + path));
    }
    // A sparse file: nothing is written, and its zeros compress to almost nothing.
    WriteFile(checkout + "/herd/big.vorn", "");
    stdfs::resize_file(checkout + "/herd/big.vorn", static_cast<std::uintmax_t>(total - used));
    paths.push_back("herd/big.vorn");
    const Expected<std::string> archive = ArchiveSnapshot(*disk_, checkout, paths);
    if (*want == '\0') {
      EXPECT_THAT(archive, IsOk());
    } else {
      EXPECT_THAT(archive, ErrorIs(want));
    }
  }
}

}  // namespace
}  // namespace vorn::orchestrator
