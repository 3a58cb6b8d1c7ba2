/*
 * Checks the byte formatter and the pull-progress renderer as plain functions, and both model
 * clients through a real curl HTTP client talking to a fake server on this machine. A fixture
 * starts the server first and then the HTTP client; a test routes a canned reply to a path, calls
 * the client and compares the returned text or the exact error. The requests the server recorded
 * are then compared as compact JSON, which pins the options sent with plain and with structured
 * prompts. Progress text goes to a string stream, so carriage returns and line feeds are compared
 * too.
 */
#include "scripts/scommands/translatec/markdown_clients.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/net/testing/fake_https_server.h"
#include "testing/expected_matchers.h"

namespace vorn::translatec {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::net::testing::FakeHttpsServer;
using ::vorn::net::testing::FakeReply;
using ::vorn::net::testing::FakeRequest;
using ::vorn::net::testing::Scheme;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// Parsing and rewriting the body makes the comparison independent of spacing, and kRaw keeps HTML
// characters readable in the expected text. A body that does not parse records a failure and gives
// "", so the missing value is not dereferenced.
std::string Body(const FakeRequest& request) {
  Expected<json::Value> value = json::Parse(request.body);
  EXPECT_THAT(value, IsOk()) << request.body;
  return value ? json::WriteCompact(*value, json::HtmlEscaping::kRaw) : "";
}

// The cases sit on the unit borders: 1023 still prints as bytes, while 1024 is the first KiB
// value. TiB is the last unit, so 2^50 bytes print as 2^50 / 2^40 = 1024.0 TiB.
TEST(FormatBytes, UnitsAndOneDecimal) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 B"},          {1023, "1023 B"},         {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},   {1048576, "1.0 MiB"},     {1073741824, "1.0 GiB"},
      {int64_t{1} << 40, "1.0 TiB"}, {int64_t{1} << 50, "1024.0 TiB"},
  };
  for (const auto& [bytes, want] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(FormatBytes(bytes), want);
  }
}

// Layer names are the first 12 characters after "sha256:". 1025 of 2048 is still 50 percent, so
// the third record prints nothing. The empty digest closes that layer's line and opens one named
// "model", with 1 of 10 giving 10%. Its line ends in "\r\n", which must not disturb the decoding.
// The "success" record has no line feed, so it is handled when the stream ends, and silently.
TEST(PrintPullProgress, OneLinePerLayerAndStatusesOnTheirOwn) {
  const std::string digest_a = "sha256:" + std::string(64, 'a');
  const std::string stream =
      "{\"status\":\"pulling manifest\"}\n"
      "{\"status\":\"pulling\",\"digest\":\"" + digest_a + "\",\"total\":2048,\"completed\":1024}\n"
      "{\"digest\":\"" + digest_a + "\",\"total\":2048,\"completed\":1025}\n"
      "{\"digest\":\"" + digest_a + "\",\"total\":2048,\"completed\":2048}\n"
      "{\"digest\":\"\",\"total\":10,\"completed\":1}\r\n"
      "{\"status\":\"verifying sha256 digest\"}\n"
      "{\"status\":\"success\"}";
  std::ostringstream out;
  ASSERT_THAT(PrintPullProgress(Context::Background(), stream, out), IsOk());
  EXPECT_EQ(out.str(),
            "pulling manifest\u2026\n"
            "\rDownloading aaaaaaaaaaaa:  50% (1.0 KiB / 2.0 KiB)"
            "\rDownloading aaaaaaaaaaaa: 100% (2.0 KiB / 2.0 KiB)\n"
            "\rDownloading model:  10% (1 B / 10 B)\n"
            "verifying sha256 digest\u2026\n");
}

// In the first case 1 of 4 bytes opens a 25% line, and the expected output shows that line closed
// even though the next record is an error. In the last case 1 << 20 spaces before the line feed
// are already too long, so nothing is decoded or printed.
TEST(PrintPullProgress, Failures) {
  struct Case {
    std::string stream;
    std::string want;
    std::string printed;
  } cases[] = {
      {"{\"digest\":\"d\",\"total\":4,\"completed\":1}\n{\"error\":\"disk full\"}\n",
       "Ollama pull: disk full", "\rDownloading d:  25% (1 B / 4 B)\n"},
      {"{\"status\":1}\n",
       "decode Ollama pull progress: json: cannot unmarshal number into Go struct field "
       "pullProgress.status of type string",
       ""},
      {std::string(1 << 20, ' ') + "\n",
       "read Ollama pull progress: bufio.Scanner: token too long", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::ostringstream out;
    EXPECT_THAT(PrintPullProgress(Context::Background(), c.stream, out), ErrorIs(c.want));
    EXPECT_EQ(out.str(), c.printed);
  }
  // "{}" is a decodable record, so the error can come only from the context. It arrives without a
  // prefix, which lets callers still recognise a cancellation.
  const auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  std::ostringstream out;
  EXPECT_THAT(PrintPullProgress(ctx, "{}\n", out), ErrorIs("context canceled"));
}

// Members are destroyed in reverse order, so the HTTP client goes away before the server it talks
// to.
class OpenAIMarkdownClientTest : public ::testing::Test {
 protected:
  // The server has to be up before the HTTP client is built, because its certificate is handed
  // over as an extra root; without it the TLS connection would be refused.
  void SetUp() override {
    Expected<std::unique_ptr<FakeHttpsServer>> server = FakeHttpsServer::Start();
    ASSERT_THAT(server, IsOk());
    server_ = std::move(*server);
    Expected<std::unique_ptr<net::HttpClient>> http =
        net::NewCurlHttpClient({.extra_root_certificate_pem = server_->certificate_pem()});
    ASSERT_THAT(http, IsOk());
    http_ = std::move(*http);
  }
  // Each call sets the route again and builds a new client, so a loop over cases needs the newest
  // reply for the path to win. The base URL ends in two slashes on purpose: the recorded target
  // must still be "/v1/responses".
  Expected<std::string> Generate(FakeReply reply, bool structured = false) {
    server_->Route("/v1/responses", std::move(reply));
    OpenAIMarkdownClient client(server_->Url("/v1//"), "sk-md-secret", *http_);
    return client.Generate(Context::Background(), "gpt-5.6-terra", "Prompt", structured);
  }

  std::unique_ptr<FakeHttpsServer> server_;
  std::unique_ptr<net::HttpClient> http_;
};

// Two texts come before the wanted one: "x" has the type "reasoning" and " \n" is blank. Both are
// passed over, and the text that is taken loses its outer spaces and line feed.
TEST_F(OpenAIMarkdownClientTest, SendsOneResponsesRequestAndTakesTheFirstOutputText) {
  const FakeReply answer{
      .body = R"({"error":null,"output":[{"content":[{"type":"reasoning","text":"x"}]},)"
              R"({"content":[{"type":"output_text","text":" \n"},{"type":"output_text",)"
              R"("text":"  Tekst \n"}]}]})"};
  EXPECT_THAT(Generate(answer), HasValue(std::string("Tekst")));
  ASSERT_THAT(Generate(answer, true), IsOk());
  const std::vector<FakeRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/responses");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer sk-md-secret");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(Body(requests[0]),
            R"({"model":"gpt-5.6-terra","input":"Prompt","reasoning":{"effort":"none"},)"
            R"("max_output_tokens":8192,"store":false})");
  // A structured request differs in two ways: the output limit falls from 8192 to 2048 tokens, and
  // the "text" member carries the review schema in strict mode.
  EXPECT_EQ(Body(requests[1]),
            R"({"model":"gpt-5.6-terra","input":"Prompt","reasoning":{"effort":"none"},)"
            R"("max_output_tokens":2048,"store":false,"text":{"format":{"type":"json_schema",)"
            R"("name":"translation_review","strict":true,"schema":{"additionalProperties":false,)"
            R"("properties":{"issues":{"items":{"maxLength":300,"type":"string"},"maxItems":8,)"
            R"("type":"array"},"passed":{"type":"boolean"},"score":{"maximum":10,"minimum":0,)"
            R"("type":"number"}},"required":["passed","score","issues"],"type":"object"}}}})");
}

// The answer's own error is reported ahead of its empty output, and a blank text counts as no
// answer. The status error trims the body. In the oversized case the text alone has
// kMaxMarkdownAnswerBytes characters, so the JSON around it pushes the body over the limit.
TEST_F(OpenAIMarkdownClientTest, Refusals) {
  struct Case {
    FakeReply reply;
    std::string want;
  } cases[] = {
      {{.body = R"({"error":{"message":"quota"},"output":[]})"}, "OpenAI: quota"},
      {{.body = R"({"output":[{"content":[{"type":"refusal","text":"no"}]}]})"},
       "OpenAI returned an empty response"},
      {{.body = R"({"output":[{"content":[{"type":"output_text","text":"  "}]}]})"},
       "OpenAI returned an empty response"},
      {{.status = 401, .body = " bad key\n"}, "OpenAI API 401 Unauthorized: bad key"},
      {{.body = "{"}, "decode OpenAI response: unexpected end of JSON input"},
      {{.body = R"({"output":[{"content":[{"type":"output_text","text":")" +
                std::string(kMaxMarkdownAnswerBytes, 'x') + R"("}]}]})"},
       "OpenAI response exceeds 8 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_THAT(Generate(c.reply), ErrorIs(c.want));
  }
  // Nothing is expected to listen on port 1, so the connection itself fails. The message may name
  // the address but must not contain the key.
  OpenAIMarkdownClient down("https://127.0.0.1:1", "sk-md-secret", *http_);
  const Expected<std::string> got = down.Generate(Context::Background(), "m", "p", false);
  EXPECT_THAT(got, ErrorContains("connect to OpenAI: Post \"https://127.0.0.1:1/responses\": "));
  EXPECT_THAT(got.error().message(), Not(HasSubstr("sk-md-secret")));
}

// The client keeps references to http_ and out_. It is declared last, so it is destroyed before
// both of them.
class OllamaMarkdownClientTest : public ::testing::Test {
 protected:
  // This server speaks plain HTTP, so the curl client needs no extra certificate.
  void SetUp() override {
    Expected<std::unique_ptr<FakeHttpsServer>> server = FakeHttpsServer::Start(Scheme::kHttp);
    ASSERT_THAT(server, IsOk());
    server_ = std::move(*server);
    Expected<std::unique_ptr<net::HttpClient>> http = net::NewCurlHttpClient({});
    ASSERT_THAT(http, IsOk());
    http_ = std::move(*http);
    client_ = std::make_unique<OllamaMarkdownClient>(server_->Url(""), *http_, out_);
  }

  std::unique_ptr<FakeHttpsServer> server_;
  std::unique_ptr<net::HttpClient> http_;
  std::ostringstream out_;
  std::unique_ptr<OllamaMarkdownClient> client_;
};

// The first piece ends in the middle of a JSON object, right after the digest, so the renderer
// must hold the rest of a line until the next piece arrives. The second 1024 report repeats 50%
// and prints nothing. The 404 from "/api/show" is what starts the pull, which the order of the two
// recorded requests confirms.
TEST_F(OllamaMarkdownClientTest, EnsureModelPullsAMissingModelAsAStream) {
  const std::string digest = "sha256:0123456789abcdef";
  server_->Route("/api/show", FakeReply{.status = 404});
  server_->Route("/api/pull",
                 FakeReply{.pieces = {"{\"status\":\"pulling manifest\"}\n{\"digest\":\"" + digest,
                                      "\",\"total\":2048,\"completed\":1024}\n",
                                      "{\"digest\":\"" + digest +
                                          "\",\"total\":2048,\"completed\":1024}\n{\"digest\":\"" +
                                          digest + "\",\"total\":2048,\"completed\":2048}\n",
                                      "{\"status\":\"success\"}\n"},
                           .piece_interval = std::chrono::milliseconds(5)});
  ASSERT_THAT(client_->EnsureModel(Context::Background(), "translategemma:27b"), IsOk());
  EXPECT_EQ(out_.str(),
            "Ollama model translategemma:27b is not installed. Pulling it now\u2026\n"
            "pulling manifest\u2026\n"
            "\rDownloading 0123456789ab:  50% (1.0 KiB / 2.0 KiB)"
            "\rDownloading 0123456789ab: 100% (2.0 KiB / 2.0 KiB)\n"
            "Ollama model translategemma:27b is ready.\n");
  const std::vector<FakeRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Body(requests[0]), R"({"model":"translategemma:27b"})");
  EXPECT_EQ(Body(requests[1]), R"({"model":"translategemma:27b","stream":true})");
}

// A 500 from "/api/show" is reported as it is, because 404 is the status that means a missing
// model. The last stream has no line feed at all, so the length limit must apply to an unfinished
// line as well.
TEST_F(OllamaMarkdownClientTest, EnsureModelRefusals) {
  struct Case {
    FakeReply show;
    FakeReply pull;
    std::string want;
  } cases[] = {
      {{.status = 500, .body = "boom\n"}, {}, "Ollama API 500 Internal Server Error: boom"},
      {{.status = 404}, {.status = 400, .body = " no such model "},
       "Ollama pull 400 Bad Request: no such model"},
      {{.status = 404}, {.pieces = {"{\"error\":\"manifest unknown\"}\n"}},
       "Ollama pull: manifest unknown"},
      {{.status = 404}, {.pieces = {std::string((1 << 20) + 10, 'x')}},
       "read Ollama pull progress: bufio.Scanner: token too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    server_->Route("/api/show", c.show);
    server_->Route("/api/pull", c.pull);
    EXPECT_THAT(client_->EnsureModel(Context::Background(), "m"), ErrorIs(c.want));
  }
  OllamaMarkdownClient down("http://127.0.0.1:1", *http_, out_);
  EXPECT_THAT(down.EnsureModel(Context::Background(), "m"),
              ErrorContains("connect to Ollama at http://127.0.0.1:1: Post "));
}

// Unlike the OpenAI client, this one hands the answer back with its outer spaces and line feed. An
// answer of nothing but white space is still refused as empty, as the first case below shows.
TEST_F(OllamaMarkdownClientTest, GenerateSendsTheOptionsAndReturnsTheAnswerAsReceived) {
  server_->Route("/api/generate", FakeReply{.body = R"({"response":"  Tekst\n"})"});
  EXPECT_THAT(client_->Generate(Context::Background(), "m", "P", false),
              HasValue(std::string("  Tekst\n")));
  ASSERT_THAT(client_->Generate(Context::Background(), "m", "P", true), IsOk());
  const std::vector<FakeRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Body(requests[0]),
            R"({"model":"m","prompt":"P","stream":false,"think":false,"options":)"
            R"({"temperature":0.1,"num_ctx":16384,"num_predict":8192}})");
  // The start of the schema is enough here, since the OpenAI test compares the whole of it. The
  // token limit falls from 8192 to 2048 as it does there.
  EXPECT_THAT(Body(requests[1]), HasSubstr(R"("num_predict":2048},"format":{"additionalProperties")"));
  // An "error" member wins even when "response" has text. For "nope" the decoder takes the "n" as
  // the start of null and stops at the "o".
  struct Case {
    FakeReply reply;
    std::string want;
  } cases[] = {
      {{.body = R"({"response":" \n"})"}, "Ollama returned an empty response"},
      {{.body = R"({"response":"x","error":"oom"})"}, "Ollama: oom"},
      {{.body = "nope"}, "decode Ollama response: invalid character 'o' in literal null (expecting 'u')"},
      {{.status = 503, .body = "busy"}, "Ollama API 503 Service Unavailable: busy"},
      {{.body = R"({"response":")" + std::string(kMaxMarkdownAnswerBytes, 'x') + R"("})"},
       "Ollama response exceeds 8 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    server_->Route("/api/generate", c.reply);
    EXPECT_THAT(client_->Generate(Context::Background(), "m", "P", false), ErrorIs(c.want));
  }
}

}  // namespace
}  // namespace vorn::translatec
