#pragma once
// What the fake engine's tests share: an engine on a socket in a fresh directory, the tree's
// HTTP client to talk to it, and exchanges (a request and the answer it must get) run in turn.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator::testing {

/// One request and the answer it must get. In the target, the body and `want`, "<NAME>"
/// stands for the ID an earlier exchange saved as NAME.
struct Exchange {
  std::string method;
  std::string target;
  std::string body;
  int status = 200;
  /// The whole answer body (a JSON answer's final line feed not written here), or with
  /// `member` the compact JSON of that member of the answer alone.
  std::string want;
  std::string member;
  /// The answer's Content-Type when it has a body.
  std::string content_type = "application/json";
  /// When not empty, the "Id" of the answer (64 hexadecimal digits) is saved under this name
  /// before `want` is read, so that `want` may name it.
  std::string save_id;
};

/// An engine of its own, and the client that talks to it.
class EngineSession {
 public:
  /// Starts the engine; a test failure when it cannot.
  void StartEngine() {
    auto engine = FakeEngine::Start(dir_.path() + "/docker.sock");
    ASSERT_THAT(engine, vorn::testing::IsOk());
    engine_ = *std::move(engine);
    auto client = net::NewCurlHttpClient({});
    ASSERT_THAT(client, vorn::testing::IsOk());
    client_ = *std::move(client);
  }

  /// Sends one request to the engine as a client of the Engine API does.
  Expected<net::HttpResponse> Send(std::string method, std::string_view target,
                                   std::string body = "") const {
    net::HttpRequest request{.method = std::move(method),
                             .url = "http://docker" + std::string(target),
                             .body = std::move(body),
                             .limits = {.unix_socket_path = engine_->socket_path()}};
    if (!request.body.empty()) request.headers.push_back({"Content-Type", "application/json"});
    return client_->Do(Context::Background(), request);
  }

  /// `text` with every saved ID put in for its "<NAME>".
  std::string Expand(std::string text) const {
    for (const auto& [name, id] : ids_) text = gosem::ReplaceAll(text, "<" + name + ">", id);
    return text;
  }

  /// Sends each exchange in turn and checks the status and the whole answer.
  void RunExchanges(std::span<const Exchange> exchanges) {
    for (const Exchange& exchange : exchanges) {
      const std::string target = Expand(exchange.target);
      SCOPED_TRACE(exchange.method + " " + target);
      const Expected<net::HttpResponse> answer =
          Send(exchange.method, target, Expand(exchange.body));
      ASSERT_THAT(answer, vorn::testing::IsOk());
      EXPECT_EQ(answer->status, exchange.status);
      if (!exchange.save_id.empty()) {
        const Expected<json::Value> parsed = json::Parse(answer->body);
        ASSERT_THAT(parsed, vorn::testing::IsOk());
        const json::Value* id = parsed->Find("Id");
        ASSERT_TRUE(id && id->is_string()) << answer->body;
        EXPECT_THAT(std::string(*id->IfString()), ::testing::MatchesRegex("[0-9a-f]{64}"));
        ids_[exchange.save_id] = std::string(*id->IfString());
      }
      const std::string want = Expand(exchange.want);
      if (want.empty()) {
        EXPECT_EQ(answer->body, "");
        continue;
      }
      EXPECT_EQ(answer->Header("Content-Type").value_or(""), exchange.content_type);
      if (!exchange.member.empty()) {
        const Expected<json::Value> parsed = json::Parse(answer->body);
        ASSERT_THAT(parsed, vorn::testing::IsOk());
        const json::Value* member = parsed->Find(exchange.member);
        ASSERT_NE(member, nullptr) << answer->body;
        EXPECT_EQ(json::WriteCompact(*member), want);
        continue;
      }
      const bool is_json = exchange.content_type == "application/json";
      EXPECT_EQ(answer->body, is_json ? want + "\n" : want);
    }
  }

  vorn::testing::ScopedTempDir dir_{"fake-engine"};
  std::unique_ptr<FakeEngine> engine_;
  std::unique_ptr<net::HttpClient> client_;
  std::map<std::string, std::string> ids_;
};

/// A test with an engine started for it.
class EngineTest : public ::testing::Test, public EngineSession {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartEngine()); }
};

}  // namespace vorn::orchestrator::testing
