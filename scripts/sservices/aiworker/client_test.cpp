/*
 * Pins two things by exact text: how worker records are read from and written to JSON, and what
 * the client sends and returns for each kind of reply. The record tests call the readers and
 * writers directly and compare compact JSON, so key order and left-out fields count as part of the
 * format. The client tests put a fake requester in place of the network; it records each request
 * it sees and answers from a lambda. A test therefore builds the fake first, then the client on
 * top of it, makes the call, and only then looks at the fake's recorded requests.
 */
#include "scripts/sservices/aiworker/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/json/reader.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeControlRequester;
using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// Compact text is compared instead of values, so a changed key order or an extra empty field fails
// a test.
std::string Written(const json::Value& value) { return json::WriteCompact(value); }

// ---- records ---------------------------------------------------------------------------------

TEST(WorkerRecords, ClaimReplyWithoutRunClaimedNothing) {
  // A null run and a missing run must read the same. The lease token is still kept, so an empty
  // claim is a successful read and not an error.
  for (const char* text : {R"({"run":null,"lease":"t"})", R"({"lease":"t"})"}) {
    SCOPED_TRACE(text);
    const Expected<Lease> lease = ReadLease(text);
    ASSERT_THAT(lease, IsOk());
    EXPECT_FALSE(lease->Run.has_value());
    EXPECT_EQ(lease->Token, "t");
  }
}

// Unknown members such as surprise and future must not fail the read, so a server may add fields.
// Members held as raw text must come back byte for byte, including spacing and escapes.
TEST(WorkerRecords, RunReadsLenientlyAndKeepsRawTextExactly) {
  const std::string text = R"({"id":"r1","kind":"execute","surprise":{"x":[1,2]},
    "project":{"agent_report_language":"de","future":true,"modules":[{"alias":"m","merge_order":0}]},
    "review_result": { "a" : "\u00e9",  "n": 1.50 },
    "tool":{"id":"t","result": {"k" : "\u003c"}, "source_heads":{"project":"abc"}},
    "restart_questions":[ {"q" : 1.0}, "x\/y" ]})";
  const Expected<Lease> lease = ReadLease(R"({"lease":"tok","run":)" + text + "}");
  ASSERT_THAT(lease, IsOk());
  ASSERT_TRUE(lease->Run.has_value());
  const aiworker::Run& run = *lease->Run;
  EXPECT_EQ(run.ID, "r1");
  EXPECT_EQ(run.Project.AgentReportLanguage, "de");
  ASSERT_EQ(run.Project.Modules.size(), 1u);
  // The optional holds 0 here, which is different from being unset: a merge order of zero is a
  // real position.
  EXPECT_EQ(run.Project.Modules[0].MergeOrder, std::optional<std::int64_t>(0));
  EXPECT_EQ(run.ReviewResult.text, R"({ "a" : "\u00e9",  "n": 1.50 })");
  ASSERT_TRUE(run.Tool.has_value());
  EXPECT_EQ(run.Tool->Result.text, R"({"k" : "\u003c"})");
  EXPECT_EQ(run.Tool->SourceHeads.at("project"), "abc");
  ASSERT_EQ(run.RestartQuestions.size(), 2u);
  EXPECT_EQ(run.RestartQuestions[0].text, R"({"q" : 1.0})");
  // Each array element keeps its own raw text, so the escaped slash stays and the quotes belong to
  // the text.
  EXPECT_EQ(run.RestartQuestions[1].text, R"("x\/y")");
  EXPECT_FALSE(run.Integration.has_value());
}

// Leniency covers unknown members, not wrong types: the string "7" is not turned into a number, an
// array is no run, and a single string is no list.
TEST(WorkerRecords, WrongKindIsAnError) {
  EXPECT_THAT(ReadRun(R"({"sequence":"7"})"), Not(IsOk()));
  EXPECT_THAT(ReadLease(R"({"run":[]})"), Not(IsOk()));
  EXPECT_THAT(ReadControl(R"({"expired":"q1"})"), Not(IsOk()));
}

// Presence decides whether merge_order is written, not its value: 0 gives "merge_order":0, while a
// reset optional drops the key. The other empty strings are written in both cases.
TEST(WorkerRecords, MergeOrderZeroIsWrittenAndUnsetLeftOut) {
  WorkerModule module{.Alias = "m", .MergeOrder = 0};
  EXPECT_EQ(Written(WorkerModuleJson().Write(module)),
            R"({"alias":"m","origin":"","repository":"","base":"","merge_order":0})");
  module.MergeOrder.reset();
  EXPECT_EQ(Written(WorkerModuleJson().Write(module)),
            R"({"alias":"m","origin":"","repository":"","base":""})");
  // The repository record writes its empty strings, its zero pr and its false merged flag too, so
  // a reader finds those keys even before there is a commit or a pull request.
  WorkerRepository repository;
  repository.Alias = "project";
  repository.MergeOrder = 2;
  repository.WorkBranch = "w";
  EXPECT_EQ(Written(WorkerRepositoryJson().Write(repository)),
            R"({"alias":"project","origin":"","repository":"","base":"","merge_order":2,)"
            R"("published_sha":"","path":"","branch":"","work_branch":"w","base_sha":"",)"
            R"("commit":"","pr":0,"pr_url":"","merged":false,"merge_commit":""})");
}

// An empty update still carries sequence, kind and data, with data as {} and not null. Status, pr
// and the two tool and task members appear only once they are set.
TEST(WorkerRecords, UpdateWithoutDataHasEmptyObjectAndItsSequence) {
  const Expected<json::Value> written = UpdateJson().TryWrite(Update{});
  ASSERT_THAT(written, IsOk());
  EXPECT_EQ(Written(*written), R"({"sequence":0,"kind":"","data":{}})");
  Update full;
  full.Kind = "state";
  full.Status = "running";
  full.PR = 3;
  full.ToolSources = {{"project", "abc"}};
  // Only the alias appears in the output below. Unlike the full repository record tested above, an
  // entry of task_repositories leaves its empty fields out.
  full.TaskRepositories = {{.Alias = "project"}};
  const Expected<json::Value> all = UpdateJson().TryWrite(full);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(Written(*all),
            R"({"tool_sources":{"project":"abc"},"task_repositories":[{"alias":"project"}],)"
            R"("sequence":0,"kind":"state","data":{},"status":"running","pr":3})");
}

TEST(WorkerRecords, BodiesWriteTheirFlagsAsDefined) {
  // Only three fields are set, so the flags in the expected text are the record's defaults: three
  // are false and the others true. A changed default would alter what a worker announces to the
  // server, and this exact comparison catches it.
  ClaimBody claim{.Lease = "L", .Kind = "execute", .Agent = "codex"};
  Expected<json::Value> written = ClaimBodyJson().TryWrite(claim);
  ASSERT_THAT(written, IsOk());
  EXPECT_EQ(Written(*written),
            R"({"lease":"L","kind":"execute","agent":"codex","pool_protocol":false,)"
            R"("suspension_protocol":false,"integration_handoff_protocol":false,)"
            R"("tools_protocol":true,"assistant_operations_protocol":true,)"
            R"("multi_repository_protocol":true,"proposal_protocol":true,"review_protocol":true,)"
            R"("resume_protocol":true,"task_branch_protocol":true,"branch_cleanup_protocol":true,)"
            R"("dependency_protocol":true,"agents":[]})");
  // A revision explicitly set to 0 must still be written, so that having applied revision 0 can be
  // told from having reported none. The agent's limits come first in its object, and the unset
  // updated_at is written as an empty string.
  PresenceBody presence;
  presence.PoolProtocol = true;
  presence.PoolAppliedRevision = 0;
  presence.Agents = {{.Limits = agentLimits{.Windows = {{.Name = "primary", .Remaining = 12.5}}},
                      .Agent = "codex",
                      .Capacity = 2,
                      .Free = 1}};
  written = PresenceBodyJson().TryWrite(presence);
  ASSERT_THAT(written, IsOk());
  EXPECT_THAT(Written(*written),
              HasSubstr(R"("agents":[{"limits":{"windows":[{"name":"primary","remaining":12.5,)"
                        R"("updated_at":""}]},"agent":"codex","capacity":2,"free":1}],)"
                        R"("pool_protocol":true,"pool_applied_revision":0})"));
  // The chat claim carries no protocol flags at all, so its whole body is these three members.
  EXPECT_EQ(Written(ChatClaimBodyJson().Write({.WorkerID = "w", .Lease = "L", .Agent = "claude"})),
            R"({"worker_id":"w","lease":"L","agent":"claude"})");
}

// A predictable source that keeps counting between calls, so two tokens drawn from the same object
// get different bytes while each run of the test sees the same ones.
class CountingRandom final : public crypto::RandomSource {
 public:
  void Fill(std::span<unsigned char> out) override {
    for (unsigned char& byte : out) byte = next_++;
  }

 private:
  // Counting from 0xf0 wraps after 0xff to 0x00, as unsigned char arithmetic does. The first 32
  // bytes are thus f0 to ff, then 00 to 0f. The group fc fd fe encodes to _P3- in the URL
  // alphabet, so both characters that differ from plain base64 turn up.
  unsigned char next_ = 0xf0;
};

TEST(WorkerRecords, LeaseTokenIsThirtyTwoBytesOfUnpaddedUrlBase64) {
  CountingRandom random;
  const std::string first = NewLeaseToken(random);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters (42 would hold only
  // 252 bits). Padded base64 would have 44, ending in an equals sign.
  EXPECT_EQ(first.size(), 43u);
  EXPECT_THAT(first, ::testing::MatchesRegex("[A-Za-z0-9_-]{43}"));
  EXPECT_NE(NewLeaseToken(random), first);
  // Decoding with the strict raw URL form checks the length from the other side: 43 characters
  // must give back exactly 32 bytes.
  const Expected<std::string> bytes = crypto::Base64Decode(first, crypto::Base64Form::kRawUrl);
  ASSERT_THAT(bytes, IsOk());
  EXPECT_EQ(bytes->size(), 32u);
}

// The text form of a profile may end up in messages, so it must leave the token out while the
// field itself still holds it.
TEST(WorkerRecords, GitProfileTextHoldsNoToken) {
  const GitProfile profile{.AuthorEmail = "a@x", .Username = "u", .Token = "ghp_secret"};
  EXPECT_THAT(profile.String(), Not(HasSubstr("ghp_secret")));
}

// ---- the client ------------------------------------------------------------------------------

constexpr char kWorker[] = "11111111-2222-4333-8444-555555555555";

// The client refers to the requester passed in and does not copy it, which is why tests can read
// auth.requests afterwards. The requester must therefore outlive the client.
Client MakeClient(const Requester& auth) {
  Client client(auth);
  client.WorkerID = kWorker;
  return client;
}

// Status and body are captured by value, because the returned requester answers after this
// function's arguments are gone. The answer is the same for every request.
FakeRequester Answering(int status, std::string body) {
  return FakeRequester([status, body](const Context&, const SeenRequest&) {
    return FakeResponse{.status = status, .body = body};
  });
}

// The decoder writes through a reference, so the value passed in must still exist when the request
// is made.
Decoder AnyValue(json::Value& out) {
  return [&out](std::string_view body) -> Status {
    VORN_ASSIGN_OR_RETURN(out, json::Unmarshal(body), "");
    return Ok();
  };
}

TEST(WorkerClient, PostsBelowTheApiPrefixUnderATwelveSecondBudget) {
  clock::FakeClock clock;
  std::optional<Context::Clock::time_point> deadline;
  // The deadline has to be read inside the handler, since the context with the budget exists only
  // for the duration of the call. The caller's own context is the background one and sets no
  // deadline.
  FakeRequester auth([&](const Context& ctx, const SeenRequest&) {
    deadline = ctx.DeadlineOn(clock);
    return FakeResponse{.body = R"({"chat_protocol":true,"pool_revision":4})"};
  });
  Client client = MakeClient(auth);
  client.Clock = &clock;
  const Expected<RegistrationReply> reply =
      client.Register(Context::Background(), {.WorkerID = kWorker, .Name = "host"});
  ASSERT_THAT(reply, IsOk());
  EXPECT_TRUE(reply->ChatProtocol);
  // The reply did not mention pool_protocol, so the field reads as false instead of failing the
  // call.
  EXPECT_FALSE(reply->PoolProtocol);
  EXPECT_EQ(reply->PoolRevision, 4);
  ASSERT_EQ(auth.requests.size(), 1u);
  EXPECT_EQ(auth.requests[0].method, "POST");
  EXPECT_EQ(auth.requests[0].path, "/api/workers/v1/register");
  EXPECT_THAT(auth.requests[0].body, HasSubstr(R"("worker_id":"11111111-2222-4333-8444-555555555555","name":"host")"));
  ASSERT_TRUE(deadline.has_value());
  // The fake clock does not move by itself, so the deadline can be compared exactly: the time now
  // plus 12 seconds, with no tolerance.
  EXPECT_EQ(*deadline, clock.MonotonicNow() + std::chrono::seconds(12));
}

TEST(WorkerClient, SuccessReplies) {
  // The quotes count towards the size: 8388606 letters and 2 quotes make 8388608 bytes, exactly 8
  // MiB. The second string has one letter more and is 8388609 bytes long. Both are valid JSON, so
  // only their size can make the outcome differ.
  const std::string eight_mib = "\"" + std::string((8u << 20) - 2, 'a') + "\"";
  const std::string one_more = "\"" + std::string((8u << 20) - 1, 'a') + "\"";
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    bool decode;
    std::string error;  // empty: succeeds
  };
  // The cases mark the edges: the limit itself is allowed and one byte more is not, except on the
  // chat call path. Without a decoder neither size nor content matters, so even HTML with status
  // 200 is a success. With one, an empty body is a JSON error.
  const std::vector<Case> cases = {
      {"empty body", "/register", "", true, "unexpected end of JSON input"},
      {"exactly 8 MiB", "/register", eight_mib, true, ""},
      {"8 MiB and one byte", "/register", one_more, true, "worker response exceeds 8 MiB"},
      {"8 MiB and one byte for the chat call", "/chat/call", one_more, true, ""},
      {"no result: read and dropped", "/register", one_more, false, ""},
      {"no result: anything goes", "/register", "<html>", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRequester auth = Answering(200, c.body);
    const Client client = MakeClient(auth);
    json::Value got;
    // A default-constructed Decoder is empty and stands for a call whose result nobody wants.
    const Status status = client.request(Context::Background(), c.path, json::Value(json::Object{}),
                                         c.decode ? AnyValue(got) : Decoder());
    if (c.error.empty()) {
      EXPECT_THAT(status, IsOk());
      if (c.decode) {
        // The decoded string lacks the two quotes of the body, so its length shows that nothing
        // was cut off at the limit.
        EXPECT_EQ(got.IfString()->size(), c.body.size() - 2);
      }
    } else {
      EXPECT_THAT(status, ErrorIs(c.error));
      EXPECT_TRUE(got.is_null()) << "no partial record";
    }
  }
}

TEST(WorkerClient, FailedRepliesAreApiErrorsByStatusAndCode) {
  // This body is valid JSON with a known code, but is over 5000 bytes long. The code is expected
  // to come out empty, so an error body of this length is not read for its code.
  const std::string long_body = R"({"error":"lease_lost","pad":")" + std::string(5000, 'x') + "\"}";
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
  };
  // The code is taken only from a string member named error. HTML, an oversized body or a number
  // there leaves it empty, and the message then ends after the colon and space. The status is
  // reported in every case.
  const std::vector<Case> cases = {
      {403, R"({"error":"lease_lost"})", "lease_lost", "worker API HTTP 403: lease_lost"},
      {502, "<html><body>Bad gateway</body></html>", "", "worker API HTTP 502: "},
      {409, long_body, "", "worker API HTTP 409: "},
      {400, R"({"error":7})", "", "worker API HTTP 400: "},
      {429, R"({"error":"slow_down"})", "slow_down", "worker API HTTP 429: slow_down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeRequester auth = Answering(c.status, c.body);
    const Client client = MakeClient(auth);
    json::Value got;
    const Status status =
        client.request(Context::Background(), "/x", json::Value(json::Object{}), AnyValue(got));
    ASSERT_THAT(status, ErrorIs(c.message));
    // Callers add context to errors, so the API error must still be found beneath a wrapper, both
    // by As and by FinalAPIError.
    const Error wrapped = Error::Wrap("claiming", status.error());
    const APIError* api = wrapped.As<APIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Status, c.status);
    EXPECT_EQ(api->Code, c.code);
    // Final means that trying again is pointless. Here 400, 403 and 409 are final, while 502 and
    // 429 are not, as a gateway may recover and a rate limit passes.
    EXPECT_EQ(FinalAPIError(wrapped), c.status < 500 && c.status != 429);
  }
}

// With no reply there is no status to judge, so the requester's own error comes back with its
// identity kept, and it does not count as final.
TEST(WorkerClient, TransportErrorIsReturnedUnchanged) {
  const Error refused("connection refused", ErrorCode::kUnavailable);
  FakeRequester auth([&](const Context&, const SeenRequest&) {
    return FakeResponse{.error = refused};
  });
  const Client client = MakeClient(auth);
  const Status status = client.Publish(Context::Background(), "r1", "L");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(refused));
  EXPECT_FALSE(FinalAPIError(status.error()));
}

TEST(WorkerClient, RunRequestForcesWorkerAndLease) {
  FakeRequester auth = Answering(200, "{}");
  const Client client = MakeClient(auth);
  // The body already holds a stale lease and another worker's ID. Both must be replaced by the
  // client's values, or a caller could act under the wrong lease, while unrelated members such as
  // note pass through.
  std::map<std::string, json::Value> body;
  body.emplace("lease", json::Value("stale"));
  body.emplace("worker_id", json::Value("other"));
  body.emplace("note", json::Value("<kept>"));
  ASSERT_THAT(client.runRequest(Context::Background(), "r1", "fresh", "publish", body, nullptr),
              IsOk());
  ASSERT_EQ(auth.requests.size(), 1u);
  EXPECT_EQ(auth.requests[0].path, "/api/workers/v1/runs/r1/publish");
  EXPECT_EQ(auth.requests[0].body,
            R"({"lease":"fresh","note":"\u003ckept\u003e","worker_id":"11111111-2222-4333-8444-555555555555"})");
}

// One table ties each operation to its path and a telling part of its body. A new client operation
// needs a row here; paths are given without the /api/workers/v1 prefix, which the loop adds.
TEST(WorkerClient, EveryOperationHasItsPathAndBody) {
  struct Case {
    std::string path;
    std::string body_part;
    std::function<Status(const Client&)> call;
  };
  const Context ctx = Context::Background();
  const std::string w = kWorker;
  const std::vector<Case> cases = {
      {"/register", R"("pool_protocol":true)",
       [&](const Client& c) -> Status { VORN_TRY(c.Register(ctx, {}), ""); return Ok(); }},
      {"/" + w + "/heartbeat", R"("tools_protocol":true)",
       [&](const Client& c) -> Status { VORN_TRY(c.Heartbeat(ctx, {}), ""); return Ok(); }},
      {"/" + w + "/claim", R"("lease":"L")",
       [&](const Client& c) -> Status { VORN_TRY(c.Claim(ctx, {.Lease = "L"}), ""); return Ok(); }},
      {"/chat/claim", R"({"worker_id":"x","lease":"L","agent":"codex"})",
       [&](const Client& c) -> Status {
         // The chat claim sends the worker ID from its argument: "x" goes out although the
         // client's own ID is kWorker.
         VORN_TRY(c.ChatClaim(ctx, {.WorkerID = "x", .Lease = "L", .Agent = "codex"}), "");
         return Ok();
       }},
      {"/" + w + "/recover", "{}",
       [&](const Client& c) { return c.Recover(ctx, json::Value(json::Object{}), nullptr); }},
      {"/" + w + "/runs/r1/handoff", R"({"reason":"q"})",
       [&](const Client& c) {
         // The handoff body is sent as given, with no lease or worker ID added, unlike the
         // operations further down that go to /runs.
         return c.Handoff(ctx, "r1", json::Value::FromMap(std::map<std::string, std::string>{{"reason", "q"}}));
       }},
      {"/" + w + "/runs/r1/suspend", "{}",
       [&](const Client& c) { return c.Suspend(ctx, "r1", json::Value(json::Object{})); }},
      {"/runs/r1/events", R"({"lease":"L","update":{"sequence":3,"kind":"state","data":{}},)",
       [&](const Client& c) { return c.Events(ctx, "r1", "L", {.Sequence = 3, .Kind = "state"}); }},
      {"/runs/r1/heartbeat", R"({"lease":"L","worker_id":")",
       [&](const Client& c) { return c.RunHeartbeat(ctx, "r1", "L"); }},
      {"/runs/r1/credentials", R"({"lease":"L","worker_id":")",
       [&](const Client& c) -> Status { VORN_TRY(c.Credentials(ctx, "r1", "L"), ""); return Ok(); }},
      {"/runs/r1/publish", R"({"lease":"L","worker_id":")",
       [&](const Client& c) { return c.Publish(ctx, "r1", "L"); }},
      {"/runs/r1/rollover", R"("work_state":"dirty")",
       [&](const Client& c) -> Status { VORN_TRY(c.Rollover(ctx, "r1", "L", "dirty"), ""); return Ok(); }},
      {"/runs/r1/control-checkpoint", R"({"handoff":{"reason":"q"},"lease":"L")",
       [&](const Client& c) {
         // The checkpoint is nested under handoff, so its members cannot clash with the lease and
         // worker ID placed beside it.
         return c.ControlCheckpoint(ctx, "r1", "L", json::Value::FromMap(std::map<std::string, std::string>{{"reason", "q"}}));
       }},
      {"/chat/call", R"({"tool":"x"})",
       [&](const Client& c) {
         // The operation name becomes the last part of the path, so "call" goes to /chat/call, and
         // the body is sent unchanged.
         return c.Chat(ctx, "call", json::Value::FromMap(std::map<std::string, std::string>{{"tool", "x"}}), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FakeRequester auth = Answering(200, "{}");
    const Client client = MakeClient(auth);
    // Every operation must accept an empty object as its reply, with all reply fields missing.
    ASSERT_THAT(c.call(client), IsOk());
    ASSERT_FALSE(auth.requests.empty());
    EXPECT_EQ(auth.requests.back().method, "POST");
    EXPECT_EQ(auth.requests.back().path, "/api/workers/v1" + c.path);
    EXPECT_THAT(auth.requests.back().body, HasSubstr(c.body_part));
  }
}

// The same reply is read twice. Without the client's flag the revision stays 0 although the server
// sent 9; with the flag set, 9 and the pool size 3 are taken over.
TEST(WorkerClient, HeartbeatReadsPoolSizesOnlyWithThePoolProtocol) {
  FakeRequester auth = Answering(200, R"({"pool_config":{"codex":3},"pool_revision":9})");
  Client client = MakeClient(auth);
  Expected<PresenceReply> reply = client.Heartbeat(Context::Background(), {});
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->PoolRevision, 0);
  client.PoolProtocol = true;
  reply = client.Heartbeat(Context::Background(), {});
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->PoolRevision, 9);
  EXPECT_EQ(reply->PoolConfig.Codex, 3);
}

// A plain FakeRequester lacks the control side that FakeControlRequester has. The call must fail
// before anything is sent, which the empty request list shows.
TEST(WorkerClient, ControlNeedsTheControlTransport) {
  FakeRequester auth = Answering(200, "{}");
  const Client client = MakeClient(auth);
  EXPECT_THAT(client.Control(Context::Background(), "r1", "L"),
              ErrorIs("worker control transport unavailable"));
  EXPECT_TRUE(auth.requests.empty());
}

TEST(WorkerClient, ControlReadsTheRunsControlState) {
  FakeControlRequester auth([](const Context&, const SeenRequest&) {
    // The text after the closing brace is deliberate: the control reply is read as one JSON value,
    // and what follows it does not make the call fail. The answer's odd spacing checks that it is
    // kept raw.
    return FakeResponse{.body = R"({"answers":{"q1": {"choice" : "\u00e9"}},"expired":["q2"],)"
                                R"("browser_policy":{"project":true,"public_web":true}} trailing)"};
  });
  const Client client = MakeClient(auth);
  const Expected<Control> control = client.Control(Context::Background(), "r1", "L");
  ASSERT_THAT(control, IsOk());
  EXPECT_EQ(control->Answers.at("q1").text, R"({"choice" : "\u00e9"})");
  EXPECT_THAT(control->Expired, ElementsAre("q2"));
  EXPECT_TRUE(control->BrowserPolicy.Project);
  // The policy in the reply does not name task, so that permission stays false and is not inferred
  // from the other two.
  EXPECT_FALSE(control->BrowserPolicy.Task);
  EXPECT_TRUE(control->BrowserPolicy.PublicWeb);
  ASSERT_EQ(auth.requests.size(), 1u);
  EXPECT_EQ(auth.requests[0].method, "GET");
  EXPECT_EQ(auth.requests[0].path, "/api/workers/v1/runs/r1/control");
  // Control is a GET, so worker ID and lease reach the requester as separate values and not inside
  // a JSON body.
  EXPECT_EQ(auth.requests[0].worker_id, kWorker);
  EXPECT_EQ(auth.requests[0].lease, "L");
}

// Whatever status and code the server gives, a failed control call reports lease_lost. The
// server's run_owner_required is replaced, while the true status is kept, even for a 503.
TEST(WorkerClient, ControlFailuresAreLeaseLost) {
  for (const int status : {404, 409, 503}) {
    SCOPED_TRACE(status);
    FakeControlRequester auth([status](const Context&, const SeenRequest&) {
      return FakeResponse{.status = status, .body = R"({"error":"run_owner_required"})"};
    });
    const Client client = MakeClient(auth);
    const Expected<Control> control = client.Control(Context::Background(), "r1", "L");
    ASSERT_FALSE(control);
    const APIError* api = control.error().As<APIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Status, status);
    EXPECT_EQ(api->Code, "lease_lost");
  }
  // Well-formed JSON in an accepted shape, but 13 + 1048576 + 3 = 1048592 bytes long, 16 more than
  // 1 MiB. It must be an error and not a shortened list.
  FakeControlRequester too_big(
      [](const Context&, const SeenRequest&) {
        return FakeResponse{.body = R"({"expired":[")" + std::string(1u << 20, 'q') + "\"]}"};
      });
  EXPECT_THAT(MakeClient(too_big).Control(Context::Background(), "r1", "L"), Not(IsOk()));
}

}  // namespace
}  // namespace vorn::aiworker
