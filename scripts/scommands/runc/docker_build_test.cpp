// docker:build and docker:tag through the terminal with docker faked, and the remote build
// context archive over real files, read back with the tar reader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/archive/tar.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "scripts/scommands/runc/docker_build.h"
#include "scripts/scommands/runc/register.h"
#include "testing/expected_matchers.h"

namespace vorn::runc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

// Counts what it is given and keeps only the first bytes: an archive of gigabytes never
// reaches memory or the disk.
class CountingWriter final : public ByteWriter {
 public:
  Status Write(std::string_view chunk) override {
    total += chunk.size();
    // Cut to the room that is left, so `kept` stops at exactly 1 MiB: with 1,048,000 bytes held, a
    // chunk of 4096 adds 576. `total` still counts the whole chunk.
    if (kept.size() < 1 << 20) kept.append(chunk.substr(0, (1 << 20) - kept.size()));
    return Ok();
  }
  std::uint64_t total = 0;
  std::string kept;
};

// The whole disk, with one hook run before a file is opened: a test swaps the file there.
class HookedReader final : public fs::FileReader {
 public:
  // Keeps a reference to `disk`, which must outlive this reader.
  HookedReader(const fs::FileReader& disk, std::function<void(std::string_view)> before_open)
      : disk_(disk), before_open_(std::move(before_open)) {}
  const std::string& path() const override { return disk_.path(); }
  Expected<std::string> ReadFile(std::string_view name, std::size_t max) const override {
    return disk_.ReadFile(name, max);
  }
  Expected<fs::FileInfo> Stat(std::string_view name) const override { return disk_.Stat(name); }
  Expected<std::string> ReadFileNoLinks(std::string_view name, std::size_t max) const override {
    return disk_.ReadFileNoLinks(name, max);
  }
  Expected<fs::FileInfo> Lstat(std::string_view name) const override { return disk_.Lstat(name); }
  Expected<std::vector<fs::DirEntry>> ReadDir(std::string_view name) const override {
    return disk_.ReadDir(name);
  }
  Expected<std::string> RealPath(std::string_view name) const override {
    return disk_.RealPath(name);
  }
  Expected<std::unique_ptr<fs::DirHandle>> OpenDirHandle(std::string_view name) const override {
    return disk_.OpenDirHandle(name);
  }
  Expected<std::unique_ptr<fs::FileReader>> OpenDirReader(std::string_view name) const override {
    return disk_.OpenDirReader(name);
  }
  Expected<std::unique_ptr<fs::ReadableFile>> OpenFile(std::string_view name) const override {
    // The hook runs after the walk's Lstat and before the real open, which is the gap the
    // archive's identity check covers. The other methods forward unchanged, so the walk first sees
    // the original file.
    before_open_(name);
    return disk_.OpenFile(name);
  }

 private:
  const fs::FileReader& disk_;
  std::function<void(std::string_view)> before_open_;
};

// What the tests compare of an archive entry. The mode is not part of it, so a test of permissions
// has to read the headers itself.
struct Entry {
  char type;
  std::string name;
  std::string data;
  friend bool operator==(const Entry&, const Entry&) = default;
  // GoogleTest finds this by argument-dependent lookup and prints a mismatched entry as its type,
  // name and data instead of raw bytes.
  friend void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.type << " " << e.name << " [" << e.data << "]";
  }
};

// The entries of an archive, or the reader's first error; the archive must end properly.
Expected<std::vector<Entry>> ReadBack(std::string_view bytes) {
  StringReader source(bytes);
  archive::TarReader tar(source);
  std::vector<Entry> entries;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const std::optional<archive::TarHeader> header, tar.Next(), "");
    // The one successful way out: the reader has reached the archive's end without an error. A
    // malformed header leaves through the macro above instead.
    if (!header) return entries;
    // Sized from the header and filled with zero bytes, so an entry with too little data keeps
    // zeros at its end and fails the comparison with the expected text.
    std::string data(static_cast<std::size_t>(header->size), '\0');
    std::size_t at = 0;
    while (at < data.size()) {
      VORN_ASSIGN_OR_RETURN(const std::size_t n, tar.Read(std::span(data).subspan(at)), "");
      // Without this stop an entry that ends early would loop for ever, as `at` would no longer
      // advance.
      if (n == 0) break;
      at += n;
    }
    entries.push_back({header->type, header->name, data});
  }
}

// Runs command lines through the real terminal and commands while a fake launcher stands in for
// docker, recording each command and answering image inspections from label_.
class DockerBuildTest : public terminal::testing::TerminalFixture {
 protected:
  DockerBuildTest() {
    RegisterCommands(*terminal_, outside_);
    // The handler captures `this` and reads label_ on every call, so a test can change the
    // pretended image between two runs without installing a new handler.
    launcher_.set_handler([this](const process::Command& command) {
      if (command.args.size() > 1 && command.args[0] == "image" && command.args[1] == "inspect") {
        // A failing inspect is how docker reports that there is no such image, which lets an
        // untrusted build go ahead.
        if (!label_) return process::FakeResponse{.exit_code = 1};
        // The newline imitates the client's output, so the code under test has to cope with it
        // when it compares the label.
        return process::FakeResponse{.stdout_data = *label_ + "\n"};
      }
      // Everything else, builds and tags included, gets the default response, which the tests rely
      // on as success.
      return process::FakeResponse{};
    });
  }
  // The program and arguments of each run.
  std::vector<std::vector<std::string>> Ran() const {
    std::vector<std::vector<std::string>> out;
    for (const process::Command& c : launcher_.commands()) {
      std::vector<std::string> words = {c.program};
      words.insert(words.end(), c.args.begin(), c.args.end());
      out.push_back(words);
    }
    return out;
  }
  // `rel` is taken below the fixture's directory, since ArchiveBuildContext wants an absolute
  // path.
  Status Archive(const std::string& rel, ByteWriter& sink) {
    return ArchiveBuildContext(ctx_, *disk_, sink, dir_ + "/" + rel);
  }
  // A failed walk returns its error without reading the bytes back. Tests that inspect the archive
  // of a failed walk call Archive with a sink of their own.
  Expected<std::vector<Entry>> ArchiveEntries(const std::string& rel) {
    std::string bytes;
    StringWriter sink(bytes);
    VORN_TRY(Archive(rel, sink), "");
    return ReadBack(bytes);
  }

  // The launcher inside the world the commands were registered with. The reference is bound before
  // the constructor's body runs, which is why the handler can be set there.
  process::FakeProcessLauncher& launcher_ = outside_.launcher;
  std::optional<std::string> label_;  // the inspected image's label; none: no such image
};

TEST_F(DockerBuildTest, TheArchiveHoldsEveryDirectoryAndFileBelowTheContext) {
  WriteFile("site/b.txt", "bee");
  WriteFile("site/a/z.txt", "zed");
  WriteFile("site/a/deep/x", "");
  WriteFile("site/.env", "KEY=1");  // a dot file named env and a plain file named env pass
  WriteFile("site/a/env", "e");
  WriteFile("outside.txt", "not archived");
  // A ustar name field holds 100 bytes, and a longer name can be split into the prefix field only
  // at a slash. These 120 characters have none, so the name has to travel in an extended header.
  const std::string long_name(120, 'n');
  WriteFile("site/" + long_name, "long");
  // Set explicitly, so the expected mode does not depend on the umask of the test run.
  ASSERT_EQ(::chmod((dir_ + "/site/b.txt").c_str(), 0750), 0);
  const Expected<std::vector<Entry>> entries = ArchiveEntries("site");
  ASSERT_THAT(entries, IsOk());
  // The dot sorts before the letters, so .env comes first. All of a, including a/deep and its
  // file, precedes b.txt, which shows the depth-first order.
  EXPECT_THAT(*entries, ElementsAre(Entry{archive::kTypeReg, ".env", "KEY=1"},
                                    Entry{archive::kTypeDir, "a", ""},
                                    Entry{archive::kTypeDir, "a/deep", ""},
                                    Entry{archive::kTypeReg, "a/deep/x", ""},
                                    Entry{archive::kTypeReg, "a/env", "e"},
                                    Entry{archive::kTypeReg, "a/z.txt", "zed"},
                                    Entry{archive::kTypeReg, "b.txt", "bee"},
                                    Entry{archive::kTypeReg, long_name, "long"}));
  std::string bytes;
  StringWriter sink(bytes);
  ASSERT_THAT(Archive("site", sink), IsOk());
  StringReader source(bytes);
  archive::TarReader tar(source);
  // b.txt is the seventh entry in the order checked above, so seven steps reach it. Next is called
  // without reading any data, so the reader also has to skip the contents in between.
  for (int i = 0; i < 7; ++i) {
    const Expected<std::optional<archive::TarHeader>> header = tar.Next();
    ASSERT_THAT(header, IsOk());
    if ((*header)->name == "b.txt") {
      EXPECT_EQ((*header)->mode, 0750);
    }
  }
}

// Each row builds a fresh context with one forbidden entry, some of them several directories down,
// to show that the checks apply at every level and not just at the top.
TEST_F(DockerBuildTest, TheArchiveRefusesCredentialsMetadataAndOddFiles) {
  const std::string kCredentials = "remote build context contains credentials or repository metadata";
  const struct {
    std::string name;
    std::function<void(const std::string&)> make;  // given the context's absolute path
    std::string error;
  } cases[] = {
      {".git deep below",
       [this](const std::string&) { WriteFile("c/a/b/c/.git/HEAD", "ref"); }, kCredentials},
      {".git as a file", [this](const std::string&) { WriteFile("c/sub/.git", "gitdir: x"); },
       kCredentials},
      {".ssh", [this](const std::string&) { WriteFile("c/.ssh", "key"); }, kCredentials},
      {"a directory env", [this](const std::string&) { WriteFile("c/x/env/prod.env", "S=1"); },
       kCredentials},
      {"a symbolic link",
       [](const std::string& c) {
         std::filesystem::create_directories(c + "/sub");
         // The target exists and is a regular file, so the refusal can only come from looking at
         // the link itself and not at what it points to.
         std::filesystem::create_symlink("/etc/passwd", c + "/sub/link");
       },
       "remote build context contains non-regular file sub/link"},
      {"a link to a directory",
       [](const std::string& c) {
         std::filesystem::create_directories(c + "/real");
         // The target lies inside the context, which does not help: links are refused by kind. The
         // name sorts after "real", so the walk passes the ordinary directory first.
         std::filesystem::create_directory_symlink(c + "/real", c + "/zz");
       },
       "remote build context contains non-regular file zz"},
      {"a FIFO",
       [](const std::string& c) {
         std::filesystem::create_directories(c);
         // Opening a FIFO for reading normally blocks until a writer appears. The case returns at
         // once because the kind is checked before any open.
         ASSERT_EQ(::mkfifo((c + "/pipe").c_str(), 0600), 0);
       },
       "remote build context contains non-regular file pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's tree, whose forbidden entry could otherwise be met first and give
    // the wrong error.
    std::filesystem::remove_all(dir_ + "/c");
    c.make(dir_ + "/c");
    std::string bytes;
    StringWriter sink(bytes);
    EXPECT_THAT(Archive("c", sink), ErrorContains(c.error));
    // The archive is finished although the walk failed: what was written reads back.
    const Expected<std::vector<Entry>> entries = ReadBack(bytes);
    // Refused entries are turned away before their header is written, so closing the writer leaves
    // whole entries followed by a proper end.
    EXPECT_THAT(entries, IsOk());
  }
}

TEST_F(DockerBuildTest, TheArchiveHoldsAtMostTwoGibibytes) {
  const struct {
    // The two sizes sit on either side of the limit, 2147483648 and 2147483649 bytes. The context
    // directory is not an entry itself, so its own size stays out of the sum and the file alone
    // decides.
    std::int64_t size;
    bool fits;
  } cases[] = {{kMaxBuildContextBytes, true}, {kMaxBuildContextBytes + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::filesystem::remove_all(dir_ + "/big");
    WriteFile("big/sparse", "");
    // Extending the file leaves a hole that reads as zeros, so on a file system with sparse files
    // the test needs hardly any disk space.
    std::filesystem::resize_file(dir_ + "/big/sparse", static_cast<std::uintmax_t>(c.size));
    CountingWriter sink;
    const Status archived = Archive("big", sink);
    if (c.fits) {
      EXPECT_THAT(archived, IsOk());
      // One header block, the data, the two end blocks (and the writer's padding).
      EXPECT_GE(sink.total, static_cast<std::uint64_t>(c.size) + 3 * 512);
    } else {
      EXPECT_THAT(archived, ErrorContains("remote build context exceeds 2 GiB"));
      // The size is judged from the file's information before its header goes out, so little more
      // than the end of the archive reaches the sink.
      EXPECT_LT(sink.total, 1u << 20);
    }
  }
}

// Swaps a file between the walk's look at it and its opening, so that the same path leads to
// another file.
TEST_F(DockerBuildTest, AFileSwappedDuringTheWalkStopsTheArchive) {
  WriteFile("c/a.txt", "looked at");
  WriteFile("other", "swapped in");
  const std::string target = dir_ + "/c/a.txt";
  const HookedReader disk(*disk_, [&](std::string_view) {
    // Both files exist at the moment of the rename, so their inode numbers differ and the
    // comparison must notice. The context holds a single file, so the hook runs once; a second
    // rename would fail because its source is gone.
    ASSERT_EQ(std::rename((dir_ + "/other").c_str(), target.c_str()), 0);
  });
  std::string bytes;
  StringWriter sink(bytes);
  EXPECT_THAT(ArchiveBuildContext(ctx_, disk, sink, dir_ + "/c"),
              ErrorContains("build context changed during archive"));
  const Expected<std::vector<Entry>> entries = ReadBack(bytes);
  ASSERT_THAT(entries, IsOk());
  // The identity check comes before the header is written, so neither the old nor the new file has
  // an entry.
  EXPECT_THAT(*entries, IsEmpty());
}

// Covers the trusted build first, then untrusted builds against each state the existing tag can be
// in.
TEST_F(DockerBuildTest, LocalBuilds) {
  WriteFile("site/Dockerfile", "FROM scratch\n");
  ASSERT_THAT(Run("docker:build --image=app:1 --platform=linux/arm64 --context=site"), IsOk());
  ASSERT_EQ(launcher_.commands().size(), 1u);
  EXPECT_THAT(Ran()[0], ElementsAreArray({"docker", "buildx", "build", "--platform",
                                          "linux/arm64", "--tag", "app:1", "--load", "."}));
  // The context reaches docker as the working directory, which is why the last argument above is
  // "." and not "site".
  EXPECT_EQ(launcher_.commands()[0].dir, dir_ + "/site");
  EXPECT_TRUE(launcher_.commands()[0].env.empty());

  const Context untrusted = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
  // "<no value>" is what a Go template prints for a missing map key, so that row stands for an
  // image without the label. An absent optional makes inspect fail instead. Just the exact value 1
  // lets an existing image be replaced.
  const struct {
    std::string name;
    std::optional<std::string> label;
    std::string error;  // empty: builds
  } cases[] = {
      {"no such image", std::nullopt, ""},
      {"an image of an untrusted build", "1", ""},
      {"an image of trusted work", "<no value>",
       "untrusted docker:build cannot replace existing image \"app:dev\"; use a new tag"},
      {"an image labelled otherwise", "0",
       "untrusted docker:build cannot replace existing image \"app:dev\"; use a new tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    label_ = c.label;
    // Commands pile up across the rows, so this index marks the first one that belongs to the
    // current row.
    const std::size_t before = launcher_.commands().size();
    const Status built = terminal_->RunCommandsString(untrusted, "docker:build --image=app:dev");
    const std::vector<std::vector<std::string>> ran = Ran();
    // Guards the index below: a build that ran nothing fails here instead of reading past the end.
    ASSERT_GT(ran.size(), before);
    EXPECT_THAT(ran[before], ElementsAreArray({"docker", "image", "inspect", "--format",
                                               "{{index .Config.Labels \"vorn.untrusted\"}}", "--",
                                               "app:dev"}));
    if (!c.error.empty()) {
      EXPECT_THAT(built, ErrorContains(c.error));
      // The inspection is the sole command of a refused row; no build may follow it.
      EXPECT_EQ(ran.size(), before + 1);
      continue;
    }
    ASSERT_THAT(built, IsOk());
    // Exactly two commands, the inspection and then the build. The order matters, as a build that
    // ran first would already have taken the tag.
    ASSERT_EQ(ran.size(), before + 2);
    EXPECT_THAT(ran[before + 1], ElementsAreArray({"docker", "build", "--tag", "app:dev", "--label",
                                                   "vorn.untrusted=1", "--", "."}));
    const process::Command build = launcher_.commands().back();
    EXPECT_EQ(build.dir, dir_);
    ASSERT_EQ(build.env.size(), 1u);
    EXPECT_EQ(build.env[0].name, "DOCKER_BUILDKIT");
    EXPECT_EQ(build.env[0].value, "0");
  }
}

TEST_F(DockerBuildTest, BadInput) {
  // A plain file, for the row whose context must be a directory.
  WriteFile("afile", "x");
  // The first row is wrong in three ways: no image, an ssh target without a user and a platform of
  // one word. Expecting the message about the image pins down which check speaks first. The row
  // without --image for docker:tag gets the reference error with an empty name instead, since that
  // option is not marked required.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"docker:build --ssh=host --platform=linux", "--image is required"},
      {"docker:build --image=app --ssh=host", "--ssh must be user@host"},
      {"docker:build --image=-app", "--image \"-app\" is not a valid image reference"},
      {"docker:build --image=a//b", "--image \"a//b\" is not a valid image reference"},
      {"docker:build --image=app --platform=linux", "--platform \"linux\" must be os/arch[/variant]"},
      {"docker:build --image=app extra", "unexpected positional arguments"},
      {"docker:build --image=app --context=afile", "is not a directory"},
      {"docker:build --image=app --context=../x", "must be within the current working directory"},
      {"docker:build --image=app --context=missing", "working directory"},
      {"docker:build --image=app --ssh=u@h --docker-path=/bin/docker",
       "--docker-path must select a standard Docker executable"},
      {"docker:tag --source=app:1 --image=app:2 --docker-path=/bin/docker",
       "--docker-path must select a standard Docker executable"},
      {"docker:tag --source=app:1 --image=app:2 --ssh=host", "--ssh must be user@host"},
      {"docker:tag --source=-x --image=app:2", "--source \"-x\" is not a valid image reference"},
      {"docker:tag --source=app:1", "--image \"\" is not a valid image reference"},
      {"docker:tag --source=app:1 --image=app:2 extra", "unexpected positional arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Run(c.line), ErrorContains(c.error));
  }
  // Looked at once after all rows: the record accumulates, so a command started by any of them
  // would show here.
  EXPECT_THAT(Ran(), IsEmpty());
}

TEST_F(DockerBuildTest, PlatformsOfTwoAndThreeWordsPass) {
  // The variant is optional, so both os/arch and os/arch/variant must be accepted; the one-word
  // form is among the bad inputs above.
  for (const std::string platform : {"linux/amd64", "linux/arm/v7"}) {
    SCOPED_TRACE(platform);
    EXPECT_THAT(Run("docker:build --image=app --platform=" + platform), IsOk());
  }
}

TEST_F(DockerBuildTest, UntrustedRemoteBuildsAndTagsAreRefusedBeforeAnythingRuns) {
  const Context untrusted = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
  // The tag row names no ssh target, which shows that tagging is refused to untrusted recipes even
  // locally.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      // The context does not exist: it is never resolved.
      {"docker:build --image=app --ssh=deploy@host --context=missing",
       "remote builds require a trusted recipe"},
      {"docker:tag --source=app:1 --image=app:2", "image tagging requires a trusted recipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Goes to the terminal directly in order to pass the untrusted context.
    EXPECT_THAT(terminal_->RunCommandsString(untrusted, c.line), ErrorContains(c.error));
  }
  EXPECT_THAT(Ran(), IsEmpty());
}

TEST_F(DockerBuildTest, Tags) {
  // The rows cover the plain client, a chosen executable with a docker context, whose flag must
  // stand before the subcommand, and ssh. Over ssh the remote command is a single argument with
  // every word in single quotes, because the remote shell splits it again.
  const struct {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"docker:tag --source=app:1 --image=app:2", {"docker", "image", "tag", "app:1", "app:2"}},
      {"docker:tag --source=sha256:abc --image=reg.example/app:2 --docker-context=prod "
       "--docker-path=/usr/local/bin/docker",
       {"/usr/local/bin/docker", "--context", "prod", "image", "tag", "sha256:abc",
        "reg.example/app:2"}},
      {"docker:tag --source=app:1 --image=app:2 --ssh=deploy@host",
       {"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=20",
        "-T", "--", "deploy@host", "'docker' 'image' 'tag' 'app:1' 'app:2'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_THAT(Run(c.line), IsOk());
    // Each row adds to the same record, so the last command is the one this row ran.
    EXPECT_THAT(Ran().back(), ElementsAreArray(c.want));
  }
}

}  // namespace
}  // namespace vorn::runc
