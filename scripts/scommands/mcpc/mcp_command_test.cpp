/*
 * Drives the mcp command from an input string to an output string, with a scripted requester in
 * place of the network. Bridge loads the streams, registers a new command under an unused name and
 * runs it; the command turns input lines into MCPRequest calls, which the fake answers from its
 * list and records. A test then checks the returned status, the lines in output_ and the requests
 * in sent(). The runs of one test share the streams, so output_ holds the last run alone.
 */
#include "scripts/scommands/mcpc/mcp_command.h"

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/net/http_client.h"
#include "testing/expected_matchers.h"

namespace vorn::mcpc {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

constexpr std::string_view kConnection = "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";

// The MCP requester of a test: answers from a list (the last one repeated) and records what
// each request carried.
class FakeRequester final : public account::MCPRequester {
 public:
  struct Sent {
    std::string profile;
    std::string connection;
    std::string protocol_version;
    std::string body;
  };

  // `replies` must not be empty unless fail_with is used: with no entry the index in MCPRequest
  // comes to 0 and at() throws.
  explicit FakeRequester(std::vector<net::HttpResponse> replies) : replies_(std::move(replies)) {}

  Expected<net::HttpResponse> MCPRequest(const Context&, std::string_view profile,
                                         std::string_view connection,
                                         std::string_view protocol_version,
                                         const account::RequestBody& body,
                                         const account::ReplyOptions& reply) const override {
    const std::scoped_lock lock(mu_);
    // Recorded ahead of the error check, so a request that fails still counts in sent().
    sent_.push_back({std::string(profile), std::string(connection), std::string(protocol_version),
                     body.bytes});
    if (!error_.empty()) return Fail(error_);
    // With two replies the indexes run 0, 1, 1, 1: next_ keeps growing and the minimum holds it at
    // the last entry.
    net::HttpResponse answer = replies_.at(std::min(next_, replies_.size() - 1));
    ++next_;
    // As the HTTP client keeps a body: up to the limit, and says when there was more.
    if (answer.body.size() > reply.max_body_bytes) {
      // A body of exactly the limit is passed whole and unmarked. One byte more is cut back to
      // that same length, so only the flag tells the two apart.
      answer.body.resize(reply.max_body_bytes);
      answer.body_truncated = true;
    }
    return answer;
  }

  std::vector<Sent> sent() const {
    const std::scoped_lock lock(mu_);
    return sent_;
  }
  // To be called before the run, since error_ is set without taking mu_. An empty text means no
  // failure.
  void fail_with(std::string message) { error_ = std::move(message); }

 private:
  std::vector<net::HttpResponse> replies_;
  // mutable, like the two members after it, because the interface makes MCPRequest const while the
  // fake must count and record.
  mutable std::mutex mu_;
  mutable std::vector<Sent> sent_;
  mutable std::size_t next_ = 0;
  std::string error_;
};

net::HttpResponse Reply(int status, std::string body) {
  return net::HttpResponse{.status = status, .body = std::move(body)};
}

class McpCommandTest : public terminal::testing::TerminalFixture {
 protected:
  // Runs mcp with `words` over `input` against `requester`.
  Status Bridge(FakeRequester& requester, std::string input,
                std::vector<std::string> words = {"mcp", "serve", "--connection",
                                                  std::string(kConnection)}) {
    input_.str(std::move(input));
    // str() replaces the text but leaves the end-of-file flag of an earlier run set; without
    // clear() the next run would read nothing.
    input_.clear();
    output_.str("");
    // Each run registers a fresh command under a name of its own.
    const std::string name = "mcp" + std::to_string(runs_++);
    // The first word given by a test is only a placeholder; the caller's list stays as it was,
    // since `words` is a copy.
    words.front() = name;
    // A name already in use would raise a panic. The options carry bare pointers, so `requester`
    // must live until RunWords returns.
    terminal_->SetCommand(
        name, std::make_shared<Command>(outside_.outside(),
                                         MCPOptions{.Input = &input_,
                                                    .Output = &output_,
                                                    .Client = &requester}));
    return RunWords(words);
  }

  std::istringstream input_;
  std::ostringstream output_;
  int runs_ = 0;
};

// The word serve may be left out or follow the options; a different or surplus word gives the
// usage text. An empty --connection= counts as a missing one, and the profile is all when none is
// named.
TEST_F(McpCommandTest, ParsesTheServeWordAndItsOptions) {
  struct Case {
    std::vector<std::string> words;
    std::string want;  // "" for success
    std::string profile = "all";
  };
  const std::string connection = "--connection=" + std::string(kConnection);
  const Case cases[] = {
      {{"mcp", "serve", connection}, ""},
      {{"mcp", connection}, ""},
      {{"mcp", connection, "serve"}, ""},
      {{"mcp", "serve", "--profile", "admin", connection}, "", "admin"},
      {{"mcp", "--profile=projects", connection, "serve"}, "", "projects"},
      {{"mcp", "serve", connection, "extra"}, std::string(kUsage)},
      {{"mcp", "run", connection}, std::string(kUsage)},
      {{"mcp", "serve", connection, "serve", "serve"}, std::string(kUsage)},
      {{"mcp", "serve", "--profile=everything", connection}, "invalid profile"},
      {{"mcp", "serve"}, "--connection is required"},
      {{"mcp", "serve", "--connection="}, "--connection is required"},
  };
  for (const Case& c : cases) {
    FakeRequester requester({Reply(200, "{}")});
    const Status status = Bridge(requester, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", c.words);
    const std::string label = ::testing::PrintToString(c.words);
    if (c.want.empty()) {
      ASSERT_THAT(status, IsOk()) << label;
      ASSERT_EQ(requester.sent().size(), 1u) << label;
      EXPECT_EQ(requester.sent()[0].profile, c.profile) << label;
      EXPECT_EQ(requester.sent()[0].connection, kConnection) << label;
    } else {
      EXPECT_THAT(status, ErrorIs(c.want)) << label;
      EXPECT_TRUE(requester.sent().empty()) << label;
    }
  }
}

// Three messages go in with three endings: CR LF, a lone LF and the end of input. Two lines come
// out, since the 202 reply with its empty body writes nothing. Replies lose the white space
// between tokens, while strings keep their blanks and their angle brackets unescaped.
TEST_F(McpCommandTest, RelaysEachMessageAsOneCompactLine) {
  FakeRequester requester({
      Reply(200, "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 1,\n  \"result\": {\n    "
                 "\"protocolVersion\": \"2025-06-18\", \"note\": \"a <b> & c\"\n  }\n}\n"),
      Reply(202, ""),
      Reply(200, R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})"),
  });
  const std::string initialize =
      R"({"jsonrpc":"2.0", "id":1, "method":"initialize", "params":{}})";
  ASSERT_THAT(Bridge(requester, initialize + "\r\n" +
                                    R"({"jsonrpc":"2.0","method":"notifications/initialized"})" +
                                    "\n" + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
              IsOk());
  EXPECT_EQ(output_.str(),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","note":"a <b> & c"}})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})"
            "\n");
  const std::vector<FakeRequester::Sent> sent = requester.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, initialize) << "the line's bytes unchanged, its line end dropped";
  EXPECT_EQ(sent[0].protocol_version, "");
  EXPECT_EQ(sent[1].protocol_version, "2025-06-18");
  EXPECT_EQ(sent[2].protocol_version, "2025-06-18");
}

// Each case sends initialize, initialize, ping. The first reply sets v1, which the second request
// carries; the second reply is the one under test, and the ping shows which version survived it.
TEST_F(McpCommandTest, TheNegotiatedVersionFollowsEachInitializeReply) {
  struct Case {
    std::string name;
    std::string second_reply;
    std::string want;  // the version the third request carries
  };
  // An absent result or version clears v1, while a value of the wrong type, such as [1] or 7,
  // leaves it in place. The last case shows that the key is matched without regard to case.
  const Case cases[] = {
      {"a reply without a version clears it", R"({"jsonrpc":"2.0","id":2,"result":{}})", ""},
      {"a reply without result clears it", R"({"jsonrpc":"2.0","id":2})", ""},
      {"a non-object result keeps it", R"({"jsonrpc":"2.0","id":2,"result":[1]})", "v1"},
      {"a version that is no text keeps it",
       R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":7}})", "v1"},
      {"an array reply keeps it", R"([{"jsonrpc":"2.0","id":2}])", "v1"},
      {"a new version replaces it",
       R"({"jsonrpc":"2.0","id":2,"result":{"PROTOCOLVERSION":"v2"}})", "v2"},
  };
  for (const Case& c : cases) {
    FakeRequester requester({Reply(200, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"v1"}})"),
                             Reply(200, c.second_reply), Reply(200, "{}")});
    const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
    ASSERT_THAT(Bridge(requester, init + "\n" + init + "\n" +
                                      R"({"jsonrpc":"2.0","id":3,"method":"ping"})" + "\n"),
                IsOk())
        << c.name;
    ASSERT_EQ(requester.sent().size(), 3u) << c.name;
    EXPECT_EQ(requester.sent()[1].protocol_version, "v1") << c.name;
    EXPECT_EQ(requester.sent()[2].protocol_version, c.want) << c.name;
  }
  // Only initialize negotiates.
  FakeRequester requester({Reply(200, R"({"result":{"protocolVersion":"v9"}})")});
  ASSERT_THAT(Bridge(requester, "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n"
                                "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n"),
              IsOk());
  EXPECT_EQ(requester.sent()[1].protocol_version, "");
}

// The line feed counts: a message of kMaxLineBytes - 1 bytes plus its line feed just fits, and one
// more byte ends the run before a request is sent.
TEST_F(McpCommandTest, LinesAreBoundedToOneMebibyteWithTheirLineFeed) {
  // A message padded with blanks inside the object to exactly `length` bytes.
  const auto message = [](std::size_t length) {
    std::string text = R"({"jsonrpc":"2.0","method":"ping")";
    // The text so far is 32 bytes, so a length of 40 gives 7 blanks and the closing brace. A
    // length under 33 would wrap the unsigned subtraction.
    text += std::string(length - text.size() - 1, ' ');
    return text + "}";
  };
  FakeRequester fits({Reply(200, "{}")});
  ASSERT_THAT(Bridge(fits, message(kMaxLineBytes - 1) + "\n"), IsOk());
  ASSERT_EQ(fits.sent().size(), 1u);
  EXPECT_EQ(fits.sent()[0].body.size(), kMaxLineBytes - 1);

  FakeRequester over({Reply(200, "{}")});
  EXPECT_THAT(Bridge(over, message(kMaxLineBytes) + "\n"),
              ErrorIs("bufio.Scanner: token too long"));
  EXPECT_TRUE(over.sent().empty());
}

TEST_F(McpCommandTest, RepliesAreBoundedToFourMebibytes) {
  const auto body = [](std::size_t length) {
    std::string text = R"({"result":")";
    // 11 bytes stand before the filler and 2 after it: a length of 20 gives 7 letters.
    text += std::string(length - text.size() - 2, 'x');
    return text + "\"}";
  };
  FakeRequester fits({Reply(200, body(kMaxReplyBytes))});
  ASSERT_THAT(Bridge(fits, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), IsOk());
  // The reply has no white space to drop, so the output is its full length plus a line feed.
  EXPECT_EQ(output_.str().size(), kMaxReplyBytes + 1);
  FakeRequester over({Reply(200, body(kMaxReplyBytes + 1))});
  EXPECT_THAT(Bridge(over, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
              ErrorIs("MCP response too large"));
  EXPECT_EQ(output_.str(), "");
}

// A message can fail on the check of its line, on the HTTP status or on the check of the reply.
// The status cases have valid JSON bodies, so it is the status alone that fails them.
TEST_F(McpCommandTest, FailuresEndTheBridge) {
  struct Case {
    std::string name;
    std::string input;
    net::HttpResponse reply;
    std::string want;
  };
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const Case cases[] = {
      {"empty line", "\n", Reply(200, "{}"), "invalid MCP input"},
      {"batch", "[" + ping + "]\n", Reply(200, "{}"), "invalid MCP input"},
      {"version 1.0", R"({"jsonrpc":"1.0","method":"ping"})", Reply(200, "{}"),
       "invalid MCP input"},
      {"version as a number", R"({"jsonrpc":2.0,"method":"ping"})", Reply(200, "{}"),
       "invalid MCP input"},
      {"not JSON", "ping\n", Reply(200, "{}"), "invalid MCP input"},
      {"status 500", ping, Reply(500, "{}"), "MCP HTTP 500"},
      {"status 401", ping, Reply(401, R"({"error":"x"})"), "MCP HTTP 401"},
      {"event stream", ping, Reply(200, "event: message\ndata: {}\n\n"), "invalid MCP response"},
      {"two JSON texts", ping, Reply(200, "{} {}"), "invalid MCP response"},
      {"empty reply", ping, Reply(200, ""), "invalid MCP response"},
  };
  for (const Case& c : cases) {
    FakeRequester requester({c.reply});
    EXPECT_THAT(Bridge(requester, c.input), ErrorIs(c.want)) << c.name;
    EXPECT_EQ(output_.str(), "") << c.name;
  }
  FakeRequester refused({Reply(200, "{}")});
  refused.fail_with("invalid MCP connection ID");
  EXPECT_THAT(Bridge(refused, ping), ErrorIs("invalid MCP connection ID"));
  // An empty input is a session without messages.
  FakeRequester idle({Reply(200, "{}")});
  // No bytes means no line at all, unlike the lone line feed above, which is an empty line and an
  // error.
  EXPECT_THAT(Bridge(idle, ""), IsOk());
  EXPECT_TRUE(idle.sent().empty());
}

}  // namespace
}  // namespace vorn::mcpc
