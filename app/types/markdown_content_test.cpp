/*
 * Runs Markdown texts through ParseMarkdownContent and compares the resulting JSON, the error
 * messages and the URLs offered to the video lookup with expected values. A fixture supplies the
 * two outside inputs, a clock set to a known time and a lookup that records its calls, so results
 * depend on the text alone. Block cases go through a helper that parses the document again and
 * writes out its blocks unescaped, while the escapes, time and version are compared on the
 * complete text. The conversion cases and the failure cases are tables walked by a loop, so a new
 * case is normally one more row.
 */
#include "app/types/markdown_content.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/types/block_content.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::types {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::HasValue;

// A lookup that takes https://video.example/ URLs (with a video URL for ".../full") and records
// every URL it was asked.
struct FakeLookup {
  // Not owned, and must be non-null and outlive the lookup. Being a pointer, it lets the const
  // call operator append, and a copied lookup still records into the same vector.
  std::vector<std::string>* asked;
  std::optional<VideoEmbed> operator()(std::string_view url) const {
    // Recorded before the prefix check, so refused URLs show up in the list as well as accepted
    // ones.
    asked->emplace_back(url);
    if (!url.starts_with("https://video.example/")) return std::nullopt;
    VideoEmbed embed{.Source = std::string(url)};
    // Otherwise Video stays as default-initialised, and the "video embed" case expects no "video"
    // member at all: ".../a" gives just a source, ".../full" gives both.
    if (url.ends_with("/full")) embed.Video = "https://video.example/v.mp4";
    return embed;
  }
};

// GoogleTest builds a new fixture for each TEST_F, so the recorded URLs start empty in each test.
// Within one test they pile up over all conversions, including those of a case loop.
class MarkdownContentTest : public ::testing::Test {
 protected:
  Expected<std::string> Convert(std::string_view markdown) {
    // The temporary lookup lives until the call returns, which is long enough because the lookups
    // happen during the call.
    return ParseMarkdownContent(markdown, clock_, FakeLookup{&asked_});
  }

  // The "blocks" of the converted document, written without HTML escapes so that the cases
  // read as the texts the blocks hold; the error when the conversion fails.
  Expected<std::string> Blocks(std::string_view markdown) {
    // A failed conversion returns here with its error, so callers see either the blocks or the
    // reason there are none.
    VORN_ASSIGN_OR_RETURN(const std::string document, Convert(markdown), "");
    VORN_ASSIGN_OR_RETURN(const json::Value value, json::Parse(document), "");
    return json::WriteCompact(*value.Find("blocks"), json::HtmlEscaping::kRaw);
  }

  // 2023-11-14T22:13:20.250Z.
  clock::FakeClock clock_{clock::Clock::WallTime(std::chrono::milliseconds(1'700'000'000'250))};
  std::vector<std::string> asked_;
};

// The value, or the error's message, so that a failing case prints both texts.
std::string TextOf(const Expected<std::string>& result) {
  // The prefix keeps a failure from matching by chance, as expected block texts begin with "[".
  return result ? *result : "error: " + result.error().message();
}

// The text is pasted in without JSON escaping, so callers must pass it already escaped: a quote as
// \" and a backslash as \\. The members stand in byte order, "data" before "type", because the
// comparison is textual.
std::string Para(std::string_view text) {
  return R"({"data":{"text":")" + std::string(text) + R"("},"type":"paragraph"})";
}

TEST_F(MarkdownContentTest, DocumentIsCompactWithHtmlEscapesAndTheClocksTime) {
  EXPECT_THAT(Convert("Hello **bold** & <i>\n"),
              HasValue(std::string(
                  R"({"blocks":[{"data":{"text":"Hello \u003cb\u003ebold\u003c/b\u003e )"
                  R"(\u0026amp; \u0026lt;i\u0026gt;"},"type":"paragraph"}],)"
                  R"("time":1700000000250,"version":"2.31.6"})")));
}

// Some rows only make sense side by side. Heading levels are held to 2 through 4, so "#" gives 2
// and "######" gives 4. List indents 0, 2, 3, 1 give a, its children b and c, then d beside a, and
// any nesting or a start other than 1 changes items from strings to objects. An image line ends a
// paragraph even if its URL is then refused, whereas a video URL line does not. In custom blocks
// the first colon splits a property, and the first blank line starts the content, which stays
// unformatted.
TEST_F(MarkdownContentTest, ConvertsBlocks) {
  const struct {
    std::string name;
    std::string markdown;
    // The "blocks" array exactly as the Blocks helper writes it, so HTML appears unescaped by
    // JSON.
    std::string blocks;
  } cases[] = {
      {"empty input", "", "[]"},
      {"blank lines only", "\n  \n\t\n", "[]"},
      {"one # gives level 2", "# Title",
       R"([{"data":{"level":2,"text":"Title"},"type":"header"}])"},
      {"six # give level 4", "###### Deep ###",
       R"([{"data":{"level":4,"text":"Deep"},"type":"header"}])"},
      {"three # give level 3 with inline formatting", "### a `b`",
       R"([{"data":{"level":3,"text":"a <code>b</code>"},"type":"header"}])"},
      {"a heading's closing marks go, inner ones stay", "## a #b ##",
       R"([{"data":{"level":2,"text":"a #b"},"type":"header"}])"},
      {"# without a space", "#Title", "[" + Para("#Title") + "]"},
      {"an indented heading is a paragraph", " # Title", "[" + Para(" # Title") + "]"},
      {"no underlined headings", "Text\n---",
       "[" + Para("Text") + R"(,{"data":{},"type":"delimiter"}])"},
      {"unclosed fence swallows the rest", "```go\na\n\n# b",
       R"([{"data":{"code":"a\n\n# b"},"type":"code"}])"},
      {"~~~ is not closed by backticks", "~~~\na\n```\nb\n~~~ end\nafter",
       R"([{"data":{"code":"a\n```\nb"},"type":"code"},)" + Para("after") + "]"},
      {"code lines kept unchanged", "```\n  <x> \\\n```",
       R"([{"data":{"code":"  <x> \\"},"type":"code"}])"},
      {"spaced asterisks are a divider", "* * *", R"([{"data":{},"type":"delimiter"}])"},
      {"underscores are a divider", "___", R"([{"data":{},"type":"delimiter"}])"},
      {"no table without | in the first line", "Name\n---|---",
       "[" + Para("Name<br>---|---") + "]"},
      {"table", "| a | **b** |\n|---|:---:|\n|c|\nd|e\n\nafter",
       R"([{"data":{"content":[["a","<b>b</b>"],["c"],["d","e"]],"withHeadings":true},)"
       R"("type":"table"},)" +
           Para("after") + "]"},
      {"a table ends a paragraph", "p\na|b\n---|---",
       "[" + Para("p") +
           R"(,{"data":{"content":[["a","b"]],"withHeadings":true},"type":"table"}])"},
      {"trailing backslash and blanks removed, breaks kept", "one\\\ntwo \t\nthree",
       "[" + Para("one<br>two<br>three") + "]"},
      {"leading white space of paragraph lines stays", "a\n  b", "[" + Para("a<br>  b") + "]"},
      {"quote", "> a\n>b\n  >  c  \nnext",
       R"([{"data":{"text":"a<br>b<br>c"},"type":"quote"},)" + Para("next") + "]"},
      {"HTML is escaped", "<b>x</b> & y", "[" + Para("&lt;b&gt;x&lt;/b&gt; &amp; y") + "]"},
      {"code spans, bold and links", "`a` __b__ [c](https://x.example/?q=1&r) [d](#top) [e](/p)",
       "[" +
           Para(R"(<code>a</code> <b>b</b> <a href=\"https://x.example/?q=1&amp;r\">c</a> )"
                R"(<a href=\"#top\">d</a> <a href=\"/p\">e</a>)") +
           "]"},
      {"bold marks are trimmed from both ends", "__*x*__ **y**",
       "[" + Para("<b>x</b> <b>y</b>") + "]"},
      {"code spans and bold run over line breaks", "`a\nb` **c\nd**",
       "[" + Para("<code>a<br>b</code> <b>c<br>d</b>") + "]"},
      {"anchors start with a letter or digit", "[a](#é-1) [b](#-x)",
       "[" + Para(R"(<a href=\"#é-1\">a</a> [b](#-x))") + "]"},
      {"bold and links act inside code spans", "`**a**`",
       "[" + Para("<code><b>a</b></code>") + "]"},
      {"refused link targets stay text", "[a](javascript:x) [b](//evil) [c](/\\x)",
       "[" + Para("[a](javascript:x) [b](//evil) [c](/\\\\x)") + "]"},
      {"ordered list from 1 is simple", "1. a\n2. b",
       R"([{"data":{"items":["a","b"],"style":"ordered"},"type":"list"}])"},
      {"ordered list from 3 is nested with its start", "3) a\n4) b",
       R"([{"data":{"items":[{"content":"a","items":[],"meta":{}},)"
       R"({"content":"b","items":[],"meta":{}}],"meta":{"start":3},"style":"ordered"},)"
       R"("type":"list"}])"},
      {"two more spaces nest, one more is a sibling", "- a\n  - b\n   - c\n - d",
       R"([{"data":{"items":[{"content":"a","items":[{"content":"b","items":[],"meta":{}},)"
       R"({"content":"c","items":[],"meta":{}}],"meta":{}},{"content":"d","items":[],)"
       R"("meta":{}}],"meta":{},"style":"unordered"},"type":"list"}])"},
      {"a tab indents to 4", "- a\n\t1. b\n\n\n- c",
       R"([{"data":{"items":[{"content":"a","items":[{"content":"b","items":[],"meta":{}}],)"
       R"("meta":{}},{"content":"c","items":[],"meta":{}}],"meta":{},"style":"unordered"},)"
       R"("type":"list"}])"},
      {"another kind at the same indent starts a new list", "- a\n1. b",
       R"([{"data":{"items":["a"],"style":"unordered"},"type":"list"},)"
       R"({"data":{"items":["b"],"style":"ordered"},"type":"list"}])"},
      {"blank lines after a list are left to the walk", "+ a\n\ntext",
       R"([{"data":{"items":["a"],"style":"unordered"},"type":"list"},)" + Para("text") + "]"},
      {"a list item ends a paragraph", "p\n* i",
       "[" + Para("p") + R"(,{"data":{"items":["i"],"style":"unordered"},"type":"list"}])"},
      {"image", R"(![A <b> cap *x*](/static/a.png "title"))",
       R"([{"data":{"caption":"A &lt;b&gt; cap *x*","file":{"url":"/static/a.png"}},)"
       R"("type":"image"}])"},
      {"image with a refused URL is a paragraph", "![a](http://x.example/a.png)",
       "[" + Para(R"(!<a href=\"http://x.example/a.png\">a</a>)") + "]"},
      {"an image line ends a paragraph", "p\n![a](/x.png)",
       "[" + Para("p") + "," + Para(R"(!<a href=\"/x.png\">a</a>)") + "]"},
      {"video embed", "https://video.example/a\n\nhttps://video.example/full",
       R"([{"data":{"source":"https://video.example/a"},"type":"embed"},)"
       R"({"data":{"source":"https://video.example/full","video":"https://video.example/v.mp4"},)"
       R"("type":"embed"}])"},
      {"a refused URL is a paragraph", "https://other.example/a",
       "[" + Para("https://other.example/a") + "]"},
      {"a URL line does not end a paragraph", "p\nhttps://video.example/a",
       "[" + Para("p<br>https://video.example/a") + "]"},
      {"custom block", ":::  callout \ntitle: Hi: there\nn: -1.5e+3\nok: true\nno: null\n\n"
                       "body <x>\n\n  more\n:::\nafter",
       R"([{"data":{"content":"body <x>\n\n  more","n":-1.5e+3,"no":null,"ok":true,)"
       R"("title":"Hi: there"},"type":"callout"},)" +
           Para("after") + "]"},
      {"custom block without a body", ":::x\nq: \"01\"\n:::",
       R"([{"data":{"q":"\"01\""},"type":"x"}])"},
      {"custom block with an empty body", ":::x\n\n:::",
       R"([{"data":{"content":""},"type":"x"}])"},
      {"custom block of a listed type", "::: paragraph\ntext: <i>\n:::",
       R"([{"data":{"text":"<i>"},"type":"paragraph"}])"},
      {"CR LF line ends", "# T\r\n\r\na\r\nb\r", R"([{"data":{"level":2,"text":"T"},)"
                                                  R"("type":"header"},)" +
                                                      Para("a<br>b") + "]"},
      {"bytes that are not UTF-8", "a\xff", "[" + Para("a\xEF\xBF\xBD") + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A text comparison, so member order, spacing and the spelling of numbers count too: -1.5e+3
    // must come back as written, not as -1500.
    EXPECT_EQ(TextOf(Blocks(c.markdown)), c.blocks);
  }
}

// The first URL is one the lookup would accept, yet it continues a paragraph and so must not be
// asked. The second starts a block and is asked although it will be refused.
TEST_F(MarkdownContentTest, OnlyBareUrlLinesWhereABlockStartsAreLookedUp) {
  ASSERT_TRUE(Convert("p\nhttps://video.example/a\n\nhttps://other.example/b\n").has_value());
  // ElementsAre demands exactly this list, so an extra or repeated lookup fails as well.
  EXPECT_THAT(asked_, ::testing::ElementsAre("https://other.example/b"));
}

// Line numbers in the messages count from 1. An unclosed or untyped custom block is reported at
// its opening line, a bad property at its own line. Names are trimmed before the duplicate check,
// so " a " repeats "a". The document-validity errors carry no line and share one text, which
// leaves the case name to tell them apart.
TEST_F(MarkdownContentTest, Failures) {
  // 1,999,999 bytes, the most that fits with a line feed. One more byte makes 2,000,001 with the
  // feed, and the last-line case shows that 2,000,000 bytes are refused even when no feed follows.
  const std::string long_line(kMaxMarkdownLineBytes - 1, 'a');
  std::string deep;
  for (int level = 0; level <= kMaxMarkdownListNesting + 1; ++level) {
    deep += std::string(static_cast<std::size_t>(level) * 2, ' ') + "- x\n";
  }
  std::string deepest_allowed;
  // Stops at level 100, one line short of the failing text, so the two together pin the limit from
  // both sides.
  for (int level = 0; level <= kMaxMarkdownListNesting; ++level) {
    deepest_allowed += std::string(static_cast<std::size_t>(level) * 2, ' ') + "- x\n";
  }
  // Going through Blocks also requires the JSON reader and writer to cope with the deepest list
  // the converter lets through.
  ASSERT_TRUE(Blocks(deepest_allowed).has_value());

  const struct {
    std::string name;
    std::string markdown;
    std::string error;
  } cases[] = {
      {"empty type", "text\n\n:::\n:::", "custom Markdown block at line 3 has an empty type"},
      {"reserved property", ":::x\na: 1\ncontent: y\n:::",
       "custom Markdown block at line 3 uses reserved property \"content\""},
      {"repeated property", ":::x\na: 1\n a : 2\n:::",
       "custom Markdown block at line 3 repeats property \"a\""},
      {"property without colon", "\n:::x\nnothing\n:::",
       "custom Markdown block at line 3 has an invalid property"},
      {"property without name", ":::x\n : v\n:::",
       "custom Markdown block at line 2 has an invalid property"},
      {"not closed", "a\n\n:::x\nk: v\n\nbody\n", "custom Markdown block at line 3 is not closed"},
      {"empty quote", ">", "converted Markdown is invalid: [incorrectnull]"},
      {"invalid custom block", ":::header\ntext: t\n:::",
       "converted Markdown is invalid: [incorrectnull]"},
      {"code over 20000 bytes", "```\n" + std::string(20001, 'c'),
       "converted Markdown is invalid: [incorrectnull]"},
      {"a line with its line feed over the bound", "a\n" + long_line + "b\nc",
       "Markdown line 2 exceeds 2000000 bytes"},
      {"a last line over the bound", long_line + "b",
       "Markdown line 1 exceeds 2000000 bytes"},
      {"lists nested too deeply", deep,
       "Markdown list at line 102 nests too deep (over 100 levels)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls Convert directly, so the error can come only from the conversion and not from parsing
    // its output again.
    EXPECT_THAT(Convert(c.markdown), ErrorIs(c.error));
  }
  // A line of blanks that fits, line feed included, is read (and skipped).
  EXPECT_THAT(Blocks(std::string(kMaxMarkdownLineBytes - 1, ' ') + "\n"),
              HasValue(std::string("[]")));
}

}  // namespace
}  // namespace vorn::types
