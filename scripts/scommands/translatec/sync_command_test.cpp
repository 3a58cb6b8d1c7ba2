/*
 * Runs translate:sync from the command line down to HTTP against fake Ollama and OpenAI servers.
 * Most tests define keys with translate:json, which shares the registry, then sync and check three
 * things: the requests the servers received, the printed text and the files written. The last two
 * tests call the helpers SupportedLanguages and Confined directly. SetUp has to start the servers
 * before it can build the client and the command, since both need values from them.
 */
#include "scripts/scommands/translatec/sync_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/net/testing/fake_https_server.h"
#include "scripts/scommands/translatec/confined.h"
#include "scripts/scommands/translatec/json_command.h"
#include "scripts/scommands/translatec/register.h"
#include "testing/expected_matchers.h"

namespace vorn::translatec {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::vorn::net::testing::FakeHttpsServer;
using ::vorn::net::testing::FakeReply;
using ::vorn::net::testing::Scheme;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Distinctive enough that finding it in a printed text can only mean that the key leaked.
constexpr std::string_view kKey = "sk-never-shown-4242";

// translate:json and translate:sync over one registry, translate:sync with the target
// languages en and pl, talking to a fake Ollama (plain HTTP) or a fake OpenAI (HTTPS) through
// a real client that trusts the fake's certificate.
class SyncCommandTest : public terminal::testing::TerminalFixture {
 protected:
  // In SetUp rather than a constructor, because the ASSERT macros return from the function and
  // can't be used in a constructor.
  void SetUp() override {
    Expected<std::unique_ptr<FakeHttpsServer>> ollama = FakeHttpsServer::Start(Scheme::kHttp);
    ASSERT_THAT(ollama, IsOk());
    ollama_ = std::move(*ollama);
    Expected<std::unique_ptr<FakeHttpsServer>> openai = FakeHttpsServer::Start();
    ASSERT_THAT(openai, IsOk());
    openai_ = std::move(*openai);
    // Needs the running OpenAI fake, whose certificate is added to the client's roots; without it
    // the HTTPS requests would fail verification.
    Expected<std::unique_ptr<net::HttpClient>> client =
        net::NewCurlHttpClient({.extra_root_certificate_pem = openai_->certificate_pem()});
    ASSERT_THAT(client, IsOk());
    client_ = std::move(*client);
    terminal_->SetCommand("translate:json", NewJSONCommand(registry_));
    // Built directly with fixed languages and no resolver, so Run uses en and pl as given.
    // Warnings go to err_, apart from the normal output in out_.
    terminal_->SetCommand(
        "translate:sync",
        std::make_shared<SyncCommand>(
            registry_, SyncServices{.languages = {"en", "pl"},
                                    .http = *client_,
                                    .openai_base_url = openai_->Url("/v1"),
                                    .env = outside_.env,
                                    .out = out_,
                                    .err = err_}));
    // The 404 makes the model look missing, so EnsureModel has to pull it before the first
    // translation.
    ollama_->Route("/api/show", FakeReply{.status = 404});
    ollama_->Route("/api/pull", FakeReply{.body = R"({"status":"success"})"});
    ollama_->Route("/api/generate", FakeReply{.body = R"({"response":"Cześć"})"});
  }

  std::string Catalog() const { return dir_ + "/i18n/messages.json"; }

  // Puts the keys into the shared registry; nothing reaches the disk until a sync saves it.
  Status Define(std::string_view body) {
    return RunWords({"translate:json", "--out=" + Catalog(), "--body=" + std::string(body)});
  }

  // The Ollama URL is passed in each run, also when OpenAI is the provider, so no test can reach a
  // real local server by default. `extra` comes last.
  Status Sync(std::vector<std::string> extra = {}) {
    std::vector<std::string> words{"translate:sync", "--catalog=" + Catalog(),
                                   "--out-dir=" + dir_ + "/out", "--ollama-url=" + ollama_->Url("")};
    words.insert(words.end(), extra.begin(), extra.end());
    return RunWords(words);
  }

  // Counts the translations asked for, leaving out the requests that prepare the model. The count
  // runs over the whole test and is not reset between syncs.
  int Generated() const {
    int n = 0;
    for (const auto& r : ollama_->requests()) n += r.target == "/api/generate";
    return n;
  }

  std::shared_ptr<translate::Registry> registry_ = std::make_shared<translate::Registry>(*disk_);
  std::unique_ptr<FakeHttpsServer> ollama_;
  std::unique_ptr<FakeHttpsServer> openai_;
  std::unique_ptr<net::HttpClient> client_;
  std::ostringstream err_;
};

TEST_F(SyncCommandTest, ParseChecksInOrder) {
  // A blank provider variable falls back to "ollama", so the first two lines fail for their
  // missing flags and not for the provider.
  outside_.env.set("VORN_TRANSLATION_PROVIDER", "");
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"translate:sync", "--out-dir=o"}, "translate:sync requires at least one --catalog"},
      {{"translate:sync", "--catalog=m.json"}, "translate:sync requires --out-dir"},
      {{"translate:sync", "--catalog=m.json", "--out-dir=o", "--provider=deepl"},
       "translate:sync --provider must be openai or ollama"},
      {{"translate:sync", "--catalog=m.json", "--out-dir=o", "--provider=openai"},
       "translate:sync requires VORN_OPENAI_API_KEY or --api-key"},
  };
  // Each line satisfies the checks before its own: the third has a catalog and a directory but an
  // unknown provider, the fourth a known provider but no key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_THAT(RunWords(c.words), ErrorIs(c.want));
  }
  // The refusals come from Validate, before Run could contact the server.
  EXPECT_THAT(ollama_->requests(), IsEmpty());
}

// The first sync translates one key into pl; the second finds it current.
TEST_F(SyncCommandTest, TranslatesWritesTheRuntimeCatalogsAndThenHasNothingToDo) {
  ASSERT_THAT(Define("title = \"Hello\""), IsOk());
  ASSERT_THAT(Sync(), IsOk());
  // There is no line for en: the text is already in that language, so one key with two target
  // languages gives one translation.
  EXPECT_EQ(out_.str(), "Translating " + Catalog() +
                            "\u2026\n  translated title [pl]\nTranslations are up to date.\n");
  EXPECT_EQ(ReadFile("out/messages.pl.json"), "{\n  \"title\": \"Cześć\"\n}\n");
  EXPECT_EQ(ReadFile("out/messages.en.json"), "{\n  \"title\": \"Hello\"\n}\n");
  // The flush writes per-language files beside the catalog as well, apart from those in the output
  // directory.
  EXPECT_EQ(ReadFile("i18n/messages.pl.json"), "{\n  \"title\": \"Cześć\"\n}\n");
  EXPECT_THAT(ReadFile("i18n/messages.json"),
              HasSubstr("\"provider\": \"ollama:translategemma:27b\""));
  EXPECT_EQ(Generated(), 1);
  // The model was missing: shown, then pulled, before the one generation.
  std::vector<std::string> targets;
  for (const auto& r : ollama_->requests()) targets.push_back(r.target);
  EXPECT_THAT(targets, ElementsAre("/api/show", "/api/pull", "/api/generate"));

  // Remembered to show that the second sync does not rewrite a runtime catalog whose content is
  // unchanged.
  const auto written = std::filesystem::last_write_time(dir_ + "/out/messages.pl.json");
  out_.str("");
  ASSERT_THAT(Sync(), IsOk());
  // Still 1, the generation of the first sync, so the second asked for none.
  EXPECT_EQ(Generated(), 1);
  EXPECT_EQ(std::filesystem::last_write_time(dir_ + "/out/messages.pl.json"), written);
  EXPECT_EQ(out_.str(), "Translating " + Catalog() + "\u2026\nTranslations are up to date.\n");
}

TEST_F(SyncCommandTest, AChangedPlaceholderFailsTheRunAfterEverythingElseIsWritten) {
  ASSERT_THAT(Define("greet = \"Hello {{name}}\"\ntitle = \"Title\""), IsOk());
  // The replies are used up in order: greet gets the first, which lacks {{name}} and is refused,
  // and title gets the second.
  ollama_->RouteQueue("/api/generate", {FakeReply{.body = R"({"response":"Cześć"})"},
                                        FakeReply{.body = R"({"response":"Tytuł"})"}});
  EXPECT_THAT(Sync(), ErrorIs("translation sync failed: greet (pl): translation changed "
                              "placeholders"));
  // The failure of greet has not stopped title, which was translated after it.
  EXPECT_THAT(out_.str(), HasSubstr("  translated title [pl]\n"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("up to date")));
  // The refused translation is not stored; the runtime catalog carries the source text of greet in
  // its place.
  EXPECT_EQ(ReadFile("out/messages.pl.json"),
            "{\n  \"greet\": \"Hello {{name}}\",\n  \"title\": \"Tytuł\"\n}\n");
  // Without --continue-on-error the failure is returned as the run's error and not printed as a
  // warning too.
  EXPECT_EQ(err_.str(), "");
}

TEST_F(SyncCommandTest, ContinueOnErrorWarnsInsteadOfFailing) {
  // The fixture's standing reply has no placeholder, so the one key fails here as well.
  ASSERT_THAT(Define("greet = \"Hello {{name}}\""), IsOk());
  ASSERT_THAT(Sync({"--continue-on-error"}), IsOk());
  EXPECT_EQ(err_.str(), "translation warning: greet (pl): translation changed placeholders\n");
  // The run succeeds, yet the closing line is left out, because it is tied to an empty failure
  // list and not to the status.
  EXPECT_THAT(out_.str(), Not(HasSubstr("up to date")));
}

// Tries a directory outside, a catalog outside and a server that does not answer, each of which
// must end the run early.
TEST_F(SyncCommandTest, NothingIsAskedOrWrittenBeforeThePathsAndTheServerAreFine) {
  ASSERT_THAT(Define("title = \"Hello\""), IsOk());
  EXPECT_THAT(RunWords({"translate:sync", "--catalog=" + Catalog(), "--out-dir=../out",
                        "--ollama-url=" + ollama_->Url("")}),
              ErrorContains("must be within the current working directory"));
  EXPECT_THAT(RunWords({"translate:sync", "--catalog=../x.json", "--out-dir=out",
                        "--ollama-url=" + ollama_->Url("")}),
              ErrorContains("path \"../x.json\" must be within the current working directory"));
  // Both paths were refused before MakeProvider, so not even the model was looked up.
  EXPECT_THAT(ollama_->requests(), IsEmpty());
  EXPECT_THAT(RunWords({"translate:sync", "--catalog=" + Catalog(), "--out-dir=" + dir_ + "/out",
                        "--ollama-url=http://127.0.0.1:1/"}),
              ErrorContains("prepare Ollama model translategemma:27b: connect to Ollama at "
                            "http://127.0.0.1:1 (start it with `ollama serve`): Post "
                            "\"http://127.0.0.1:1/api/show\": "));
  // The provider is made ready before the loop prints its first "Translating" line.
  EXPECT_EQ(out_.str(), "");
  // The defined key is still in memory alone, since each run returned before a checkpoint or a
  // flush.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/i18n"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out"));
}

TEST_F(SyncCommandTest, OpenAITakesTheKeyFromTheEnvironmentAndNeverShowsIt) {
  // Spaces and capitals are deliberate: PrepareDefaults has to turn this into "openai".
  outside_.env.set("VORN_TRANSLATION_PROVIDER", " OpenAI ");
  outside_.env.set("VORN_OPENAI_API_KEY", std::string(kKey));
  openai_->Route("/v1/chat/completions",
                 FakeReply{.body = R"({"choices":[{"message":{"content":"Cześć"}}]})"});
  ASSERT_THAT(Define("title = \"Hello\""), IsOk());
  ASSERT_THAT(Sync(), IsOk());
  // A single request, for pl; unlike Ollama, this provider has no model to prepare first.
  ASSERT_EQ(openai_->requests().size(), 1u);
  EXPECT_EQ(openai_->requests()[0].Header("Authorization"), "Bearer " + std::string(kKey));
  // Neither --model nor VORN_OPENAI_MODEL is set yet, so MakeProvider falls back to the default
  // model.
  EXPECT_THAT(openai_->requests()[0].body, HasSubstr(R"("model":"gpt-4o-mini")"));
  EXPECT_THAT(ReadFile("i18n/messages.json"), HasSubstr("\"provider\": \"openai:gpt-4o-mini\""));
  EXPECT_THAT(ollama_->requests(), IsEmpty());

  // A decoding error prints the usage listing: the key's default is not in it, while the
  // other defaults are.
  const Status refused = RunWords({"translate:sync", "--bogus"});
  // A Status converts to false when it holds an error; the message is read below, so this must be
  // an ASSERT.
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("(default \"openai\")"));
  EXPECT_THAT(refused.error().message(), HasSubstr("-api-key string"));
  // The named model variable gives the model when --model is blank.
  outside_.env.set("VORN_OPENAI_MODEL", " gpt-5.6-mini ");
  // Without --force the title would count as translated and no second request would show the new
  // model.
  ASSERT_THAT(Sync({"--force"}), IsOk());
  EXPECT_THAT(openai_->requests().back().body, HasSubstr(R"("model":"gpt-5.6-mini")"));
  // Covers everything printed by both syncs as well as the usage listing.
  for (const std::string& text : {out_.str(), err_.str(), refused.error().message()}) {
    EXPECT_THAT(text, Not(HasSubstr(kKey)));
  }
}

TEST_F(SyncCommandTest, TheCommandsOwnVariableAndTheCommandLineWinOverTheNamedOnes) {
  // The named variable says openai, so each run below shows that a stronger source has replaced
  // it.
  outside_.env.set("VORN_TRANSLATION_PROVIDER", "openai");
  outside_.env.set("VORN_OLLAMA_MODEL", "llama-from-env");
  ASSERT_THAT(Define("title = \"Hello\""), IsOk());
  // The decoder's own variable of --provider (the process environment) over the named one.
  ASSERT_EQ(setenv("VORN_PROVIDER", "ollama", 1), 0);
  // setenv changes the real process environment, unlike outside_.env. The status is kept and
  // checked after unsetenv, so a failed ASSERT can't leave the variable set for later tests.
  const Status by_variable = Sync();
  unsetenv("VORN_PROVIDER");
  ASSERT_THAT(by_variable, IsOk());
  // The model comes from VORN_OLLAMA_MODEL although the named provider was openai, because
  // Validate picks the variable after the provider is settled.
  EXPECT_THAT(ReadFile("i18n/messages.json"), HasSubstr("\"provider\": \"ollama:llama-from-env\""));
  // Flags beat both kinds of variable. --force is needed, as the stored translation is current and
  // would keep its old provider entry.
  ASSERT_THAT(Sync({"--provider=ollama", "--model=gemma", "--force"}), IsOk());
  EXPECT_THAT(ReadFile("i18n/messages.json"), HasSubstr("\"provider\": \"ollama:gemma\""));
}

// " en" is trimmed first and then dropped as a repeat of "en", while "PL" stays beside "pl"
// because case counts.
TEST(SupportedLanguages, TrimsDropsEmptyAndRepeatedCodesAndKeepsTheOrder) {
  const std::vector<std::string> in{"en", "pl", " en", "", "  ", "de", "PL"};
  EXPECT_THAT(SupportedLanguages(in), ElementsAre("en", "pl", "de", "PL"));
  EXPECT_THAT(SupportedLanguages(std::vector<std::string>{}), IsEmpty());
}

TEST_F(SyncCommandTest, ConfinedSkipsEmptyPathsAndStopsAtTheFirstOutside) {
  // An absolute path is accepted as long as it lies inside the working directory.
  const std::vector<std::string> fine{"", "a/b.json", dir_ + "/c"};
  EXPECT_THAT(Confined(ctx_, fine), IsOk());
  // The second entry is the one reported; /etc/passwd would be refused too, but the check has
  // stopped by then.
  const std::vector<std::string> outside{"a", "../b", "/etc/passwd"};
  EXPECT_THAT(Confined(ctx_, outside),
              ErrorIs("path \"../b\" must be within the current working directory"));
}

}  // namespace
}  // namespace vorn::translatec
