/*
 * Runs the Markdown conversion command end to end and compares its exact output, error texts and
 * heap use. Most tests go through a fixture that registers the command on a test terminal with
 * in-memory streams, a fixed clock and a video lookup that finds nothing, so the same Markdown
 * gives the same bytes each time. Tests that need a special stream, one that never ends or one
 * that has already failed, build the command directly and call Run. The layout test takes its
 * expected text from a second route, parsing and indenting the compact document whole, to check
 * the block-by-block writer.
 */
#include "app/command/blockcontentmarkdown/block_content_from_markdown.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <istream>
#include <iterator>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command/blockcontentmarkdown/register.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/types/markdown_content.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"
#include "testing/heap_counter.h"

namespace vorn::blockcontentmarkdown {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

constexpr std::string_view kHeaderDocument = R"({
  "blocks": [
    {
      "data": {
        "level": 2,
        "text": "T \u0026amp; \u003cb\u003eu\u003c/b\u003e"
      },
      "type": "header"
    },
    {
      "data": {},
      "type": "delimiter"
    }
  ],
  "time": 1700000000000,
  "version": "2.31.6"
}
)";

// The registered command keeps using in_ and out_, so a test that converts more than once has to
// reset them between runs.
class FromMarkdownTest : public terminal::testing::TerminalFixture {
 protected:
  FromMarkdownTest() {
    RegisterCommands(*terminal_, in_, out_, clock_, [](std::string_view) {
      return std::optional<types::VideoEmbed>();
    });
  }

  Status Convert(std::vector<std::string> options) {
    options.insert(options.begin(), "block-content:from-markdown");
    return RunWords(options);
  }

  std::shared_ptr<const clock::Clock> clock_ = std::make_shared<clock::FakeClock>(
      clock::Clock::WallTime(std::chrono::seconds(1'700'000'000)));
};

TEST_F(FromMarkdownTest, StandardStreamsByDefault) {
  in_.str("# T & **u**\n\n***\n");
  ASSERT_THAT(Convert({"ignored", "words"}), IsOk());
  EXPECT_EQ(out_.str(), kHeaderDocument);
}

// The document is indented a block at a time; the text is the whole document indented at once.
TEST_F(FromMarkdownTest, IndentedBlockByBlockAsTheWholeDocument) {
  const std::string many_paragraphs = [] {
    std::string text;
    // Each block takes well over 14 bytes once indented, so 5000 of them pass the writer's
    // 65536-byte chunk and force a flush before the end.
    for (int i = 0; i < 5000; ++i) text += "p" + std::to_string(i) + " <&>\n\n";
    return text;
  }();
  const struct {
    std::string name, markdown;
  } cases[] = {
      {"nothing", ""},
      {"blank lines", "\n\n  \n"},
      {"one paragraph", "a\n"},
      {"every kind of block",
       "# Head\n\ntext *em* `code`\nmore\n\n- a\n  - b\n    - c\n- d\n\n3. x\n4. y\n\n"
       "> quoted\n\n```go\nfunc() {}\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n***\n\n"
       "![cap](https://example.com/a.png)\n\n:::note\nkind: x\nn: 1\n\nbody <b>\n:::\n"},
      {"more than a chunk of output", many_paragraphs},
  };
  const auto no_videos = [](std::string_view) { return std::optional<types::VideoEmbed>(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same clock and an equally empty lookup are used here as in the fixture; otherwise the
    // time or the blocks could differ for reasons unrelated to layout.
    const Expected<std::string> compact = types::ParseMarkdownContent(c.markdown, *clock_, no_videos);
    ASSERT_THAT(compact, IsOk());
    const Expected<json::Value> whole = json::Parse(*compact);
    ASSERT_THAT(whole, IsOk());
    const std::string want = json::WriteIndented(*whole) + "\n";
    // Reading to the end leaves the end-of-file flag set, and str() does not reset it. Without
    // clear(), the next case would read zero bytes, see eof() and be converted as empty input.
    in_.clear();
    in_.str(c.markdown);
    out_.str("");
    ASSERT_THAT(Convert({}), IsOk());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both large texts; the first 2000
    // characters are shown instead.
    EXPECT_TRUE(out_.str() == want) << out_.str().substr(0, 2000);
    WriteFile("in.md", c.markdown);
    ASSERT_THAT(Convert({"--input=in.md", "--output=out.json"}), IsOk());
    EXPECT_TRUE(ReadFile("out.json") == want);
  }
}

// The output file is filled as the document is indented: the heap it takes stays a small
// multiple of the input, as for standard output, and far below the indented document itself.
TEST_F(FromMarkdownTest, AFileIsWrittenWithoutHoldingTheWholeDocument) {
  // Three bytes are added at a time, so the loop stops at 131073 bytes, which is 43691 one-letter
  // paragraphs. Such tiny blocks make the indented output very large relative to the input.
  std::string markdown;
  while (markdown.size() < (1u << 17)) markdown += "a\n\n";
  WriteFile("in.md", markdown);
  const auto peak = [this, &markdown](std::vector<std::string> options) {
    in_.clear();
    in_.str("");
    // Counting starts after the input text and the options exist, so the peak reflects the
    // conversion rather than the test's setup.
    vorn::testing::HeapCounter heap;
    EXPECT_THAT(Convert(std::move(options)), IsOk());
    return static_cast<double>(heap.peak_bytes()) / static_cast<double>(markdown.size());
  };
  const double to_file = peak({"--input=in.md", "--output=out.json"});
  const double indented =
      static_cast<double>(ReadFile("out.json").size()) / static_cast<double>(markdown.size());
  RecordProperty("heap_bytes_per_input_byte", std::to_string(to_file));
  // At 131073 input bytes, the limit of 24 allows a peak of about 3.1 MB. The second check ties
  // the peak to the real output size: holding the whole indented text would reach that ratio.
  EXPECT_LT(to_file, 24.0);
  EXPECT_LT(to_file, indented);
}

TEST_F(FromMarkdownTest, FilesWithinTheWorkingDirectory) {
  // Here the delimiter is written as --- directly under the heading, yet the result must equal the
  // one for *** after a blank line.
  WriteFile("in/doc.md", "# T & **u**\n---\n");
  ASSERT_THAT(Convert({"--input=in/doc.md", "--output=out/doc.json"}), IsOk());
  EXPECT_EQ(ReadFile("out/doc.json"), kHeaderDocument);
  EXPECT_EQ(out_.str(), "");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/out/doc.json").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(FromMarkdownTest, FailuresWriteNothing) {
  // The old content shows whether a failed run truncated or replaced its output file. The custom
  // block case names no output, so for it the check on out_ is the one that matters.
  WriteFile("old.json", "old");
  WriteFile("quote.md", ">\n");
  WriteFile("custom.md", ":::\n:::\n");
  const struct {
    std::string name;
    std::vector<std::string> options;
    std::string error;
  } cases[] = {
      {"input outside", {"--input=../x", "--output=old.json"},
       "read Markdown input: path \"../x\" must be within the current working directory"},
      {"missing input", {"--input=none.md", "--output=old.json"},
       "read Markdown input: open none.md: no such file or directory"},
      {"invalid document", {"--input=quote.md", "--output=old.json"},
       "converted Markdown is invalid: [incorrectnull]"},
      {"custom block error", {"--input=custom.md"},
       "custom Markdown block at line 1 has an empty type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Convert(c.options), ErrorIs(c.error));
    EXPECT_EQ(ReadFile("old.json"), "old");
    EXPECT_EQ(out_.str(), "");
  }
  // This input reads and converts without error, so the failure comes from the write step and
  // carries its prefix.
  WriteFile("ok.md", "x\n");
  EXPECT_THAT(Convert({"--input=ok.md", "--output=@/"}),
              ErrorIs("write JSON output: path \"@/\" is the working directory"));
}

// An input over the bound is refused from its size; the sparse file takes no disk space.
TEST_F(FromMarkdownTest, InputOverTheBoundIsRefusedUnread) {
  const std::string path = dir_ + "/big.md";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // One byte past the bound is the smallest size that must fail, as the limit itself is still
  // accepted.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxMarkdownInputBytes) + 1), 0);
  ::close(fd);
  EXPECT_THAT(Convert({"--input=big.md"}),
              ErrorIs("read Markdown input: read big.md: file too large (over 67108864 bytes)"));
}

// Input that never ends: blank lines, as many as are asked for.
class EndlessInput : public std::streambuf {
 protected:
  // Refills the whole buffer and never reports end of file, so only the command's own size check
  // can stop the reading.
  int_type underflow() override {
    std::fill(std::begin(buffer_), std::end(buffer_), '\n');
    setg(buffer_, buffer_, std::end(buffer_));
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  char buffer_[64 * 1024];
};

TEST_F(FromMarkdownTest, StandardInputOverTheBoundIsRefused) {
  EndlessInput endless;
  std::istream in(&endless);
  // The lookup can be null because reading fails before conversion starts. After 1024 chunks of 64
  // KiB the text is exactly 67108864 bytes, which is still allowed; chunk 1025 goes over.
  BlockContentFromMarkdownCommand command(in, out_, clock_, nullptr);
  EXPECT_THAT(command.Run(ctx_),
              ErrorIs("read Markdown input: standard input too large (over 67108864 bytes)"));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(FromMarkdownTest, OutputStreamFailure) {
  std::ostringstream closed;
  // With badbit set beforehand, writes to the stream fail. The short output never fills a chunk,
  // so the error surfaces at the flush that follows the final line feed.
  closed.setstate(std::ios::badbit);
  BlockContentFromMarkdownCommand command(in_, closed, clock_, nullptr);
  EXPECT_EQ(command.ShortDesc(), "Convert Markdown into block_content JSON");
  in_.str("text\n");
  EXPECT_THAT(command.Run(ctx_), ErrorIs("write standard output: output stream failed"));
}

TEST_F(FromMarkdownTest, Doc) {
  // The expected text repeats the descriptions from kInfo and DescribeOptions, so a change to
  // either has to be made here too.
  EXPECT_EQ(terminal_->FindCommand("block-content:from-markdown")->Doc(),
            "\nCommand: block-content:from-markdown\n"
            "Description: Convert Markdown into block_content JSON\n\n"
            "Flags:\n"
            "  --input              Markdown input path, or - for standard input (string)\n"
            "  --output             JSON output path, or - for standard output (string)\n");
}

}  // namespace
}  // namespace vorn::blockcontentmarkdown
