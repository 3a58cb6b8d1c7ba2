/*
 * Runs translate:markdown from its command line to the written file, with a scripted model client
 * standing where OpenAI or Ollama would answer. The fixture registers the command with that
 * client, so a test queues answers by prompt kind, runs a line, and then inspects the returned
 * status, the printed progress, the recorded calls and the output file. Where nothing is queued
 * the client echoes the text it was sent and approves it, so a test scripts just the answers that
 * depart from success. Queues, records and printed text persist between runs within one test,
 * which is why several tests clear them midway. HasBlockingReviewIssues is tested directly,
 * without the fixture.
 */
#include "scripts/scommands/translatec/markdown_command.h"

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/gosem/strings.h"
#include "platform/net/testing/fake_http_client.h"
#include "scripts/scommands/translatec/markdown_text.h"
#include "testing/expected_matchers.h"

namespace vorn::translatec {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// A model client that answers each kind of prompt from a queue of its own; an empty queue
// answers a translation with the chunk it was sent and a review with a passing verdict.
class ScriptedClient final : public MarkdownModelClient {
 public:
  // The values index kNames, so the order here and the order there must stay the same.
  enum Kind { kTranslate, kReview, kCorrect, kAdjudicate };

  // Records the name and accepts it, so a test can see which models were prepared and in what
  // order.
  Status EnsureModel(const Context&, std::string_view model) override {
    ensured.emplace_back(model);
    return Ok();
  }
  Expected<std::string> Generate(const Context&, std::string_view model, std::string_view prompt,
                                 bool structured) override {
    const Kind kind = KindOf(prompt);
    // Recorded before an answer is picked, so a request that gets a scripted failure still counts.
    // An entry reads like "gpt-x structured review", which lets one string check the model, the
    // answer mode and the kind of prompt.
    calls.push_back(std::string(model) + (structured ? " structured " : " text ") +
                    kNames[kind]);
    prompts.emplace_back(prompt);
    // Indexing creates an empty queue for a kind that no test has scripted, which then falls
    // through to the default answers.
    std::deque<Expected<std::string>>& queue = answers[kind];
    if (!queue.empty()) {
      // Copied out before the pop, because pop_front destroys the element that front() refers to.
      Expected<std::string> next = queue.front();
      queue.pop_front();
      return next;
    }
    // Echoing the chunk brings back each token it carried, so the default translation passes the
    // structural check and gives the source again once the literals are restored.
    if (kind == kTranslate || kind == kCorrect) return Sent(prompt);
    return std::string(R"({"passed":true,"score":9,"issues":[]})");
  }

  // The chunk a translation prompt carries (everything after its "Text to translate:" line).
  static std::string Sent(std::string_view prompt) {
    // The 20 is the length of the marker with its two newlines. The first match is taken, so a
    // chunk that contains the same words is still returned whole.
    const size_t at = prompt.find("Text to translate:\n\n");
    if (at != std::string_view::npos) return std::string(prompt.substr(at + 20));
    // A correction prompt wraps the current translation in tags instead. The 22 covers the opening
    // tag and its newline, and the search for the closing tag runs from the end, so the same tag
    // inside the text does not cut it short.
    const size_t open = prompt.find("<markdown_to_correct>\n");
    const size_t close = prompt.rfind("\n</markdown_to_correct>");
    return std::string(prompt.substr(open + 22, close - open - 22));
  }

  // Each element may hold a failure instead of text, which is how a test makes the client itself
  // fail. Answers that a run does not use stay queued for the next one.
  std::map<Kind, std::deque<Expected<std::string>>> answers;
  std::vector<std::string> ensured;
  // One entry for each Generate call, at the same index as its full text in prompts.
  std::vector<std::string> calls;
  std::vector<std::string> prompts;

 private:
  static constexpr const char* kNames[] = {"translate", "review", "correct", "adjudicate"};
  // Tells prompts apart by their opening words alone. Adjudication is the fallback, so rewording
  // the opening of another prompt makes it count as an adjudication here and take its answers from
  // the wrong queue.
  static Kind KindOf(std::string_view prompt) {
    if (prompt.starts_with("You are a professional")) return kTranslate;
    if (prompt.starts_with("Act as a strict")) return kReview;
    if (prompt.starts_with("You are a senior technical editor")) return kCorrect;
    return kAdjudicate;
  }
};

// Holds one registered command for the whole test, and every run in it shares the same scripted
// client and output stream.
class MarkdownCommandTest : public terminal::testing::TerminalFixture {
 protected:
  // client_ is already built when this body runs, although it is declared last, because default
  // member initializers run before the constructor body.
  MarkdownCommandTest() {
    terminal_->SetCommand("translate:markdown",
                          std::make_shared<MarkdownCommand>(
                              MarkdownServices{.http = outside_.http,
                                               .openai_base_url = "https://openai.test/v1",
                                               .env = outside_.env,
                                               .out = out_},
                              client_));
    // Has one code span and one link target, which become tokens 0 and 1 in the prompts. The extra
    // blank line at the end shows the trimming: the chunk is sent without it, and the output ends
    // in a single newline.
    WriteFile("docs/a.md", "# Title\n\nRun `make` before [the guide](guide.md).\n\n");
  }

  // Runs the standard en to pl line; `extra` goes after the fixed options.
  Status Translate(std::vector<std::string> extra = {}) {
    std::vector<std::string> words{"translate:markdown", "--source-lang=en", "--target-lang=pl",
                                   "--input=docs/a.md", "--output=docs/pl/a.md"};
    words.insert(words.end(), extra.begin(), extra.end());
    return RunWords(words);
  }
  // Adds to the end of the queue, so calls accumulate and answers are used in the order given.
  void Answer(ScriptedClient::Kind kind, std::vector<Expected<std::string>> answers) {
    for (auto& answer : answers) client_->answers[kind].push_back(std::move(answer));
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    // Kept in a local so that the text outlives any views into it that the split yields.
    const std::string printed = out_.str();
    for (const std::string_view line : gosem::SplitString(printed, "\n")) {
      // The printed text ends in a newline, so splitting leaves an empty last piece, which is
      // dropped.
      if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
  }

  std::shared_ptr<ScriptedClient> client_ = std::make_shared<ScriptedClient>();
};

// Covers the refusals at parse, then how the environment picks the provider and models.
TEST_F(MarkdownCommandTest, ParseChecksInOrderAndTheModelDefaults) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"--source-lang= ", "--target-lang=pl", "--input=a", "--output=b"},
       "translate:markdown requires --source-lang and --target-lang"},
      {{"--source-lang=en", "--target-lang=pl", "--input=a"},
       "translate:markdown requires --input and --output"},
      {{"--source-lang=en", "--target-lang=pl", "--input=a", "--output=b", "--provider=deepl"},
       "translate:markdown --provider must be openai or ollama"},
      {{"--source-lang=en", "--target-lang=pl", "--input=a", "--output=b", "--provider=openai"},
       "translate:markdown requires VORN_OPENAI_API_KEY or --api-key for the OpenAI provider"},
  };
  // Each line satisfies the checks that come before the one it should fail. The first shows that a
  // source language of a single space counts as missing.
  for (Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Modifies the case in place, hence the non-const loop variable.
    c.words.insert(c.words.begin(), "translate:markdown");
    EXPECT_THAT(RunWords(c.words), ErrorIs(c.want));
  }
  EXPECT_THAT(client_->calls, IsEmpty());

  ASSERT_THAT(Translate(), IsOk());
  // With no provider chosen, the translation model is prepared first and the review model second.
  EXPECT_THAT(client_->ensured, ElementsAre("translategemma:27b", "mistral-small:24b"));
  client_->ensured.clear();
  outside_.env.set("VORN_TRANSLATION_PROVIDER", "ollama");
  // The Markdown-specific variable wins over the general one, which says ollama, and its value is
  // accepted despite the spaces and mixed case. The variables are set after the command was
  // registered, so this also shows that defaults are read anew for each parsed line.
  outside_.env.set("VORN_MARKDOWN_TRANSLATION_PROVIDER", " OpenAI ");
  outside_.env.set("VORN_OPENAI_API_KEY", "sk-markdown");
  outside_.env.set("VORN_OPENAI_MODEL", "gpt-x");
  ASSERT_THAT(Translate(), IsOk());
  // The review model follows the model; one model is prepared once.
  EXPECT_THAT(client_->ensured, ElementsAre("gpt-x"));
  EXPECT_THAT(client_->calls.back(), HasSubstr("gpt-x structured review"));
  // An unknown option produces an error at a moment when the key is a live default, so neither the
  // message nor the output may reveal it.
  const Status refused = RunWords({"translate:markdown", "--bogus"});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), Not(HasSubstr("sk-markdown")));
  EXPECT_THAT(out_.str(), Not(HasSubstr("sk-markdown")));
}

// The default answers carry one part from translation through review to the file, and the file is
// then reused or replaced under --skip-existing.
TEST_F(MarkdownCommandTest, TranslatesReviewsAndWritesThePassingParts) {
  ASSERT_THAT(Translate(), IsOk());
  EXPECT_THAT(Lines(), ElementsAre("Translating part 1/1 with translategemma:27b\u2026",
                                   "Reviewing part 1/1 with mistral-small:24b\u2026",
                                   "Translated Markdown written to docs/pl/a.md."));
  EXPECT_EQ(ReadFile("docs/pl/a.md"),
            "# Title\n\nRun `make` before [the guide](guide.md).\n");
  EXPECT_THAT(client_->calls, ElementsAre("translategemma:27b text translate",
                                          "mistral-small:24b structured review"));
  // The model sees tokens; the reviewer sees the literals.
  EXPECT_EQ(client_->prompts[0],
            "You are a professional en to pl translator. Accurately convey the meaning and nuance "
            "of the source while using natural technical language in pl.\n"
            "Preserve Markdown structure, links, emphasis, blank lines, and every "
            "ZXQLITERAL<number>QXZ token exactly. Do not translate or alter these tokens.\n"
            "In Mermaid fences, translate all human-readable labels into pl while preserving the "
            "diagram type, node IDs, arrows, directives, and valid Mermaid syntax exactly.\n"
            "In shell fences, translate human-readable comment-only lines, but preserve the "
            "comment marker, indentation, commands, arguments, paths, variables, and shebangs "
            "exactly.\n"
            "In text fences, translate natural-language prose and diagram captions. Preserve "
            "technical values such as paths, versions, identifiers, ports, and commands.\n"
            "Return only the translated Markdown. Do not include explanations, commentary, code "
            "fences around the response, or thinking blocks.\n\nText to translate:\n\n"
            "# Title\n\nRun ZXQLITERAL0QXZ before [the guide](ZXQLITERAL1QXZ).");
  EXPECT_THAT(client_->prompts[1],
              ::testing::EndsWith("\n\nSOURCE:\n# Title\n\nRun `make` before [the "
                                  "guide](guide.md).\n\nTRANSLATION:\n# Title\n\nRun "
                                  "`make` before [the guide](guide.md)."));
  EXPECT_THAT(client_->prompts[1],
              HasSubstr("\nReturn only JSON with this exact shape: "
                        "{\"passed\":boolean,\"score\":number,\"issues\":[\"concise issue\"]}.\n"));

  // A second run with --skip-existing asks nothing.
  out_.str("");
  client_->calls.clear();
  ASSERT_THAT(Translate({"--skip-existing"}), IsOk());
  EXPECT_EQ(out_.str(),
            "Skipping docs/pl/a.md because it already exists and passes structural validation.\n");
  EXPECT_THAT(client_->calls, IsEmpty());
  // The source has no fence while this file opens one, so its structure differs and it must be
  // translated again.
  WriteFile("docs/pl/a.md", "```\nbroken");
  ASSERT_THAT(Translate({"--skip-existing"}), IsOk());
  // The stream still holds the earlier skip line, so only a substring is checked.
  EXPECT_THAT(out_.str(), HasSubstr("Regenerating docs/pl/a.md because the existing translation "
                                    "is invalid: code fence structure changed.\n"));
}

// A damaged translation is retried up to three attempts in all, while an error from the client
// ends the run at once.
TEST_F(MarkdownCommandTest, TranslationAttempts) {
  // The first answer loses token 1, the second has a token that was never sent, and the third
  // keeps both tokens around translated text.
  Answer(ScriptedClient::kTranslate, {std::string("Zepsute ZXQLITERAL0QXZ"),
                                      std::string("ZXQLITERAL9QXZ"), std::string("# Tytuł\n\nUruchom ZXQLITERAL0QXZ przed [przewodnikiem](ZXQLITERAL1QXZ).")});
  ASSERT_THAT(Translate(), IsOk());
  EXPECT_EQ(std::count(client_->calls.begin(), client_->calls.end(),
                       "translategemma:27b text translate"),
            3);
  EXPECT_THAT(out_.str(), HasSubstr("Translation damaged Markdown structure in part 1; "
                                    "retrying\u2026\nTranslating part 1/1"));
  EXPECT_EQ(ReadFile("docs/pl/a.md"),
            "# Tytuł\n\nUruchom `make` przed [przewodnikiem](guide.md).\n");

  client_->calls.clear();
  // One call is expected afterwards: a failed request is not treated as a damaged answer and is
  // not retried.
  Answer(ScriptedClient::kTranslate, {Fail("model crashed")});
  EXPECT_THAT(Translate(), ErrorIs("translate part 1: model crashed"));
  EXPECT_EQ(client_->calls.size(), 1u);
  Answer(ScriptedClient::kTranslate,
         {std::string("x"), std::string("y"), std::string("<think>z")});
  // The error gives the reason for the last attempt, here the leaked reasoning tag in the third
  // answer.
  EXPECT_THAT(Translate(), ErrorIs("translate part 1 produced invalid Markdown after 3 attempts: "
                                   "model reasoning leaked into the output"));
  // Still the text of the first successful run, since neither failure touched the file.
  EXPECT_EQ(ReadFile("docs/pl/a.md"),
            "# Tytuł\n\nUruchom `make` przed [przewodnikiem](guide.md).\n");
}

// An echoed document must survive the round trip through tokens, even where its Markdown is
// awkward or its own text looks like a token.
TEST_F(MarkdownCommandTest, ADocumentReturnedUnchangedIsWrittenAsItWas) {
  const std::string documents[] = {
      "# Title\n\nRun this:\n\n```bash\nmake install",
      "Three backticks ```inside``` a line.",
      "The token ZXQLITERAL0QXZ, a bare ZXQLITERAL and `ZXQLITERAL1QXZ` stay.",
      "```text\nZXQLITERAL7QXZ means seven\nand more\n```\n\n[link](ZXQLITERAL0QXZ)",
      "A `span with ```a fence``` inside` and [a target](`code`).",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    WriteFile("docs/a.md", document);
    // Cleared for each document, so the check for a retry below speaks of this one alone.
    out_.str("");
    EXPECT_THAT(Translate(), IsOk());
    EXPECT_EQ(ReadFile("docs/pl/a.md"), document + "\n");
    EXPECT_THAT(out_.str(), Not(HasSubstr("retrying")));
  }
}

// Traces how a review and an adjudication together decide a part. A review passes alone at 8;
// below that, or with passed false, the adjudicator is asked. Its passed true suffices even at
// score 5. If it refuses, 7.0 with mere wording issues or none is accepted, while "sentence
// omitted" or a score of 5.5 fails the part.
TEST_F(MarkdownCommandTest, Verdicts) {
  struct Case {
    std::string name;
    std::vector<std::string> reviews;
    std::vector<std::string> adjudications;
    // The failure messages show the review's 7.0 or 5.5 rather than the adjudicator's lower 6.5 or
    // 3, but list the adjudicator's issues. For two undecodable answers the error is that of the
    // second: "not json" starts like null and breaks at the 'o'.
    std::string want_error;  // "" when written
    bool accepted = false;   // the accepting line printed
  } cases[] = {
      {"passing at once", {R"({"passed":true,"score":8,"issues":[]})"}, {}, ""},
      {"7.0 adjudicated to wording preferences",
       {R"({"passed":true,"score":7,"issues":["x"]})"},
       {R"({"passed":false,"score":6.5,"issues":["prefer a shorter heading"]})"},
       "",
       true},
      {"7.0 adjudicated to an omission",
       {R"({"passed":true,"score":7,"issues":["x"]})"},
       {R"({"passed":false,"score":6.5,"issues":["sentence omitted"]})"},
       "translation quality is insufficient in part 1 (score 7.0/10): sentence omitted"},
      {"passed false at 9 is adjudicated",
       {R"({"passed":false,"score":9,"issues":["Missing content"]})"},
       {R"({"passed":true,"score":5,"issues":[]})"},
       ""},
      {"no issues at 7 is accepted",
       {R"({"passed":false,"score":7,"issues":[]})"},
       {R"({"passed":false,"score":3,"issues":[]})"},
       "",
       true},
      {"no issues at 5.5 fails",
       {R"({"passed":false,"score":5.5,"issues":[]})"},
       {R"({"passed":false,"score":3,"issues":[]})"},
       "translation quality is insufficient in part 1 (score 5.5/10): "},
      {"issues missing", {R"({"passed":true,"score":9})"}, {},
       R"(review part 1: quality model response is missing required passed, score, or issues fields: {"passed":true,"score":9})"},
      {"a score of 11", {R"(<think>hm</think>{"passed":true,"score":11,"issues":[]})"}, {},
       "review part 1: quality model returned an invalid score 11.0"},
      {"two undecodable answers", {"{\"passed\":", "not json"}, {},
       "review part 1: quality model returned invalid JSON after retry: invalid character 'o' in "
       "literal null (expecting 'u')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the output of the previous case, so that the file's existence reflects this run.
    std::filesystem::remove_all(dir_ + "/docs/pl");
    out_.str("");
    // A case that fails early may leave answers unused, and they would otherwise feed the next
    // case.
    client_->answers.clear();
    for (const std::string& r : c.reviews) Answer(ScriptedClient::kReview, {r});
    for (const std::string& a : c.adjudications) Answer(ScriptedClient::kAdjudicate, {a});
    const Status got = Translate();
    if (c.want_error.empty()) {
      EXPECT_THAT(got, IsOk());
      EXPECT_TRUE(std::filesystem::exists(dir_ + "/docs/pl/a.md"));
    } else {
      EXPECT_THAT(got, ErrorIs(c.want_error));
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/docs/pl/a.md"));
    }
    // Compares presence with the flag, so the line is also checked to be absent where a part
    // passes properly or fails.
    EXPECT_EQ(out_.str().find("Accepting part 1: remaining review comments are non-blocking "
                              "wording preferences.\n") != std::string::npos,
              c.accepted);
    // Expected exactly when the case scripts an adjudication, so an unplanned one, which the
    // default answer would quietly approve, fails the test.
    EXPECT_EQ(out_.str().find("Adjudicating final quality of part 1/1 with "
                              "mistral-small:24b\u2026\n") != std::string::npos,
              !c.adjudications.empty());
    // Only undecodable JSON earns a second request. An answer that decodes but lacks a field or
    // has a score out of range fails at once.
    const size_t retries = c.name == "two undecodable answers" ? 1 : 0;
    const std::string printed = out_.str();
    // Splitting yields one piece more than there are matches, hence the subtraction.
    EXPECT_EQ(gosem::SplitString(printed, "retrying review").size() - 1, retries);
  }
}

// With --correct, a correction must keep the tokens just as a translation must; after three bad
// ones the uncorrected text goes on to adjudication.
TEST_F(MarkdownCommandTest, CorrectionsThatBreakLiteralsAreDiscarded) {
  Answer(ScriptedClient::kReview, {std::string(R"({"passed":false,"score":6,"issues":["a","b"]})")});
  // The first two have no tokens; the third repeats token 0 and lacks token 1, so having the right
  // number of tokens is not enough.
  Answer(ScriptedClient::kCorrect, {std::string("Bez tokenów"), std::string("Nadal bez"),
                                    std::string("ZXQLITERAL0QXZ ZXQLITERAL0QXZ")});
  Answer(ScriptedClient::kAdjudicate, {std::string(R"({"passed":true,"score":8,"issues":[]})")});
  ASSERT_THAT(Translate({"--correct"}), IsOk());
  const std::string printed = out_.str();
  // Three corrections are rejected but only two lines announce a retry, since the third rejection
  // prints the line that keeps the original.
  EXPECT_EQ(gosem::SplitString(printed, "discarding it and retrying").size() - 1, 2u);
  EXPECT_THAT(printed, HasSubstr("Smoothing part 1/1 with mistral-small:24b (pass 3/3)\u2026\n"
                                 "Correction changed protected Markdown in part 1 after 3 "
                                 "attempts; keeping the original translation for final review.\n"
                                 "Adjudicating final quality of part 1/1"));
  // The correction prompt carries the issues joined, the protected chunk and translation.
  const auto correction = std::find_if(client_->prompts.begin(), client_->prompts.end(),
                                       [](const std::string& p) {
                                         return p.starts_with("You are a senior technical editor");
                                       });
  ASSERT_NE(correction, client_->prompts.end());
  // The issues are joined with a newline and a dash between them, so "a" and "b" become "a", then
  // "- b", with no dash before the first.
  EXPECT_THAT(*correction, HasSubstr("\n\n<review_issues>\na\n- b\n</review_issues>\n\n"
                                     "<source_markdown language=\"en\">\n# Title\n\nRun "
                                     "ZXQLITERAL0QXZ before"));
  // The original translation, with its literals restored, is what gets written.
  EXPECT_EQ(ReadFile("docs/pl/a.md"),
            "# Title\n\nRun `make` before [the guide](guide.md).\n");
}

// The first review's 6 leads to a correction, which the client echoes, and the second review's 7
// leads to adjudication. The adjudicator's approval then ends the work after one of the three
// possible passes.
TEST_F(MarkdownCommandTest, ASmoothedPartIsReviewedAndAdjudicatedWithinThePasses) {
  Answer(ScriptedClient::kReview, {std::string(R"({"passed":false,"score":6,"issues":["a"]})"),
                                   std::string(R"({"passed":false,"score":7,"issues":["b"]})")});
  Answer(ScriptedClient::kAdjudicate, {std::string(R"({"passed":true,"score":5,"issues":[]})")});
  ASSERT_THAT(Translate({"--correct"}), IsOk());
  EXPECT_THAT(client_->calls,
              ElementsAre("translategemma:27b text translate", "mistral-small:24b structured review",
                          "mistral-small:24b text correct", "mistral-small:24b structured review",
                          "mistral-small:24b structured adjudicate"));
  // The wording lacks "final", which marks an adjudication made within the passes rather than
  // after them.
  EXPECT_THAT(out_.str(), HasSubstr("Adjudicating quality of part 1/1 with mistral-small:24b\u2026\n"));
}

// Each refusal must come before a model is prepared or asked, so bad input costs no request.
TEST_F(MarkdownCommandTest, BadInputIsRefusedBeforeAnyRequest) {
  WriteFile("blank.md", " \n\n");
  // Both the input and the link map file are bad here; the error shows that the empty input is
  // noticed first.
  EXPECT_THAT(RunWords({"translate:markdown", "--source-lang=en", "--target-lang=pl",
                        "--input=blank.md", "--output=o.md", "--link-map-file=missing.json"}),
              ErrorIs("translate:markdown input is empty"));
  // An empty value is still an entry, and it has no "=" to split at.
  EXPECT_THAT(Translate({"--link-map="}),
              ErrorIs("invalid --link-map \"\": expected source=destination"));
  EXPECT_THAT(Translate({"--link-map-file=missing.json"}), ErrorContains("read Markdown link map: "));
  EXPECT_THAT(RunWords({"translate:markdown", "--source-lang=en", "--target-lang=pl",
                        "--input=docs/a.md", "--output=../o.md"}),
              ErrorIs("path \"../o.md\" must be within the current working directory"));
  EXPECT_THAT(RunWords({"translate:markdown", "--source-lang=en", "--target-lang=pl",
                        "--input=none.md", "--output=o.md"}),
              ErrorContains("read Markdown input: "));
  EXPECT_THAT(client_->calls, IsEmpty());
  EXPECT_THAT(client_->ensured, IsEmpty());
  // Link maps rewrite the source before anything else: the English documentation link, left
  // as it is, would fail the check of the translation.
  WriteFile("docs/a.md", "# Title\n\nSee [the guide](/doc/en/guide.md).\n");
  // The echoed translation keeps a link under /doc/en/, which is refused when the target is pl.
  EXPECT_THAT(Translate(), ErrorContains("source-language documentation link"));
  // The file nests its mappings by source language, then by target language.
  WriteFile("links.json", R"({"en":{"pl":{"/doc/en/":"/doc/pl/"}}})");
  // Both kinds of mapping apply together. The client only echoes, so the Polish heading comes from
  // the mapping, which shows that mappings reach plain text as well as links.
  ASSERT_THAT(Translate({"--link-map=Title=Tytuł", "--link-map-file=links.json"}), IsOk());
  EXPECT_EQ(ReadFile("docs/pl/a.md"), "# Tytuł\n\nSee [the guide](/doc/pl/guide.md).\n");
}

// One blocking issue is enough, wherever it stands in the list. "left in English" blocks but
// "leftover wording" does not, so the bare word "left" is not what matches. An empty list does not
// block.
TEST(HasBlockingReviewIssues, PhrasesAnywhereIgnoringCase) {
  const std::vector<std::string> blocking{"tone", "A sentence was OMITTED"};
  const std::vector<std::string> fine{"prefer a shorter heading", "leftover wording"};
  EXPECT_TRUE(HasBlockingReviewIssues(blocking));
  EXPECT_FALSE(HasBlockingReviewIssues(fine));
  EXPECT_TRUE(HasBlockingReviewIssues(std::vector<std::string>{"text left in English"}));
  EXPECT_FALSE(HasBlockingReviewIssues(std::vector<std::string>{}));
}

}  // namespace
}  // namespace vorn::translatec
