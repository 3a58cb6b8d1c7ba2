/*
 * Runs whole builds in a temporary directory and inspects the files, log and record they leave.
 * The fixture gives sources a fixed modification time, so a test decides exactly which files the
 * next build sees as changed. Rewrites are detected by file identity rather than content, as a
 * rewritten file may hold the same bytes. The name tests need no build and check the derived names
 * directly.
 */
#include "scripts/gencommon/fsbuild/fsbuild.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/fs/confined_file_system.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::fsbuild {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

// Sorted because directory iteration has no fixed order. Directories are left out, so one emptied
// by a removal does not show.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) names.push_back(stdfs::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Modification time and inode of a file, to tell a rewrite from an untouched file.
std::pair<int64_t, ino_t> Identity(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Nanoseconds tell apart two writes within one second, and the inode reveals a file that was
  // replaced by a new one.
  return {st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec, st.st_ino};
}

// Sets access and modification time alike, with no fraction of a second.
void SetTime(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class FsBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    from_ = dir_.path() + "/assets";
    to_ = dir_.path() + "/internal/assetsfs";
    cache_ = dir_.path() + "/.vorn/fs";
    // Only the source is created; the target and cache directories are left for Run to make.
    stdfs::create_directories(from_);
  }
  void Source(const std::string& rel, std::string_view content) {
    vorn::testing::WriteFile(from_ + "/" + rel, content);
    // 1767323045 is 2026-01-02T03:04:05Z, the text expected in the saved record.
    SetTime(from_ + "/" + rel, 1767323045);
  }
  Status Build(std::string cache = "") {
    // Cleared first, so a check of the log sees the latest build alone.
    log_.str("");
    return fsbuild::Run(ctx_, *disk_, formatter_,
               Options{.From = from_, .To = to_, .Cache = std::move(cache), .Logs = true}, log_);
  }
  std::string Target(const std::string& rel) { return vorn::testing::ReadFile(to_ + "/" + rel); }

  vorn::testing::ScopedTempDir dir_;
  std::unique_ptr<fs::FileSystem> disk_;
  process::PosixProcessLauncher launcher_;
  gofmt::Formatter formatter_{launcher_};
  Context ctx_ = Context::Background();
  std::ostringstream log_;
  std::string from_, to_, cache_;
};

TEST_F(FsBuildTest, BuildsThePackageAndFormatsIt) {
  Source("site.css", "body{}");
  ASSERT_THAT(Build(), IsOk());
  // The 16 digits are the start of the SHA-256 of the path "site.css", not of its content, so
  // editing the file keeps the name.
  EXPECT_THAT(Names(to_), ElementsAre("main.go", "site.css", "site_asset_e38754ba4f9cd669.go"));
  EXPECT_EQ(Target("site.css"), "body{}");
  const stdfs::path testdata = stdfs::path(VORN_SOURCE_DIR) / "testdata";
  vorn::testing::ExpectGolden(testdata, "main.go.golden", Target("main.go"));
  vorn::testing::ExpectGolden(testdata, "site_asset.go.golden",
                              Target("site_asset_e38754ba4f9cd669.go"));
  EXPECT_EQ(log_.str(), "\n [generated] site.css");
  // gofmt -l prints the names of files it would reformat. Its error output is joined in, so a file
  // that does not parse also makes the listing non-empty. The gofmt program has to be on the
  // search path.
  FILE* gofmt = ::popen(("gofmt -l " + to_ + " 2>&1").c_str(), "r");
  ASSERT_NE(gofmt, nullptr);
  char buffer[256];
  std::string listed;
  while (std::fgets(buffer, sizeof buffer, gofmt) != nullptr) listed += buffer;
  EXPECT_EQ(::pclose(gofmt), 0);
  EXPECT_EQ(listed, "");
}

TEST_F(FsBuildTest, SecondBuildWithStateRewritesNothing) {
  Source("site.css", "body{}");
  Source("js/app.js", "run()");
  ASSERT_THAT(Build(cache_), IsOk());
  const std::string state = vorn::testing::ReadFile(cache_ + "/modtimes.json");
  EXPECT_EQ(state,
            "{\n  \"js/app.js\": \"2026-01-02T03:04:05Z\",\n"
            "  \"site.css\": \"2026-01-02T03:04:05Z\"\n}\n");
  std::map<std::string, std::pair<int64_t, ino_t>> before;
  // Captured before the second build, to be compared with the same names after it.
  for (const std::string& name : Names(to_)) before[name] = Identity(to_ + "/" + name);
  ASSERT_THAT(Build(cache_), IsOk());
  for (const auto& [name, identity] : before) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Identity(to_ + "/" + name), identity);
  }
  EXPECT_EQ(log_.str(), "");
  EXPECT_EQ(vorn::testing::ReadFile(cache_ + "/modtimes.json"), state);

  // One change, one removal: only those are touched.
  Source("site.css", "body{color:red}");
  // Source has just set the usual time again, and the build compares times, not content. Without
  // this extra second the edit would go unnoticed.
  SetTime(from_ + "/site.css", 1767323046);
  stdfs::remove(from_ + "/js/app.js");
  ASSERT_THAT(Build(cache_), IsOk());
  // Removals are logged first, as Run deletes before it writes.
  EXPECT_EQ(log_.str(), "\n [removed] js/app.js\n [generated] site.css");
  EXPECT_THAT(Names(to_), ElementsAre("main.go", "site.css", "site_asset_e38754ba4f9cd669.go"));
  EXPECT_EQ(Target("site.css"), "body{color:red}");
  EXPECT_THAT(Target("main.go"), Not(HasSubstr("app.js")));
}

// With no record a build cannot know that "a.txt" once existed, so its copy and wrapper stay.
TEST_F(FsBuildTest, WithoutStateEveryBuildRewritesAndNothingIsRemoved) {
  Source("a.txt", "a");
  ASSERT_THAT(Build(), IsOk());
  Source("b.txt", "b");
  stdfs::remove(from_ + "/a.txt");
  ASSERT_THAT(Build(), IsOk());
  EXPECT_EQ(log_.str(), "\n [generated] b.txt");
  const auto index = Identity(to_ + "/main.go");
  const auto copy = Identity(to_ + "/b.txt");
  ASSERT_THAT(Build(), IsOk());
  EXPECT_EQ(log_.str(), "\n [generated] b.txt");
  // Same source and same bytes, yet a new identity: each file counts as changed when there is no
  // record.
  EXPECT_NE(Identity(to_ + "/main.go"), index);
  EXPECT_NE(Identity(to_ + "/b.txt"), copy);
  EXPECT_TRUE(stdfs::exists(to_ + "/a.txt"));
  EXPECT_TRUE(stdfs::exists(to_ + "/" + NamesOf("a.txt").wrapper));
}

TEST_F(FsBuildTest, GoModIsStoredWithAnAssetSuffix) {
  Source("tpl/go.mod", "module x\n");
  // Stands for a copy stored under the plain name; the exact listing below shows that the build
  // deleted it.
  vorn::testing::WriteFile(to_ + "/tpl/go.mod", "old copy");
  ASSERT_THAT(Build(), IsOk());
  const AssetNames names = NamesOf("tpl/go.mod");
  EXPECT_EQ(names.stored, "tpl/go.mod.asset");
  EXPECT_THAT(Names(to_), ::testing::UnorderedElementsAre("main.go", names.wrapper,
                                                          "tpl/go.mod.asset"));
  EXPECT_THAT(Target(names.wrapper), HasSubstr("//go:embed tpl/go.mod.asset\n"));
  // The type is judged by the source's ".mod" and its content, not by the ".asset" of the stored
  // name.
  EXPECT_THAT(Target(names.wrapper), HasSubstr("ContentType: \"text/plain; charset=utf-8\","));
}

TEST_F(FsBuildTest, StaleIndexRebuildsEverythingAndDeletesLegacyWrappers) {
  Source("a.txt", "a");
  // The bytes are the PNG signature, so extension and content agree on the type.
  Source("b.png", "\x89PNG\r\n\x1a\n");
  ASSERT_THAT(Build(cache_), IsOk());
  // One index for each reason to be stale: the first lacks the layout marker, the second has it
  // but maps no files although two exist.
  for (const char* stale : {"package assetsfs\n", "package assetsfs\n// fsbuild: distinct path "
                                                  "assets v2\nvar FilesMap = "
                                                  "map[string]FilesMapType{}\n"}) {
    SCOPED_TRACE(stale);
    vorn::testing::WriteFile(to_ + "/main.go", stale);
    // "a.go" and "b.go" are the legacy wrapper names of "a.txt" and "b.png", which writing the new
    // wrappers deletes.
    vorn::testing::WriteFile(to_ + "/a.go", "legacy");
    vorn::testing::WriteFile(to_ + "/b.go", "legacy");
    ASSERT_THAT(Build(cache_), IsOk());
    // Neither source changed since the recorded build, so both appear here only because the stale
    // index forces them.
    EXPECT_EQ(log_.str(), "\n [generated] a.txt\n [generated] b.png");
    EXPECT_FALSE(stdfs::exists(to_ + "/a.go"));
    EXPECT_FALSE(stdfs::exists(to_ + "/b.go"));
    EXPECT_THAT(Target("main.go"), HasSubstr("\"b.png\": BAsset"));
  }
  EXPECT_THAT(Target(NamesOf("b.png").wrapper), HasSubstr("ContentType: \"image/png\","));
}

TEST_F(FsBuildTest, EmptyTreesAndDeletedTrees) {
  ASSERT_THAT(Build(cache_), IsOk());
  // Nothing changed, nothing was removed and an empty tree is never stale, so not even main.go is
  // written.
  EXPECT_THAT(Names(to_), IsEmpty());
  Source("a.txt", "a");
  ASSERT_THAT(Build(cache_), IsOk());
  stdfs::remove(from_ + "/a.txt");
  ASSERT_THAT(Build(cache_), IsOk());
  EXPECT_THAT(Names(to_), ElementsAre("main.go"));
  // Removing the last file does rewrite the index. This exact line is also what the staleness
  // check searches for, so the test fails if the formatter ever lays it out differently.
  EXPECT_THAT(Target("main.go"), HasSubstr("var FilesMap = map[string]FilesMapType{}\n"));
}

// For "x_test.js" the reserved stem first becomes "x_test_asset" and the wrapper then adds its own
// "_asset_", hence the doubled word. "linux" has no second element and "linuxx" is no known
// system, so both keep their stems.
TEST_F(FsBuildTest, DerivedNames) {
  const struct {
    const char* path;
    const char* wrapper_stem;
    const char* legacy;
  } cases[] = {
      {"site.css", "site_asset_", "site.go"},
      {"x_test.js", "x_test_asset_asset_", "x_test_asset.go"},
      {"app_linux.css", "app_linux_asset_asset_", "app_linux_asset.go"},
      {"app_amd64.css", "app_amd64_asset_asset_", "app_amd64_asset.go"},
      {"app_linux_arm64.css", "app_linux_arm64_asset_asset_", "app_linux_arm64_asset.go"},
      {"app_wasip1.css", "app_wasip1_asset_asset_", "app_wasip1_asset.go"},
      {"linux.css", "linux_asset_", "linux.go"},
      {"app_linuxx.css", "app_linuxx_asset_", "app_linuxx.go"},
      {"a/b.css", "a_b_asset_", "a_b.go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const AssetNames names = NamesOf(c.path);
    EXPECT_THAT(names.wrapper, ::testing::StartsWith(c.wrapper_stem));
    // 16 hex digits and the 3 characters of ".go" follow the stem.
    EXPECT_EQ(names.wrapper.size(), std::string(c.wrapper_stem).size() + 16 + 3);
    EXPECT_EQ(names.legacy_wrapper, c.legacy);
  }
  // One path with a slash where another has an underscore: the same stem, distinct names.
  EXPECT_NE(NamesOf("a/b.css").wrapper, NamesOf("a_b.css").wrapper);
  EXPECT_NE(NamesOf("a/b.css").identifier, NamesOf("a_b.css").identifier);
  EXPECT_EQ(NamesOf("site.css").identifier, "SiteAssete38754ba4f9cd669");
  // The trailing slash of "web/My-Assets/" is cleaned away before the last element is taken, and
  // "9x" gets a letter in front because a Go package name cannot begin with a digit.
  const struct {
    const char* target;
    const char* want;
  } packages[] = {{"internal/assetsfs", "assetsfs"}, {"", "fs"}, {".", "fs"}, {"/", "fs"},
                  {"web/My-Assets/", "myassets"}, {"out/9x", "f9x"}};
  for (const auto& p : packages) {
    SCOPED_TRACE(p.target);
    EXPECT_EQ(PackageName(p.target), p.want);
  }
}

TEST_F(FsBuildTest, Failures) {
  std::ostringstream log;
  // A blank text counts as missing, here a space and below a tab.
  EXPECT_THAT(fsbuild::Run(ctx_, *disk_, formatter_, Options{.From = " ", .To = to_}, log),
              ErrorContains("fsbuild: From is required"));
  EXPECT_THAT(fsbuild::Run(ctx_, *disk_, formatter_, Options{.From = from_, .To = "\t"}, log),
              ErrorContains("fsbuild: To is required"));
  // A link leading out of the source fails its asset; nothing of the index is written.
  vorn::testing::WriteFile(dir_.path() + "/secret.txt", "secret");
  stdfs::create_symlink(dir_.path() + "/secret.txt", from_ + "/leak.txt");
  // The scan succeeds, as it lists the link as an entry. The failure comes when the content is
  // read through the handle confined to the source, before anything is written for that asset.
  const Status leaked = Build(cache_);
  EXPECT_THAT(leaked, ErrorContains("fsbuild: leak.txt: "));
  EXPECT_THAT(leaked, ErrorContains("path is outside the allowed directory"));
  EXPECT_FALSE(stdfs::exists(to_ + "/main.go"));
  EXPECT_FALSE(stdfs::exists(cache_ + "/modtimes.json"));
  EXPECT_FALSE(stdfs::exists(to_ + "/leak.txt"));
  stdfs::remove(from_ + "/leak.txt");
  stdfs::remove_all(from_);
  // Reported by the opening of the source, which precedes the scan and its own stat message.
  EXPECT_THAT(Build(), ErrorContains("open " + from_ + ": no such file or directory"));
}

TEST_F(FsBuildTest, TheCacheRecordStaysInItsDirectory) {
  vorn::testing::WriteFile(from_ + "/a.txt", "a");
  vorn::testing::WriteFile(dir_.path() + "/outside.json", "{}");
  stdfs::create_directories(cache_);
  // The record's own file name is a link out of the cache directory.
  stdfs::create_symlink(dir_.path() + "/outside.json", cache_ + "/modtimes.json");
  // The path is refused while the record is located, before any asset is written.
  EXPECT_THAT(Build(cache_), ErrorContains("path is outside the allowed directory"));
  EXPECT_EQ(vorn::testing::ReadFile(dir_.path() + "/outside.json"), "{}");
  // The link itself must survive too, neither followed nor replaced by a regular file.
  EXPECT_TRUE(stdfs::is_symlink(cache_ + "/modtimes.json"));
}

}  // namespace
}  // namespace vorn::fsbuild
