/*
 * Runs both translation providers against a local fake server and checks the exact requests they
 * send and the exact results or errors they return. Each fixture starts a server and a real curl
 * client in SetUp; a test routes canned replies by path, calls the provider and then reads back
 * the recorded requests. Two tests without a fixture cover the case where nothing answers. The
 * expected bodies include the prompt text and the member order, so a change to either in the
 * providers must be made here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "platform/net/testing/fake_https_server.h"
#include "scripts/scommon/translate/ollama_provider.h"
#include "scripts/scommon/translate/openai_provider.h"
#include "testing/expected_matchers.h"

namespace vorn::translate {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::vorn::net::testing::FakeHttpsServer;
using ::vorn::net::testing::FakeReply;
using ::vorn::net::testing::FakeRequest;
using ::vorn::net::testing::Scheme;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

constexpr std::string_view kKey = "sk-test-secret-0123456789";

// The request body as compact JSON with its members in the order sent.
std::string Body(const FakeRequest& request) {
  // Parsing and rewriting removes differences in white space but keeps the member order, so tests
  // can compare whole strings. A body that is not JSON fails the test here and yields an empty
  // string instead of reading a missing value.
  Expected<json::Value> value = json::Parse(request.body);
  EXPECT_THAT(value, IsOk()) << request.body;
  return value ? json::WriteCompact(*value, json::HtmlEscaping::kRaw) : "";
}

// Talks HTTPS, so the client is given the fake server's own certificate as an extra root. That is
// why the server has to be started before the client is made.
class OpenAIProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Expected<std::unique_ptr<FakeHttpsServer>> server = FakeHttpsServer::Start();
    // ASSERT leaves SetUp on failure, so the dereference in the next step is reached only with a
    // value.
    ASSERT_THAT(server, IsOk());
    server_ = std::move(*server);
    Expected<std::unique_ptr<net::HttpClient>> client =
        net::NewCurlHttpClient({.extra_root_certificate_pem = server_->certificate_pem()});
    ASSERT_THAT(client, IsOk());
    client_ = std::move(*client);
  }

  // The base URL ends in "/" while the route has a single slash before "chat", so each call
  // through this helper also checks that the provider strips it. Routing the path again in a later
  // call sets the reply for that call.
  Expected<std::string> Translate(std::string model, std::string_view context,
                                  FakeReply reply) {
    server_->Route("/v1/chat/completions", std::move(reply));
    OpenAIProvider provider(std::string(kKey), std::move(model), server_->Url("/v1/"), *client_);
    return provider.Translate(Context::Background(), "en", "pl", "Save {{name}}", context);
  }

  // Members are destroyed in reverse order, so the client goes away before the server it talks to.
  std::unique_ptr<FakeHttpsServer> server_;
  std::unique_ptr<net::HttpClient> client_;
};

// The reply holds two choices and unknown members such as "id". The first content has blanks and a
// newline around it, which must be trimmed, and the second, "no", must be ignored.
TEST_F(OpenAIProviderTest, SendsOneChatCompletionAndReadsTheFirstChoice) {
  const Expected<std::string> got =
      Translate("gpt-4o-mini", "Button label",
                FakeReply{.body = R"({"id":"x","choices":[{"message":{"role":"assistant",)"
                                  R"("content":"  Zapisz {{name}}\n"}},{"message":{"content":"no"}}]})"});
  EXPECT_THAT(got, HasValue(std::string("Zapisz {{name}}")));
  const std::vector<FakeRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  // Comparing the whole body also proves that "reasoning_effort" is absent and that the system
  // message precedes the user message.
  EXPECT_EQ(Body(requests[0]),
            R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"You are a )"
            R"(professional translation engine. Return only the translation. Preserve )"
            R"({{placeholder}} tokens exactly."},{"role":"user","content":"Translate from EN )"
            R"(to PL.\nContext (do not translate): Button label\nText to translate:\nSave )"
            R"({{name}}"}],"temperature":0})");
}

TEST_F(OpenAIProviderTest, PromptAndSamplingFollowTheContextAndTheModel) {
  struct Case {
    std::string model;
    std::string context;
    // Compared with encoded JSON, where a newline is a backslash and an "n"; hence the doubled
    // backslashes in the rows.
    std::string want_prompt;
    std::string want_sampling;
  } cases[] = {
      {"GPT-5.6-mini", "", "Translate from EN to PL.\\nText to translate:\\nSave {{name}}",
       R"("reasoning_effort":"none")"},
      {"gpt-4o-mini", " \t ", "Translate from EN to PL.\\nText to translate:\\nSave {{name}}",
       R"("temperature":0)"},
      {"gpt-5.5", "Menu", "Translate from EN to PL.\\nContext (do not translate): Menu\\nText to translate:\\nSave {{name}}",
       R"("temperature":0)"},
  };
  const FakeReply answer{.body = R"({"choices":[{"message":{"content":"ok"}}]})"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // The server keeps the requests of earlier rows, so the count before the call is the index of
    // the request that the call adds.
    const size_t before = server_->requests().size();
    ASSERT_THAT(Translate(c.model, c.context, answer), IsOk());
    const std::string body = Body(server_->requests().at(before));
    // The opening quote and the closing "}] pin the prompt as the complete content of the last
    // message, so a stray context line would be caught.
    EXPECT_THAT(body, HasSubstr(R"("content":")" + c.want_prompt + R"("}])"));
    // Ending right after the message list with one sampling member shows that the other one was
    // not sent.
    EXPECT_THAT(body, ::testing::EndsWith("}]," + c.want_sampling + "}"));
  }
}

// The rows cover both ways to have no translation, two bad statuses and two undecodable bodies.
// "not json" starts like the literal null, so the parser gives up at its second letter, "o". The
// 503 row shows that the reason sent by the server, "Busy Now", is kept in the message.
TEST_F(OpenAIProviderTest, RefusalsNameTheStatusAndNeverTheKey) {
  struct Case {
    FakeReply reply;
    std::string want;
  } cases[] = {
      {{.body = R"({"choices":[]})"}, "OpenAI returned no translation"},
      {{.body = R"({"choices":[{"message":{"content":" \n"}}]})"}, "OpenAI returned no translation"},
      {{.status = 429, .body = "  {\"error\":\"slow down\"}\n"},
       "OpenAI API 429 Too Many Requests: {\"error\":\"slow down\"}"},
      {{.status = 503, .reason = "Busy Now", .body = "later"}, "OpenAI API 503 Busy Now: later"},
      {{.body = "not json"}, "invalid character 'o' in literal null (expecting 'u')"},
      {{.body = R"({"choices":{"message":1}})"},
       "json: cannot unmarshal object into Go struct field chatResponse.choices of type "
       "[]translate.choice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const Expected<std::string> got = Translate("gpt-4o-mini", "", c.reply);
    EXPECT_THAT(got, ErrorIs(c.want));
    // Without this guard, an unexpected success would go on to read an error that is not there.
    if (!got) {
      EXPECT_THAT(got.error().message(), ::testing::Not(HasSubstr(kKey)));
    }
  }
}

// Relies on nothing listening on port 1 of the local host. Only the start of the message is
// compared, as the rest is the client's own account of the failed connection.
TEST(OpenAIProvider, NoServerIsTheClientsErrorUnchanged) {
  Expected<std::unique_ptr<net::HttpClient>> client = net::NewCurlHttpClient({});
  ASSERT_THAT(client, IsOk());
  OpenAIProvider provider(std::string(kKey), "gpt-4o-mini", "https://127.0.0.1:1", **client);
  EXPECT_EQ(provider.Name(), "openai:gpt-4o-mini");
  const Expected<std::string> got =
      provider.Translate(Context::Background(), "en", "pl", "Hello", "");
  EXPECT_THAT(got, ErrorContains("Post \"https://127.0.0.1:1/chat/completions\": "));
  if (!got) {
    EXPECT_THAT(got.error().message(), ::testing::Not(HasSubstr(kKey)));
  }
}

// Uses plain HTTP, so the client needs no extra certificate.
class OllamaProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Expected<std::unique_ptr<FakeHttpsServer>> server = FakeHttpsServer::Start(Scheme::kHttp);
    ASSERT_THAT(server, IsOk());
    server_ = std::move(*server);
    Expected<std::unique_ptr<net::HttpClient>> client = net::NewCurlHttpClient({});
    ASSERT_THAT(client, IsOk());
    client_ = std::move(*client);
  }

  // Adds blanks and two slashes around the address, so that tests using this helper also pass
  // through the trimming in NewOllamaProvider.
  OllamaProvider Provider(std::string_view model = "") {
    return NewOllamaProvider(" " + server_->Url("//") + " ", model, *client_);
  }

  // Gives one line per recorded request, such as "POST /api/show" followed by its body, so a
  // single ElementsAre checks count, order and content.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const FakeRequest& r : server_->requests()) {
      calls.push_back(r.method + " " + r.target + " " + Body(r));
    }
    return calls;
  }

  std::unique_ptr<FakeHttpsServer> server_;
  std::unique_ptr<net::HttpClient> client_;
};

// The address and the model are treated differently: blanks around the address are dropped, but "
// llama3 " keeps its own. A model made only of blanks gives the default.
TEST_F(OllamaProviderTest, NewOllamaProviderTrimsTheAddressAndDefaults) {
  net::HttpClient& client = *client_;
  EXPECT_EQ(NewOllamaProvider("", "", client).base_url(), "http://127.0.0.1:11434");
  EXPECT_EQ(NewOllamaProvider("  \t", " ", client).model(), "translategemma:27b");
  EXPECT_EQ(NewOllamaProvider(" http://gpu.test:11434/// ", " llama3 ", client).base_url(),
            "http://gpu.test:11434");
  EXPECT_EQ(NewOllamaProvider("", " llama3 ", client).model(), " llama3 ");
  EXPECT_EQ(NewOllamaProvider("", "llama3", client).Name(), "ollama:llama3");
}

// The 404 from the show is what sets off the pull. ElementsAre also fails if the order is reversed
// or a third request is sent.
TEST_F(OllamaProviderTest, EnsureModelPullsAModelTheServerLacks) {
  server_->Route("/api/show", FakeReply{.status = 404, .body = "{\"error\":\"not found\"}"});
  server_->Route("/api/pull", FakeReply{.body = "{\"status\":\"success\"}"});
  OllamaProvider provider = Provider();
  EXPECT_EQ(provider.base_url(), server_->Url(""));
  ASSERT_THAT(provider.EnsureModel(Context::Background()), IsOk());
  EXPECT_THAT(Calls(), ElementsAre(R"(POST /api/show {"model":"translategemma:27b"})",
                                   R"(POST /api/pull {"model":"translategemma:27b","stream":false})"));
  EXPECT_EQ(server_->requests()[0].Header("Content-Type"), "application/json");
}

TEST_F(OllamaProviderTest, EnsureModelRefusals) {
  struct Case {
    std::string name;
    FakeReply show;
    FakeReply pull;
    std::string want;
  } cases[] = {
      {"a known model", {.body = "{}"}, {.status = 500}, ""},
      {"the show fails", {.status = 500, .body = " boom \n"}, {}, "Ollama API Internal Server Error: boom"},
      {"the pull fails",
       {.status = 404},
       {.status = 400, .reason = "Nope", .body = "no such model\n"},
       "Ollama pull Bad Request: no such model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Route("/api/show", c.show);
    server_->Route("/api/pull", c.pull);
    const Status got = Provider("m").EnsureModel(Context::Background());
    // An empty `want` stands for success; otherwise it is the expected error.
    if (c.want.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.want));
    }
  }
}

// Both calls must wrap the client's error with the hint, and each must name its own path after the
// base URL.
TEST(OllamaProvider, NoServerAtAllSaysHowToStartOne) {
  Expected<std::unique_ptr<net::HttpClient>> client = net::NewCurlHttpClient({});
  ASSERT_THAT(client, IsOk());
  OllamaProvider provider = NewOllamaProvider("http://127.0.0.1:1", "m", **client);
  EXPECT_THAT(provider.EnsureModel(Context::Background()),
              ErrorContains("connect to Ollama at http://127.0.0.1:1 (start it with `ollama "
                            "serve`): Post \"http://127.0.0.1:1/api/show\": "));
  EXPECT_THAT(provider.Translate(Context::Background(), "en", "pl", "x", ""),
              ErrorContains("connect to Ollama at http://127.0.0.1:1 (start it with `ollama "
                            "serve`): Post \"http://127.0.0.1:1/api/generate\": "));
}

// Pins the complete body, options included. The provider's own instruction lines sit between the
// context and the text, and "pl-PL" is upper-cased as a whole to "PL-PL".
TEST_F(OllamaProviderTest, TranslateSendsOneGenerationAndReadsItsAnswer) {
  server_->Route("/api/generate", FakeReply{.body = R"({"response":" Zapisz {{name}}\n","done":true})"});
  EXPECT_THAT(Provider("m").Translate(Context::Background(), "en", "pl-PL", "Save {{name}}",
                                      "Button label"),
              HasValue(std::string("Zapisz {{name}}")));
  EXPECT_THAT(Calls(),
              ElementsAre(R"(POST /api/generate {"model":"m","prompt":"Translate from EN to PL-PL.\n)"
                          R"(Context (do not translate): Button label\nReturn only the translation. )"
                          R"(Preserve every {{placeholder}} token exactly.\nText to translate:\nSave )"
                          R"({{name}}","stream":false,"think":false,"options":{"temperature":0.1,)"
                          R"("num_ctx":4096,"num_predict":1024}})"));
}

// In the first row the reply has both a usable "response" and an "error", and the error must win.
// The decoding rows expect the "decode Ollama response: " prefix before the JSON reader's message,
// while the 502 row must be refused for its status.
TEST_F(OllamaProviderTest, TranslateRefusals) {
  struct Case {
    FakeReply reply;
    std::string want;
  } cases[] = {
      {{.body = R"({"response":"Zapisz","error":"model crashed"})"}, "Ollama: model crashed"},
      {{.body = R"({"response":" \n "})"}, "Ollama returned no translation"},
      {{.body = "{"}, "decode Ollama response: unexpected end of JSON input"},
      {{.body = R"({"response":7})"},
       "decode Ollama response: json: cannot unmarshal number into Go struct field "
       "generateResponse.response of type string"},
      {{.status = 502, .body = "upstream\n"}, "Ollama API Bad Gateway: upstream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    server_->Route("/api/generate", c.reply);
    EXPECT_THAT(Provider("m").Translate(Context::Background(), "en", "pl", "Save", ""),
                ErrorIs(c.want));
  }
}

}  // namespace
}  // namespace vorn::translate
