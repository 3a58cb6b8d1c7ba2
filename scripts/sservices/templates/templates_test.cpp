/*
 * Tests the template functions against real temporary directories, with a file system opened at
 * "/" for the disk. The fixture keeps the template and the build's temporary directory apart, so
 * after a failed build or a Close a test can demand that the latter is empty. The archive is
 * checked by GNU tar and by a Go program as well as by comparing hashes between builds. The
 * refusal tests run tables of cases, each of which arranges a fresh template and may change it
 * again from the before_open hook, in the middle of a build. The last test reads a template
 * through a handle on its parent directory and checks that links cannot lead out of it.
 */
#include "scripts/sservices/templates/templates.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/testing/oracle.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::templates {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

// The exact bytes Create must write for "acme/site", including key order, the two-space indent and
// the final newline.
constexpr std::string_view kStartingManifest =
    "{\n  \"format\": 1,\n  \"name\": \"acme/site\",\n  \"version\": \"0.1.0\",\n"
    "  \"description\": \"\",\n  \"changes\": \"\",\n  \"min_cli\": \"0.0.1\",\n"
    "  \"visibility\": \"private\"\n}\n";

class TemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
    // Not created here: some tests need the directory to be missing at first.
    template_ = dir_.path() + "/t";
  }

  // A template at `template_` whose files are `files` (name, content).
  void MakeTemplate(const std::vector<std::pair<std::string, std::string>>& files) {
    ASSERT_THAT(Create(*disk_, template_, "acme/site"), IsOk());
    for (const auto& [name, content] : files) {
      // Create makes only `files` itself, so a name such as "bin/run" needs its parent directory
      // first.
      stdfs::create_directories(stdfs::path(template_ + "/files/" + name).parent_path());
      ::vorn::testing::WriteFile(template_ + "/files/" + name, content);
    }
  }

  // Lists whatever lies in the build's temporary directory, so a test that puts its own files
  // there must remove them before expecting it to be empty.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(tmp_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Goes through the overload that takes an absolute path and reads through the whole disk; the
  // confined reader has its own test below.
  Expected<Package> BuildIt(const templateformat::Limits& limits = {},
                            const BuildHooks& hooks = {}) {
    return Build(*disk_, template_, limits, tmp_.path(), hooks);
  }

  ::vorn::testing::ScopedTempDir dir_;
  ::vorn::testing::ScopedTempDir tmp_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::string template_;
};

TEST_F(TemplatesTest, CreateMakesTheDirectoryOnceAndWritesTheStartingManifest) {
  ASSERT_THAT(Create(*disk_, template_, "acme/site"), IsOk());
  EXPECT_TRUE(stdfs::is_directory(template_ + "/files"));
  EXPECT_EQ(::vorn::testing::ReadFile(template_ + "/vorn-template.json"), kStartingManifest);
  struct stat st{};
  ASSERT_EQ(::stat((template_ + "/vorn-template.json").c_str(), &st), 0);
  // Masked to the permission bits, since st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Again, even with `files` gone: nothing changes.
  stdfs::remove(template_ + "/files");
  // The other name and the missing `files` would reveal a Create that did any work before looking
  // for the manifest: `files` would be back, or the manifest would name acme/other.
  EXPECT_THAT(Create(*disk_, template_, "acme/other"), ErrorIs("manifest already exists"));
  EXPECT_FALSE(stdfs::exists(template_ + "/files"));
  EXPECT_EQ(::vorn::testing::ReadFile(template_ + "/vorn-template.json"), kStartingManifest);
  // A link to a manifest counts as one.
  const std::string linked = dir_.path() + "/linked";
  stdfs::create_directories(linked);
  // This directory holds nothing but the link, so the refusal can only come from following it to
  // an existing target.
  stdfs::create_symlink(template_ + "/vorn-template.json", linked + "/vorn-template.json");
  EXPECT_THAT(Create(*disk_, linked, "acme/site"), ErrorIs("manifest already exists"));
  EXPECT_THAT(Create(*disk_, dir_.path() + "/u", "acme"),
              ErrorIs("template name must be namespace/name (lowercase letters, digits, "
                      "hyphens)"));
  // The name is checked before any directory is made, so the refused call leaves no trace.
  EXPECT_FALSE(stdfs::exists(dir_.path() + "/u"));
}

TEST_F(TemplatesTest, ManifestsAreReadAndReplacedWhole) {
  // Nothing has been created yet, so not even the template directory exists.
  EXPECT_THAT(ReadManifest(*disk_, template_), ErrorContains("no such file or directory"));
  ASSERT_THAT(Create(*disk_, template_, "acme/site"), IsOk());
  Expected<templateformat::Manifest> manifest = ReadManifest(*disk_, template_);
  ASSERT_THAT(manifest, IsOk());
  manifest->Version = "1.2.0";
  ASSERT_THAT(WriteManifest(*disk_, template_, *manifest), IsOk());
  std::string want(kStartingManifest);
  // "0.1.0" occurs once in the text, as min_cli is "0.0.1"; everything but the version must stay
  // byte for byte the same.
  want.replace(want.find("0.1.0"), 5, "1.2.0");
  EXPECT_EQ(::vorn::testing::ReadFile(template_ + "/vorn-template.json"), want);
  // A value that Validate refuses: the write must fail before it reaches the file, which still
  // holds version 1.2.0.
  manifest->Visibility = "public";
  EXPECT_THAT(WriteManifest(*disk_, template_, *manifest), ErrorIs("invalid template manifest"));
  EXPECT_EQ(::vorn::testing::ReadFile(template_ + "/vorn-template.json"), want);
  // Only the manifest is left: no temporary beside it.
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(template_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Covers both the successful and the refused write, as a ".manifest-" temporary left by either
  // would be listed here.
  EXPECT_THAT(names, ::testing::ElementsAre("files", "vorn-template.json"));
}

TEST_F(TemplatesTest, BuildWritesTheSameArchiveOfRegularFilesEveryTime) {
  MakeTemplate({{"a.txt", "hi\n"}, {"bin/run", "#!/bin/sh\n"}, {"docs/x.md", "# x\n"}});
  // Modes that differ from both packed ones: 0750 must come out as 0755 because an execute bit is
  // set, and 0600 as 0644.
  ASSERT_EQ(::chmod((template_ + "/files/bin/run").c_str(), 0750), 0);
  ASSERT_EQ(::chmod((template_ + "/files/a.txt").c_str(), 0600), 0);
  Expected<Package> first = BuildIt();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->Manifest.Name, "acme/site");
  EXPECT_THAT(first->SHA256, ::testing::MatchesRegex("[0-9a-f]{64}"));
  const std::vector<std::string> temps = TempFiles();
  // The Package is still alive and owns its file, so exactly one is expected.
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_THAT(temps[0], ::testing::MatchesRegex("vorn-template-[0-9a-f]+\\.tar\\.gz"));
  const std::string archive = tmp_.path() + "/" + temps[0];
  EXPECT_EQ(static_cast<std::int64_t>(stdfs::file_size(archive)), first->Size);
  // GNU tar reads three regular members with their modes and the epoch, nothing else.
  const Expected<std::vector<std::string>> listed = gosem::oracle::RunOracle(
      "/usr/bin/env", {"TZ=UTC", "tar", "--numeric-owner", "-tvzf", archive});
  ASSERT_THAT(listed, IsOk());
  // The sizes are those of the contents: "hi\n" is 3 bytes, "#!/bin/sh\n" 10 and "# x\n" 4. The
  // absence of lines for bin/ and docs/ shows that directories are not members.
  EXPECT_THAT(*listed, ::testing::ElementsAre(
                           "-rw-r--r-- 0/0               3 1970-01-01 00:00 a.txt",
                           "-rwxr-xr-x 0/0              10 1970-01-01 00:00 bin/run",
                           "-rw-r--r-- 0/0               4 1970-01-01 00:00 docs/x.md"));
  // Go's archive/tar reads the same three headers (the oracle of the tar layer's tests).
  const Expected<std::string> oracle = gosem::oracle::BuildOracle(
      std::string(VORN_SOURCE_DIR) + "/../../../platform/archive/testdata/oracle/main.go",
      std::string(VORN_BINARY_DIR) + "/tar-oracle", "tar_oracle");
  ASSERT_THAT(oracle, IsOk());
  const std::string plain = tmp_.path() + "/plain.tar";
  ASSERT_THAT(gosem::oracle::RunOracleOutput(*oracle, {"gunzip", archive, plain}), IsOk());
  const Expected<std::vector<std::string>> read = gosem::oracle::RunOracle(*oracle, {"read", plain});
  ASSERT_THAT(read, IsOk());
  // One line for each of the three members and the closing "END".
  ASSERT_EQ(read->size(), 4u);
  const char* const kNames[] = {"a.txt", "bin/run", "docs/x.md"};
  // The modes in decimal: 0644 is 6*64 + 4*8 + 4 = 420, and 0755 is 7*64 + 5*8 + 5 = 493.
  const char* const kModes[] = {"420", "493", "420"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE((*read)[i]);
    std::vector<std::string> fields;
    // Splits on tabs and keeps empty fields, so the indexes below stay aligned. With no tab left,
    // find gives npos, substr takes the whole rest, and the loop ends after storing it.
    for (std::string_view rest = (*read)[i];;) {
      const std::size_t tab = rest.find('\t');
      fields.emplace_back(rest.substr(0, tab));
      if (tab == rest.npos) break;
      rest = rest.substr(tab + 1);
    }
    // Fatal, because fields[9] is read below.
    ASSERT_GE(fields.size(), 10u);
    EXPECT_EQ(fields[0], "48");  // '0', a regular file
    EXPECT_EQ(fields[1], kNames[i]);
    EXPECT_EQ(fields[4], kModes[i]);
    EXPECT_EQ(fields[5], "0");  // uid
    EXPECT_EQ(fields[6], "0");  // gid
    EXPECT_EQ(fields[9], "0");  // the epoch
  }
  EXPECT_EQ(read->back(), "END");
  // It lies in the directory that must be empty once both packages are closed.
  std::filesystem::remove(plain);
  // The file is open at its start.
  std::string head(2, '\0');
  ASSERT_THAT(ReadFull(first->File.file(), head), IsOk());
  // The two bytes that open every gzip stream: reading them first proves that Build rewound the
  // file after its own walk.
  EXPECT_EQ(head, "\x1f\x8b");
  // A second build of the unchanged tree gives the same bytes.
  ::utimes((template_ + "/files/a.txt").c_str(), nullptr);
  Expected<Package> second = BuildIt();
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->SHA256, first->SHA256);
  EXPECT_EQ(second->Size, first->Size);
  ASSERT_THAT(first->Close(), IsOk());
  ASSERT_THAT(second->Close(), IsOk());
  EXPECT_TRUE(TempFiles().empty());
  // The compressed bound: an exact fit passes, one byte less fails.
  Expected<Package> fits = BuildIt({.ArchiveBytes = first->Size});
  EXPECT_THAT(fits, IsOk());
  // Guards the access after a non-fatal expectation. The package has to be closed here, or its
  // file would still be there for the last check.
  if (fits) {
    EXPECT_THAT(fits->Close(), IsOk());
  }
  // The archive would have the same length as before, so a single byte less is enough to run into
  // the bound.
  EXPECT_THAT(BuildIt({.ArchiveBytes = first->Size - 1}),
              ErrorIs("compressed archive exceeds limit"));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(TemplatesTest, BuildRefusesWhatCannotBePackedAndLeavesNothing) {
  const std::string files = dir_.path() + "/t/files";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    templateformat::Limits limits;
    std::string want;
    // Last, so that cases without a hook can leave it out; Build skips an empty before_open.
    BuildHooks hooks;
  };
  std::vector<Case> cases;
  // "a" sorts before "l", so a member has already been packed when the link is refused, and the
  // unfinished archive still has to be deleted.
  cases.push_back({"link under files", [&] {
                     ::vorn::testing::WriteFile(files + "/a", "1");
                     stdfs::create_symlink(files + "/a", files + "/l");
                   }, {}, "unsupported template file: " + files + "/l"});
  cases.push_back({"files a link", [&] {
                     stdfs::remove_all(files);
                     stdfs::create_directories(dir_.path() + "/real");
                     ::vorn::testing::WriteFile(dir_.path() + "/real/a", "1");
                     // The target is a proper directory with a file in it, so only the link itself
                     // can be the reason for the refusal.
                     stdfs::create_symlink(dir_.path() + "/real", files);
                   }, {}, "files must be a real directory"});
  cases.push_back({"files missing", [&] { stdfs::remove_all(files); }, {},
                   "files must be a real directory"});
  cases.push_back({"a fifo", [&] { ASSERT_EQ(::mkfifo((files + "/p").c_str(), 0644), 0); }, {},
                   "unsupported template file: " + files + "/p"});
  // The directory is entered without complaint; the message names the file because only files have
  // their path checked.
  cases.push_back({".git", [&] {
                     stdfs::create_directories(files + "/.git");
                     ::vorn::testing::WriteFile(files + "/.git/config", "x");
                   }, {}, "unsafe template path: .git/config"});
  // The refused name is the last part of a longer path, which shows that the check is not limited
  // to the top level.
  cases.push_back({"COM1", [&] { ::vorn::testing::WriteFile(files + "/sub/com1", "x"); }, {},
                   "unsafe template path: sub/com1"});
  cases.push_back({"ending in a dot", [&] { ::vorn::testing::WriteFile(files + "/a.", "x"); },
                   {}, "unsafe template path: a."});
  cases.push_back({"ending in a space", [&] { ::vorn::testing::WriteFile(files + "/a ", "x"); },
                   {}, "unsafe template path: a "});
  // Packing nothing succeeds, so this message comes from the walk over the finished archive.
  cases.push_back({"empty", [] {}, {}, "empty or oversized template archive"});
  cases.push_back({"only empty directories", [&] {
                     stdfs::create_directories(files + "/x/y");
                     // Even a .git directory is no error while it is empty, since no member path
                     // ever contains it.
                     stdfs::create_directories(files + "/.git");
                   }, {}, "empty or oversized template archive"});
  // "a" brings the count to 1, which is allowed; "b" brings it to 2, which is over the limit.
  cases.push_back({"too many files", [&] {
                     ::vorn::testing::WriteFile(files + "/a", "1");
                     ::vorn::testing::WriteFile(files + "/b", "2");
                   }, {.Files = 1}, "template exceeds file/expanded size limit"});
  // Two bytes against a limit of one.
  cases.push_back({"too many bytes", [&] { ::vorn::testing::WriteFile(files + "/a", "12"); },
                   {.ExpandedBytes = 1}, "template exceeds file/expanded size limit"});
  // The new file is written while the old one still exists, so the two cannot share an inode;
  // deleting and recreating the file might reuse the number and hide the swap. The content is the
  // same, so only the identity can give it away.
  cases.push_back({"replaced between listing and opening",
                   [&] { ::vorn::testing::WriteFile(files + "/a", "1"); }, {},
                   "template changed while packaging",
                   BuildHooks{.before_open = [](const std::string& path) {
                     ::vorn::testing::WriteFile(path + ".new", "1");
                     stdfs::rename(path + ".new", path);
                   }}});
  // The same file gets longer, so the identity check passes. The header has promised 1 byte and 2
  // arrive, which the tar writer refuses.
  cases.push_back({"grown while copied", [&] { ::vorn::testing::WriteFile(files + "/a", "1"); },
                   {}, "archive/tar: write too long",
                   BuildHooks{.before_open = [](const std::string& path) {
                     ::vorn::testing::WriteFile(path, "12");
                   }}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing, because Create would refuse a manifest left by the case
    // before. The directory "real" lies outside the template and needs its own removal.
    stdfs::remove_all(template_);
    stdfs::remove_all(dir_.path() + "/real");
    ASSERT_THAT(Create(*disk_, template_, "acme/site"), IsOk());
    c.arrange();
    EXPECT_THAT(BuildIt(c.limits, c.hooks), ErrorIs(c.want));
    EXPECT_TRUE(TempFiles().empty());
  }
}

// A source read through the handle of the directory that holds it, as template:validate
// reads one: the same archive as through the whole disk, and no file reached through a link
// that leads out of that directory.
TEST_F(TemplatesTest, ASourceIsReadOnlyThroughItsReader) {
  ::vorn::testing::ScopedTempDir outside;
  ::vorn::testing::WriteFile(outside.path() + "/secret", "outside\n");
  // The outside directory holds a valid manifest, so a reader that followed the link would succeed
  // with "evil/other" and the case would fail.
  ASSERT_THAT(Create(*disk_, outside.path(), "evil/other"), IsOk());
  // The handle is on the parent of the template, which makes `dir_` the boundary and "t" the
  // template's name within it.
  auto project = fs::OpenDirAt(*disk_, dir_.path());
  ASSERT_THAT(project, IsOk());
  // Only `dir` leads to files; `path` serves the messages and is what before_open receives. The
  // source borrows the handle, which `project` keeps open for the whole test.
  const Source source{.reader = project->get(), .dir = "t", .path = template_};
  const std::string files = template_ + "/files";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;  // empty: the build succeeds
    BuildHooks hooks;
  };
  std::vector<Case> cases;
  cases.push_back({"a plain tree", [] {}, ""});
  // The link leaves the template but not the directory of the handle, so it is followed and the
  // build succeeds.
  cases.push_back({"a link inside for the manifest", [&] {
                     stdfs::rename(template_ + "/vorn-template.json", dir_.path() + "/m.json");
                     stdfs::create_symlink("../m.json", template_ + "/vorn-template.json");
                   }, ""});
  // The expected message names the link as the reader knows it, relative to the handle, not its
  // target or its absolute path.
  cases.push_back({"the manifest a link out", [&] {
                     stdfs::remove(template_ + "/vorn-template.json");
                     stdfs::create_symlink(outside.path() + "/vorn-template.json",
                                           template_ + "/vorn-template.json");
                   }, "path \"t/vorn-template.json\" must be within the current working directory"});
  // The member was a regular file when it was listed. The reader refuses to open the link, so this
  // error comes before the identity check could report a changed template.
  cases.push_back({"a member swapped for a link out once listed", [] {},
                   "path \"t/files/a.txt\" must be within the current working directory",
                   BuildHooks{.before_open = [&](const std::string& path) {
                     stdfs::remove(path);
                     stdfs::create_symlink(outside.path() + "/secret", path);
                   }}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(template_);
    // Left by the case that moves the manifest; removing a file that does not exist is no error.
    stdfs::remove(dir_.path() + "/m.json");
    MakeTemplate({{"a.txt", "hi\n"}});
    c.arrange();
    Expected<Package> built = Build(source, *disk_, {}, tmp_.path(), c.hooks);
    // A refused build must also have deleted its temporary file. This holds only because the
    // successful cases close both of their packages.
    if (!c.want.empty()) {
      EXPECT_THAT(built, ErrorIs(c.want));
      EXPECT_TRUE(TempFiles().empty());
      continue;
    }
    ASSERT_THAT(built, IsOk());
    EXPECT_EQ(built->Manifest.Name, "acme/site");
    Expected<Package> through_disk = BuildIt();
    ASSERT_THAT(through_disk, IsOk());
    // Equal hashes show that neither the reader nor the names used to reach the files leave a mark
    // in the archive.
    EXPECT_EQ(built->SHA256, through_disk->SHA256);
    EXPECT_THAT(built->Close(), IsOk());
    EXPECT_THAT(through_disk->Close(), IsOk());
  }
}

}  // namespace
}  // namespace vorn::templates
