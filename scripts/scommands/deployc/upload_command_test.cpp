/*
 * Checks the archive PackUploadDirectory writes and the command line UploadArchiveCommand builds.
 * The packing tests create a small tree under a scoped temporary directory, pack it and read the
 * result back through the gzip and tar readers, so order, names, modes and contents are compared
 * as an unpacker would meet them. Source and temp directory are siblings: the archive does not
 * land inside the tree being packed, and a listing of the temp directory shows exactly what a call
 * left behind. The command test starts no process and compares strings only.
 */
#include "scripts/scommands/deployc/upload_command.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/archive/tar.h"
#include "platform/base/byte_stream.h"
#include "platform/compress/gzip.h"
#include "scripts/scommands/deployc/plan.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// One entry of an archive as read back.
struct Entry {
  // The tar type flag: '0' for a regular file, '5' for a directory.
  char type;
  std::string name;
  std::string data;
  // Compared as a whole with 0640 below, so a header that also carried file-type bits would not
  // match.
  std::int64_t mode;
};

// Walks the archive to its end. A broken stream trips a VORN_CHECK instead of shortening the list,
// so an empty result means an archive without entries.
std::vector<Entry> ReadArchive(const std::string& path) {
  const std::string bytes = vorn::testing::ReadFile(path);
  StringReader source(bytes);
  Expected<std::unique_ptr<compress::GzipReader>> gzip = compress::GzipReader::Create(source);
  VORN_CHECK(gzip.has_value(), "gzip reader");
  archive::TarReader tar(**gzip);
  std::vector<Entry> entries;
  while (true) {
    Expected<std::optional<archive::TarHeader>> header = tar.Next();
    VORN_CHECK(header.has_value(), header ? "" : header.error().message().c_str());
    // An empty optional is the regular end of the archive; a failed read was caught by the check
    // above.
    if (!*header) break;
    std::string data;
    StringWriter sink(data);
    std::array<char, 512> buffer;
    VORN_CHECK(Copy(tar, sink, buffer).has_value(), "entry data");
    entries.push_back(Entry{(*header)->type, (*header)->name, data, (*header)->mode});
  }
  return entries;
}

// Lists every name in `dir`, whatever it is called. directory_iterator promises no order, so
// compare the result with an empty list or sort it first.
std::vector<std::string> UploadFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    found.push_back(entry.path().filename().string());
  }
  return found;
}

class PackUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = terminal::testing::OpenDisk();
    source_ = top_.path() + "/assets";
    temp_ = top_.path() + "/tmp";
    // Only the temp directory is made here; each test creates source_ with the tree it needs.
    std::filesystem::create_directories(temp_);
  }

  std::unique_ptr<fs::FileSystem> disk_;
  vorn::testing::ScopedTempDir top_;
  std::string source_;
  std::string temp_;
};

// The names tell sorting per directory from sorting whole paths: '.' (0x2E) is below '/' (0x2F),
// so whole paths would put "css.txt" before "css/a.css", while siblings sort "css" first and its
// contents follow at once. "Z.txt" leads because 'Z' (0x5A) is below 'c' (0x63) in byte order.
TEST_F(PackUploadTest, EntriesDepthFirstInNameOrderDirectoriesFirst) {
  std::filesystem::create_directories(source_ + "/css/sub");
  std::filesystem::create_directories(source_ + "/img");
  vorn::testing::WriteFile(source_ + "/css/a.css", "a{}");
  vorn::testing::WriteFile(source_ + "/css/sub/b.css", "b{}");
  vorn::testing::WriteFile(source_ + "/Z.txt", "zed");
  vorn::testing::WriteFile(source_ + "/css.txt", "dot");
  // chmod is not subject to the umask, so the mode expected from the header is exact.
  ASSERT_EQ(::chmod((source_ + "/Z.txt").c_str(), 0640), 0);

  Expected<UploadArchive> packed = PackUploadDirectory(*disk_, temp_, source_);
  ASSERT_THAT(packed, IsOk());
  EXPECT_TRUE(packed->Path.starts_with(temp_ + "/vorn-upload-"));
  EXPECT_TRUE(packed->Path.ends_with(".tar.gz"));
  struct stat st {};
  ASSERT_EQ(::stat(packed->Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The fastest level is recorded in the gzip header's extra flags.
  EXPECT_EQ(vorn::testing::ReadFile(packed->Path)[8], '\x04');

  const std::vector<Entry> entries = ReadArchive(packed->Path);
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(std::string(1, e.type) + " " + e.name);
  EXPECT_THAT(names, ElementsAre("0 Z.txt", "5 css", "0 css/a.css", "5 css/sub", "0 css/sub/b.css",
                                 "0 css.txt", "5 img"));
  EXPECT_EQ(entries[0].data, "zed");
  EXPECT_EQ(entries[0].mode, 0640);
  EXPECT_EQ(entries[4].data, "b{}");

  packed->Remove();
  EXPECT_THAT(UploadFiles(temp_), IsEmpty());
}

// The packed directory itself gets no entry, not even ".", so an empty source still yields a
// readable archive with nothing in it.
TEST_F(PackUploadTest, AnEmptyDirectoryHasNoEntries) {
  std::filesystem::create_directories(source_);
  Expected<UploadArchive> packed = PackUploadDirectory(*disk_, temp_, source_);
  ASSERT_THAT(packed, IsOk());
  EXPECT_THAT(ReadArchive(packed->Path), IsEmpty());
  packed->Remove();
}

// The link points at a regular file beside it, so a packer that followed links would succeed; the
// error shows that the entry itself is judged. "file" sorts before "link", which gives a packer
// that writes while walking something to clean up.
TEST_F(PackUploadTest, ANonRegularEntryLeavesNothing) {
  std::filesystem::create_directories(source_ + "/a");
  vorn::testing::WriteFile(source_ + "/a/file", "x");
  std::filesystem::create_symlink("file", source_ + "/a/link");
  EXPECT_THAT(PackUploadDirectory(*disk_, temp_, source_),
              ErrorIs("upload contains non-regular file \"" + source_ + "/a/link\""));
  EXPECT_THAT(UploadFiles(temp_), IsEmpty());
  // "link" sorts before "pipe" and would be reported first, hiding the case of the pipe.
  std::filesystem::remove(source_ + "/a/link");
  ASSERT_EQ(::mkfifo((source_ + "/a/pipe").c_str(), 0600), 0);
  EXPECT_THAT(PackUploadDirectory(*disk_, temp_, source_),
              ErrorIs("upload contains non-regular file \"" + source_ + "/a/pipe\""));
  EXPECT_THAT(UploadFiles(temp_), IsEmpty());
}

// The last argument is one string for the host's shell. "$HOME" stays in double quotes so that the
// host expands it, while the rest is single-quoted; an apostrophe closes the quote, stands in
// double quotes and reopens it, so it's becomes 'it'"'"'s'.
TEST(UploadArchiveCommand, QuotesTheTargetAndStreamsTheArchive) {
  const DeployCredentials credentials{.SSHDestination = "deploy@host.example.com",
                                      .HelperImage = "reg.example.com/it's/busybox:1"};
  const PlannedCommand home = UploadArchiveCommand("/tmp/a.tar.gz", "~/deploy/x/data/it's",
                                                   credentials);
  EXPECT_EQ(home.Name, "ssh");
  EXPECT_EQ(home.StdinPath, "/tmp/a.tar.gz");
  EXPECT_EQ(home.Args.back(),
            "docker run --rm -i --network none --log-driver none --cap-drop ALL --security-opt "
            "no-new-privileges --user \"$(id -u):$(id -g)\" --volume "
            "\"$HOME\"/'deploy/x/data/it'\"'\"'s':/vorn-volume "
            "'reg.example.com/it'\"'\"'s/busybox:1' sh -c 'set -eu; links=$(find /vorn-volume "
            "-type l -print -quit); test -z \"$links\"; tar -xzf - -C /vorn-volume'");
  // An absolute target is quoted whole, without "$HOME", and credentials without a helper image
  // fall back to kDefaultHelperImage.
  const PlannedCommand absolute =
      UploadArchiveCommand("/tmp/a.tar.gz", "/srv/deploy/x/data/a", DeployCredentials{});
  EXPECT_THAT(absolute.Args.back(),
              ::testing::HasSubstr(" --volume '/srv/deploy/x/data/a':/vorn-volume '" +
                                   std::string(kDefaultHelperImage) + "' sh -c "));
}

}  // namespace
}  // namespace vorn::deployc
