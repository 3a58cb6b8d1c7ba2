/*
 * Checks the model-free half of the Markdown translator from splitting a document to writing the
 * result, mostly through tables of inputs with exact outputs or exact error texts. The cases
 * follow a document's route: its literals become tokens, the protected text is cut into chunks, an
 * answer is checked against its chunk, and the tokens are turned back into literals. No model runs
 * here; an answer is either written by hand or is the chunk itself, which has to pass unchanged.
 * The last two tests use a terminal fixture for its context, working directory and file helpers,
 * since link maps and output paths are resolved inside that directory.
 */
#include "scripts/scommands/translatec/markdown_text.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/gosem/strings.h"
#include "testing/expected_matchers.h"

namespace vorn::translatec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// Keeps the expected texts short: T(0) is ZXQLITERAL0QXZ. The error cases further down spell the
// token out, so a change of its format shows up there.
std::string T(size_t n) { return MarkdownLiteralToken(n); }

// Blank lines separate blocks only outside a fence. In the tilde case the fence opened by ``` runs
// on past ~~~ and its blank line to the next ```, and "after" stays in the same block because no
// blank line precedes it.
TEST(SplitMarkdown, BlocksFollowFencesAndChunksKeepWholeBlocks) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"blank lines inside a fence", "a\n\n```\nx\n\ny\n```\n\nb",
       {"a", "```\nx\n\ny\n```", "b"}},
      {"a tilde line does not close a backtick fence", "```\n~~~\n\n```\nafter",
       {"```\n~~~\n\n```\nafter"}},
      {"an unclosed fence takes the rest", "a\n\n~~~\nx\n\n\ny", {"a", "~~~\nx\n\n\ny"}},
      {"indentation of the first line and runs of blank lines go", "  p1\nq  \n\n\n\np2",
       {"p1\nq", "p2"}},
      {"carriage returns are trimmed", "a\r\n\r\nb\r\n", {"a", "b"}},
      {"nothing", " \n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitMarkdownBlocks(c.text), c.want);
  }
  // The separator counts towards the limit: 2000 + 2 + 1000 is 3002 and fits in 3500, while adding
  // 2 + 600 would give 3604, so the third block starts a new chunk.
  const std::string a(2000, 'a'), b(1000, 'b'), c(600, 'c');
  const std::vector<std::string> chunks = SplitMarkdownChunks(a + "\n\n" + b + "\n\n" + c, 3500);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].size(), 3002u);
  EXPECT_EQ(chunks[0], a + "\n\n" + b);
  EXPECT_EQ(chunks[1], c);
  // A block over the limit is never cut. It also ends the chunk before it, so "s" and "t" stay
  // apart although together they would fit.
  const std::string big(5000, 'x');
  EXPECT_THAT(SplitMarkdownChunks("s\n\n" + big + "\n\nt", 3500), ElementsAre("s", big, "t"));
}

// Numbers follow the passes and not the position in the text: the guide link comes first here but
// gets token 2, after the fence (0) and the inline code (1). The link with a title is not taken as
// a literal and its target stays in the text.
TEST(ProtectMarkdownLiterals, NumbersFencesThenInlineCodeThenTargets) {
  const std::string text =
      "See [guide](/doc/en/guide.md) and `make`.\n\n```go\nfmt.Println()\n```\n\n"
      "[t](/x \"Title\") ![img](a.png)";
  const ProtectedMarkdown got = ProtectMarkdownLiterals(text);
  EXPECT_THAT(got.literals, ElementsAre("```go\nfmt.Println()\n```", "`make`", "/doc/en/guide.md",
                                        "a.png"));
  EXPECT_EQ(got.text, "See [guide](" + T(2) + ") and " + T(1) + ".\n\n" + T(0) +
                          "\n\n[t](/x \"Title\") ![img](" + T(3) + ")");
}

TEST(ProtectMarkdownLiterals, FenceKinds) {
  struct Case {
    std::string name;
    std::string fence;
    // Decides both expectations below: a kept fence comes back unchanged with an empty literal
    // list, any other is replaced whole by token 0. "GET /API/V1" is protected as a single line in
    // capitals, yet two such lines are left for the model.
    bool kept;  // left for the model (no literal)
  } cases[] = {
      {"mermaid", "```mermaid\ngraph TD; A-->B\n```", true},
      {"text in capitals", "```text\nGET /API/V1\n```", false},
      {"text of one word", "```text\nlatest\n```", false},
      {"text of prose", "```text\nRun the installer first\n```", true},
      {"text of two lines", "```text\nGET /A\nPUT /B\n```", true},
      {"other language", "```yaml\nkey: value\n```", false},
      {"one line", "```mermaid```", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtectedMarkdown got = ProtectMarkdownLiterals(c.fence);
    EXPECT_EQ(got.literals.empty(), c.kept);
    EXPECT_EQ(got.text, c.kept ? c.fence : T(0));
  }
  // The language is matched whatever its case and with a trailing blank, but a fence needs its
  // opening line to end: the one-line form is refused.
  EXPECT_TRUE(IsShellFence("```Bash \necho\n```"));
  EXPECT_FALSE(IsShellFence("```bash```"));
  EXPECT_TRUE(IsNaturalLanguageText("Run the installer"));
  // Punctuation does not hide that the words are all in capitals. In the next text only "v1.2" has
  // letters, which is one word short of the two required.
  EXPECT_FALSE(IsNaturalLanguageText("RUN THE (INSTALLER)."));
  EXPECT_FALSE(IsNaturalLanguageText("v1.2 8080"));
}

// A "#!" line counts as a command and not as a comment. The indentation of a command belongs to
// its literal, while the blank line stays in the text between the tokens.
TEST(ProtectMarkdownLiterals, ShellFencesKeepOnlyTheirComments) {
  const ProtectedMarkdown got =
      ProtectMarkdownLiterals("```bash\n#!/bin/sh\n# install\n\n  make install\n```");
  EXPECT_THAT(got.literals, ElementsAre("#!/bin/sh", "  make install"));
  EXPECT_EQ(got.text, "```bash\n" + T(0) + "\n# install\n\n" + T(1) + "\n```");
  // The "#!" line is the only one starting with "#", so the fence has no comment for the model and
  // is protected whole as one literal.
  const ProtectedMarkdown whole = ProtectMarkdownLiterals("```sh\n#!/bin/sh\nmake install\n```");
  EXPECT_THAT(whole.literals, ElementsAre("```sh\n#!/bin/sh\nmake install\n```"));
  // Inline code in a kept comment line is protected by the second pass.
  const ProtectedMarkdown inline_code = ProtectMarkdownLiterals("```sh\n# run `x`\ny\n```");
  // The command gets number 0 although the inline code stands above it, because the fence pass
  // finishes before the inline code pass begins.
  EXPECT_THAT(inline_code.literals, ElementsAre("y", "`x`"));
}

TEST(MarkdownLiterals, ReviewAndRestoreCheckEveryToken) {
  const std::vector<std::string> literals{"`a`", "`b`"};
  const std::string source = "x " + T(0) + " y " + T(1);
  EXPECT_THAT(PrepareMarkdownReview(source, "X " + T(0) + " Y " + T(1), literals),
              HasValue(::testing::Field(&MarkdownPair::translation, "X `a` Y `b`")));
  // One bad answer goes through both functions, which word the same fault differently: the review
  // compares counts with the source, the restoration demands exactly one. Token 2 in the last case
  // is well formed, but the list has only entries 0 and 1, so it is unknown to both.
  struct Case {
    std::string translation;
    std::string review_error;
    std::string restore_error;
  } cases[] = {
      {"X " + T(0) + T(0) + " " + T(1),
       "model changed protected Markdown literal ZXQLITERAL0QXZ: expected 1 occurrence(s), got 2",
       "model did not preserve protected Markdown literal ZXQLITERAL0QXZ exactly once"},
      {"X " + T(1),
       "model changed protected Markdown literal ZXQLITERAL0QXZ: expected 1 occurrence(s), got 0",
       "model did not preserve protected Markdown literal ZXQLITERAL0QXZ exactly once"},
      {"X " + T(0) + " " + T(1) + " " + T(2), "review input contains an unknown Markdown literal token",
       "translated output contains an unknown Markdown literal token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.translation);
    EXPECT_THAT(PrepareMarkdownReview(source, c.translation, literals), ErrorIs(c.review_error));
    EXPECT_THAT(RestoreMarkdownLiterals(c.translation, literals), ErrorIs(c.restore_error));
  }
  // Text after a token that completes a second token with the first one's last letter is not
  // that second token: restored, it would put the text between them twice.
  EXPECT_THAT(RestoreMarkdownLiterals(T(0) + "XQLITERAL1QXZ", literals),
              ErrorIs("model did not preserve protected Markdown literal ZXQLITERAL1QXZ exactly once"));
  // A literal holding a token's text is inserted as it is.
  const std::vector<std::string> nested{T(1), "`b`"};
  // Literal 0 is itself the text of token 1. Were the result scanned again, the output would be
  // "`b`|`b`" and the author's text would be lost.
  EXPECT_THAT(RestoreMarkdownLiterals(T(1) + "|" + T(0), nested),
              HasValue(std::string("`b`|") + T(1)));
}

// A document may contain the token prefix by itself, and left alone it would be taken for a token
// on restoration. In the second case only the bare prefix is replaced, so "12" stays behind token
// 1. Where such text lies inside a larger literal it gets no entry of its own, and no literal
// holds a token put there by an earlier pass.
TEST(ProtectMarkdownLiterals, TextThatReadsAsATokenComesBackAsWritten) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> literals;  // empty: not compared
    std::string protected_text;         // empty: not compared
  } cases[] = {
      {"a token in prose, numbered after the passes", "See ZXQLITERAL3QXZ and `x`.",
       {"`x`", "ZXQLITERAL3QXZ"}, "See " + T(1) + " and " + T(0) + "."},
      {"a bare prefix and one with a number but no suffix", "ZXQLITERAL and ZXQLITERAL12 end",
       {"ZXQLITERAL", "ZXQLITERAL"}, T(0) + " and " + T(1) + "12 end"},
      {"inside inline code, a target and a fence", "`ZXQLITERAL0QXZ` [a](ZXQLITERAL1QXZ)\n\n```\nZXQLITERAL2QXZ\n```",
       {"```\nZXQLITERAL2QXZ\n```", "`ZXQLITERAL0QXZ`", "ZXQLITERAL1QXZ"},
       "" + T(1) + " [a](" + T(2) + ")\n\n" + T(0)},
      {"in a fence left for the model", "```text\nZXQLITERAL0QXZ is\nthe word\n```",
       {"ZXQLITERAL0QXZ"}, "```text\n" + T(0) + " is\nthe word\n```"},
      {"a leading zero and a repeat after a token", "ZXQLITERAL01QXZ ZXQLITERAL1QXZXQLITERAL2QXZ",
       {}, ""},
      {"a fence inside inline code", "A `span with ```a fence``` inside` here.",
       {"`span with ```a fence``` inside`"}, "A " + T(0) + " here."},
      {"inline code as a link target", "[a](`code`) and `more`", {"`more`", "`code`"},
       "[a](" + T(1) + ") and " + T(0)},
      {"a shell comment that reads as a token", "```sh\n# ZXQLITERAL0QXZ\nmake\n```",
       {"make", "ZXQLITERAL0QXZ"}, "```sh\n# " + T(1) + "\n" + T(0) + "\n```"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtectedMarkdown got = ProtectMarkdownLiterals(c.text);
    if (!c.literals.empty()) {
      EXPECT_EQ(got.literals, c.literals);
    }
    if (!c.protected_text.empty()) {
      EXPECT_EQ(got.text, c.protected_text);
    }
    // The round trip is checked for every case, including the one whose literals and protected
    // text are not compared.
    EXPECT_THAT(RestoreMarkdownLiterals(got.text, got.literals), HasValue(c.text));
    // The model's answer unchanged passes every check of its chunk.
    for (const std::string& chunk : SplitMarkdownChunks(got.text, 3500)) {
      // The whole literal list is passed with a chunk, since a token is checked by its count in
      // source and translation; one absent from both agrees at zero.
      const Expected<MarkdownPair> pair = ValidateMarkdownPart(chunk, chunk, got.literals, "en", "pl");
      // A fatal assertion, because the next line reads through the pair and needs it to hold a
      // value.
      ASSERT_THAT(pair, IsOk());
      EXPECT_EQ(pair->source, pair->translation);
    }
  }
}

TEST(MarkdownLiterals, TheWorkFollowsTheTextNotTheList) {
  // Protection, the check of a part and the restoration each read the text a fixed number of
  // times: 20,000 inline code spans and 20,000 fences in one part take milliseconds. Were
  // each token looked for in the whole text, they would take minutes; the bound leaves
  // room for a slow, loaded machine under the sanitizers.
  std::string text;
  // The spans share one line and the fences follow without a blank line, so the protected text is
  // a single block.
  for (int i = 0; i < 20000; ++i) text += "`c" + std::to_string(i) + "` ";
  text += "\n";
  for (int i = 0; i < 20000; ++i) text += "```\nf" + std::to_string(i) + "\n```\n";
  // The clock starts after the input is built, so only the translator's work is measured. Some
  // 40,000 tokens in about 760 KB of text would mean around 30 billion bytes read if each were
  // searched for separately.
  const auto started = std::chrono::steady_clock::now();
  const ProtectedMarkdown got = ProtectMarkdownLiterals(text);
  ASSERT_EQ(got.literals.size(), 40000u);
  const std::vector<std::string> chunks = SplitMarkdownChunks(got.text, 3500);
  // The one block is far over 3500 bytes and still comes out whole, which puts all 40,000 tokens
  // into one check.
  ASSERT_EQ(chunks.size(), 1u);
  const Expected<MarkdownPair> pair = ValidateMarkdownPart(chunks[0], chunks[0], got.literals, "en", "pl");
  ASSERT_THAT(pair, IsOk());
  // Chunks are trimmed, so the final newline of the input is gone and the comparison is with the
  // trimmed text.
  EXPECT_THAT(RestoreMarkdownLiterals(chunks[0], got.literals), HasValue(std::string(gosem::TrimSpace(text))));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(ValidateTranslatedMarkdown, StructureChecksInOrder) {
  const std::string source = "Intro [a](/doc/pl/a.md) [b](/doc/en/b.md)\n\n```bash\nx\n```\n\n```yaml\ny\n```";
  // A failing case gets past the checks that come before its own. The one with "``` tu" and "y
  // ```" keeps four delimiters like the source, but only three begin a line. The link under
  // /doc/pl/ has to survive, whereas the one under /doc/en/ may be changed or dropped.
  struct Case {
    std::string translation;
    std::string want;  // "" passes
  } cases[] = {
      {"Wstęp [a](/doc/pl/a.md) [b](/x)\n\n```bash\nx\n```\n\n```yaml\ny\n```", ""},
      {"Wstęp [a](/doc/pl/a.md)\n\n```bash\nx\n```", "code fence structure changed"},
      {"Wstęp [a](/doc/pl/a.md)\n\n```bash\nx\n``` tu\n```yaml\ny ```", "code fence delimiter was moved into prose"},
      {"Wstęp [a](/doc/pl/a.md)\n\n```sh\nx\n```\n\n```yaml\ny\n```", "code fence order or language changed"},
      {"Wstęp&#32; [a](/doc/pl/a.md)\n\n```bash\nx\n```\n\n```yaml\ny\n```",
       "translation introduced escaped HTML artifact \"&#32;\""},
      {"Wstęp [a](/doc/pl/a.md) [b](/doc/en/b.md)\n\n```bash\nx\n```\n\n```yaml\ny\n```",
       "translation retained a source-language documentation link containing \"/doc/en/\""},
      {"Wstęp [a](/doc/pl/z.md)\n\n```bash\nx\n```\n\n```yaml\ny\n```",
       "translation lost or changed internal link \"/doc/pl/a.md\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.translation);
    const Status got = ValidateTranslatedMarkdown(source, c.translation, "en", "pl");
    if (c.want.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.want));
    }
  }
  // A source as written, not as it should be, is what the translation is held to.
  const std::string unchanged[] = {
      "Run:\n\n```bash\nmake install",
      "Three backticks ```inside``` a line.",
      "```a```\n```",
  };
  for (const std::string& text : unchanged) {
    SCOPED_TRACE(text);
    EXPECT_THAT(ValidateTranslatedMarkdown(text, text, "en", "pl"), IsOk());
  }
  // Closing a fence that the source leaves open is a change too: one delimiter becomes two.
  EXPECT_THAT(ValidateTranslatedMarkdown("Run:\n\n```bash\nmake", "Run:\n\n```bash\nmake\n```", "en", "pl"),
              ErrorIs("code fence structure changed"));
  // The number of delimiters stays at two, but the opening one no longer begins its line.
  EXPECT_THAT(ValidateTranslatedMarkdown("A\n```x\ny\n```", "A ```x\ny\n```", "en", "pl"),
              ErrorIs("code fence delimiter was moved into prose"));
  // Equal languages skip the prefix check.
  EXPECT_THAT(ValidateTranslatedMarkdown("[b](/doc/en/b.md)", "[b](/doc/en/b.md)", "/en/", "en"),
              IsOk());
  // Two backticks are too few and four are enough; the language keeps its capitals, and blanks
  // around the line go.
  EXPECT_THAT(MarkdownFenceMarkers("  ```Go \n``\n````\nx\n```"), ElementsAre("```Go", "````", "```"));
}

TEST(RewriteMarkdownLinks, MappingsApplyInOrder) {
  // The first "=" divides a mapping, so "a=b=c" turns "a" into "b=c". Blanks around either side
  // are dropped, otherwise " /doc/en/ " would not match inside the link.
  const std::vector<std::string> mappings{"a=b=c", " /doc/en/ = /doc/pl/ "};
  EXPECT_THAT(RewriteMarkdownLinks("a [x](/doc/en/x)", mappings),
              HasValue(std::string("b=c [x](/doc/pl/x)")));
  // An empty mapping is an error and is not skipped.
  for (const std::string bad : {"=x", "x=", "x", " = ", ""}) {
    SCOPED_TRACE(bad);
    const std::vector<std::string> one{bad};
    EXPECT_THAT(RewriteMarkdownLinks("x", one),
                ErrorIs("invalid --link-map " + ::testing::PrintToString(bad) +
                        ": expected source=destination"));
  }
}

TEST(CleanModelOutput, ReasoningAndWrapperFences) {
  // The wrapper goes only when the answer has two fences more than the chunk: 2 against 0, and 4
  // against 2. In the last case it is 3 against 2, so the first line may be content and the answer
  // is left as it is.
  struct Case {
    std::string answer;
    std::string chunk;
    std::string want;
    std::string error;
  } cases[] = {
      {"<THINK>plan\n</think>\n Tekst ", "", "Tekst", ""},
      {"<think>only</think>", "", "", "model returned no usable content"},
      {"<think>never closed\nTekst", "", "", "model reasoning leaked into the output"},
      {"```markdown\nTekst\n```", "Text", "Tekst", ""},
      {"```md\n# T\n\n```go\nx\n```\n```", "# T\n\n```go\nx\n```", "# T\n\n```go\nx\n```", ""},
      {"```markdown\n```go\nx\n```", "```go\nx\n```", "```markdown\n```go\nx\n```", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const Expected<std::string> got = CleanGeneratedMarkdown(c.answer, c.chunk);
    if (c.error.empty()) {
      EXPECT_THAT(got, HasValue(c.want));
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
}

class MarkdownFiles : public terminal::testing::TerminalFixture {};

TEST_F(MarkdownFiles, LinkMapsAreReadInFileOrderForTheLanguagePair) {
  // "z" stands before "a" to show that the file's order is kept and not a sorted one; it matters
  // because mappings are applied in turn.
  WriteFile("links.json",
            R"({"en":{"pl":{"/doc/en/z":"/doc/pl/z","/doc/en/a":"/doc/pl/a"},"de":{}},"fr":null})");
  EXPECT_THAT(LoadMarkdownLinkMappings(ctx_, "links.json", "en", "pl"),
              HasValue(ElementsAre("/doc/en/z=/doc/pl/z", "/doc/en/a=/doc/pl/a")));
  // A blank path means no link map and gives an empty list, unlike a missing file, which is an
  // error.
  EXPECT_THAT(LoadMarkdownLinkMappings(ctx_, " ", "en", "pl"), HasValue(IsEmpty()));
  EXPECT_THAT(LoadMarkdownLinkMappings(ctx_, "links.json", "es", "pl"),
              ErrorIs("Markdown link map links.json has no source language \"es\""));
  EXPECT_THAT(LoadMarkdownLinkMappings(ctx_, "links.json", "en", "it"),
              ErrorIs("Markdown link map links.json has no en to it mapping"));
  EXPECT_THAT(LoadMarkdownLinkMappings(ctx_, "missing.json", "en", "pl"),
              ErrorContains("read Markdown link map: "));
  // A well-formed file with a number where a destination belongs; the truncated one after it fails
  // in parsing instead.
  WriteFile("bad.json", R"({"en":{"pl":{"a":1}}})");
  EXPECT_THAT(LoadMarkdownLinkMappings(ctx_, "bad.json", "en", "pl"),
              ErrorIs("decode Markdown link map bad.json: json: cannot unmarshal number into Go "
                      "value of type string"));
  WriteFile("bad.json", "[");
  EXPECT_THAT(LoadMarkdownLinkMappings(ctx_, "bad.json", "en", "pl"),
              ErrorIs("decode Markdown link map bad.json: unexpected end of JSON input"));
}

TEST_F(MarkdownFiles, TheWriteMakesItsDirectoriesAndLeavesNothingBehind) {
  ::umask(022);
  // Neither docs nor docs/pl is created beforehand, so the write has to make both. With the umask
  // above, the modes 0755 and 0644 are not reduced.
  ASSERT_THAT(WriteFileAtomically(ctx_, "docs/pl/a.md", "Tekst\n"), IsOk());
  EXPECT_EQ(ReadFile("docs/pl/a.md"), "Tekst\n");
  EXPECT_EQ(std::filesystem::status(dir_ + "/docs/pl/a.md").permissions(),
            std::filesystem::perms(0644));
  EXPECT_EQ(std::filesystem::status(dir_ + "/docs/pl").permissions(), std::filesystem::perms(0755));
  // docs/pl is a directory by now, so a file cannot be renamed over it and the write has to fail.
  EXPECT_THAT(WriteFileAtomically(ctx_, "docs/pl", "y"), ErrorContains("write Markdown output: "));
  EXPECT_THAT(WriteFileAtomically(ctx_, "../a.md", "y"),
              ErrorContains("must be within the current working directory"));
  // Looks through the whole tree after one successful and two failed writes, since a leftover
  // temporary file would lie beside its target.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".translate-markdown-"))
        << entry.path();
  }
}

}  // namespace
}  // namespace vorn::translatec
