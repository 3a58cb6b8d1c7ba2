/*
 * Exercises the machine's side of the control plane: which signed deliveries are accepted, what
 * each request sends, and which fixed error each bad reply turns into. The delivery tests need no
 * network; they build a payload, edit it, sign it and verify it against a key and a binding. The
 * HTTPS tests share a fixture that starts a server inside the process, and they follow one path:
 * route an action to a canned reply, call the client, then read the requests the server recorded.
 * A route has to be set before the call it answers, and setting it again replaces the reply. The
 * record of requests grows through a whole test, so checks look at its last entry or compare its
 * size.
 */
#include "scripts/sservices/orchestrator/control_plane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/net/testing/fake_https_server.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::orchestrator {
namespace {

using journal_testing::At;
using journal_testing::MakeRelease;
using journal_testing::ProjectBinding;
using net::testing::FakeHttpsServer;
using net::testing::FakeReply;
using net::testing::FakeRequest;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// Sits exactly on the lower limit for a token: the rows below with 31 characters are refused, both
// for a request and in a pairing reply, so this constant cannot be made shorter.
const std::string kToken(32, 't');

using journal_testing::PreparationKeys;
using journal_testing::Signed;

// The payload of a deploy of release r1 for the project binding.
std::string DeployPayload(std::string_view id = "op1") {
  return journal_testing::OperationPayload(id, MakeRelease("r1"));
}

// The payload goes in raw, as a nested JSON value and not as a quoted string, because the
// signature covers its exact bytes; writing it through a JSON writer could lay it out differently
// and spoil the signature. The signature is binary and therefore travels as quoted Base64.
std::string DeliveryText(const Delivery& delivery) {
  return R"({"payload":)" + delivery.Payload.text + R"(,"signature":)" +
         json::Quote(crypto::Base64(delivery.Signature.data)) + "}";
}

// `payload` with `from` replaced by `to` once, signed.
Delivery Edited(std::string payload, std::string_view from, std::string_view to) {
  // Only the first match is replaced. The check below stops a row from passing with an unedited
  // payload when the wanted text is absent, and signing comes after the edit, so a refusal is due
  // to the edit and not to a stale signature.
  const size_t at = payload.find(from);
  VORN_CHECK(at != std::string::npos, "no such text in the payload");
  payload.replace(at, from.size(), to);
  return Signed(payload);
}

// The signature is judged over the raw payload text before the operation is parsed: the re-encoded
// row holds the same JSON content and still fails as a signature. Rows meant to fail as an
// operation are signed in their final form, so that they get past the first check and the later
// one answers.
TEST(Delivery, VerifyChecksTheSignatureFirstThenTheOperation) {
  const crypto::Ed25519KeyPair keys = PreparationKeys();
  const std::string payload = DeployPayload();
  const std::string reencoded = json::WriteIndented(*json::Parse(payload));
  const Delivery good = Signed(payload);
  Delivery tampered = good;
  tampered.Payload.text = reencoded;  // the same content, laid out anew after signing
  // A valid signature from a key pair made of another seed, so only the choice of key can make
  // this row fail.
  Delivery foreign = Signed(payload, *crypto::Ed25519FromSeed(std::string(32, '\x08')));
  struct Row {
    const char* name;
    Delivery delivery;
    std::string key;
    const char* want;  // "" when it verifies
  };
  // White space after the value is allowed, but a second value is not. The row over 2 MiB adds 2
  // << 20 = 2097152 spaces to the payload, so it exceeds the limit by the payload's own length;
  // since white space alone would pass, its refusal comes from the size, and it is reported as a
  // signature error although the text is properly signed. The empty payload is properly signed
  // too, and so fails later, as an operation.
  const Row rows[] = {
      {"as signed", good, keys.public_key, ""},
      {"re-encoded after signing", tampered, keys.public_key, "invalid preparation signature"},
      {"signed by another key", foreign, keys.public_key, "invalid preparation signature"},
      {"a key of 31 bytes", good, keys.public_key.substr(1), "invalid preparation signature"},
      {"followed by white space", Signed(payload + " \n"), keys.public_key, ""},
      {"followed by a second value", Signed(payload + " {}"), keys.public_key,
       "trailing prepared operation data"},
      {"over 2 MiB", Signed(payload + std::string(2 << 20, ' ')), keys.public_key,
       "invalid preparation signature"},
      {"an unknown key", Edited(payload, R"("id":"op1")", R"("id":"op1","extra":1)"),
       keys.public_key, "invalid prepared operation"},
      {"an unknown key of the release",
       Edited(payload, R"("id":"r1")", R"("id":"r1","extra":1)"), keys.public_key,
       "invalid prepared operation"},
      {"a value of another kind", Edited(payload, R"("id":"op1")", R"("id":1)"),
       keys.public_key, "invalid prepared operation"},
      {"not an object", Signed("[1]"), keys.public_key, "invalid prepared operation"},
      {"empty", Signed(""), keys.public_key, "invalid prepared operation"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Expected<PreparedOperation> verified = row.delivery.Verify(row.key, ProjectBinding());
    if (*row.want == '\0') {
      // An ASSERT, as the lines after it read the value, which a failed result does not hold; it
      // ends the whole test, so later rows do not run.
      ASSERT_TRUE(verified.has_value()) << verified.error().message();
      EXPECT_EQ(verified->ID, "op1");
      EXPECT_EQ(verified->Release, MakeRelease("r1"));
    } else {
      EXPECT_THAT(verified, ErrorIs(row.want));
    }
  }
}

TEST(Delivery, VerifyKeepsTheManifestAsSigned) {
  const std::string payload = Edited(DeployPayload(), R"("manifest":{})",
                                     R"("manifest":{ "u": "\u0041", "n": 1.50 })")
                                  .Payload.text;
  const Expected<PreparedOperation> verified =
      Signed(payload).Verify(PreparationKeys().public_key, ProjectBinding());
  ASSERT_TRUE(verified.has_value()) << verified.error().message();
  // Compares text, not JSON values, so an equal manifest in another layout would fail.
  EXPECT_EQ(verified->Release.Manifest.text, R"({ "u": "\u0041", "n": 1.50 })");
}

TEST(Delivery, VerifyChecksScriptsAndTheBinding) {
  const std::string script =
      R"({"id":"migrate","label":"Migrate","path":"scripts/migrate.vorn","execution":"once"})";
  const std::string payload = DeployPayload();
  // Adds a script and a timeout in front of the project but leaves the kind at "deploy". As it
  // stands this is the deploy that wrongly carries a script; as_script turns it into a proper
  // script operation.
  const auto script_operation = [&](std::string_view timeout) {
    return Edited(payload, R"("project":"p")",
                  R"("script":)" + script + R"(,"timeout_seconds":)" + std::string(timeout) +
                      R"(,"project":"p")")
        .Payload.text;
  };
  const auto as_script = [&](std::string_view timeout) {
    std::string text = script_operation(timeout);
    // 15 is the length of "kind":"deploy" with its quotes and colon. If the payload's layout
    // changed and the text were not found, replace would throw on the position npos, so the test
    // cannot go on with an unedited payload.
    text.replace(text.find(R"("kind":"deploy")"), 15, R"("kind":"script")");
    return Signed(text);
  };
  // In a group's binding the project repeats the group and the target repeats the server. A
  // tenant's operation names its own project instead, so it cannot be matched by comparing the
  // projects.
  const Binding group{.Project = "g1", .Target = "s1", .Group = "g1", .Server = "s1"};
  // Without dashes its first twelve characters are 0123456789ab, which is why the accepted stage
  // below starts with "p0123456789ab." and the stage with "ac" in that place belongs to another
  // project.
  const std::string uuid = "01234567-89ab-4def-8123-456789abcdef";
  // Rewrites the payload as one for a tenant of group g1 on server s1: project and target give way
  // to project, group and server, and `extra` can put the target back. The counts 26 and 14 are
  // the lengths of the two texts searched for and have to change with them.
  const auto tenant = [&](std::string_view project, std::string_view stage,
                          std::string_view extra = "") {
    std::string text = payload;
    text.replace(text.find(R"("project":"p","target":"t")"), 26,
                 R"("project":")" + std::string(project) + R"(","group":"g1","server":"s1")" +
                     std::string(extra));
    text.replace(text.find(R"("stage":"prod")"), 14, R"("stage":")" + std::string(stage) + "\"");
    return Signed(text);
  };
  struct Row {
    const char* name;
    Delivery delivery;
    Binding binding;
    const char* want;
  };
  // The timeout limits are inclusive: 30 and 7200 pass, 29 and 7201 fail. The deploy that carries
  // a script with bad values breaks two rules at once, and its error is the one about the
  // arguments, so a script's content is checked before the question whether the operation may have
  // a script at all.
  const Row rows[] = {
      {"a script of 30 seconds", as_script("30"), ProjectBinding(), ""},
      {"a script of 7200 seconds", as_script("7200"), ProjectBinding(), ""},
      {"a script of 29 seconds", as_script("29"), ProjectBinding(), "invalid prepared script"},
      {"a script of 7201 seconds", as_script("7201"), ProjectBinding(), "invalid prepared script"},
      {"a script operation without a script",
       Edited(payload, R"("kind":"deploy")", R"("kind":"script")"), ProjectBinding(),
       "invalid prepared script"},
      {"a deploy carrying a script", Signed(script_operation("60")), ProjectBinding(),
       "unexpected prepared script"},
      {"a deploy carrying a script with bad values",
       Edited(script_operation("60"), R"("execution":"once")",
              R"("execution":"once","values":{"x":"1"})"),
       ProjectBinding(), "invalid project script arguments"},
      {"another target", Edited(payload, R"("target":"t")", R"("target":"u")"), ProjectBinding(),
       "prepared operation binding mismatch"},
      {"a project binding and a group",
       Edited(payload, R"("target":"t")", R"("target":"t","group":"g1")"), ProjectBinding(),
       "prepared operation binding mismatch"},
      {"a release of another stage", Edited(payload, R"("stage":"prod")", R"("stage":"dev")"),
       ProjectBinding(), "invalid release snapshot"},
      {"a tenant of the group", tenant(uuid, "p0123456789ab.web"), group, ""},
      {"a tenant stage of another project", tenant(uuid, "p0123456789ac.web"), group,
       "prepared operation binding mismatch"},
      {"a short project id", tenant("p-12345", "p0123456789ab.web"), group,
       "prepared operation binding mismatch"},
      {"a tenant with a target", tenant(uuid, "p0123456789ab.web", R"(,"target":"t")"), group,
       "prepared operation binding mismatch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Expected<PreparedOperation> verified =
        row.delivery.Verify(PreparationKeys().public_key, row.binding);
    if (*row.want == '\0') {
      EXPECT_TRUE(verified.has_value()) << verified.error().message();
    } else {
      EXPECT_THAT(verified, ErrorIs(row.want));
    }
  }
}

// Exactly twelve characters are enough: "abc-def-ghi-jkl" has twelve without its dashes, while
// "abc-def-ghi-jk" has eleven and gives a single NUL character. That differs from an empty prefix,
// with which every stage name would start. The expected value is built with a count because the
// literal "\0" would convert to an empty string.
TEST(TenantPrefix, TakesTwelveCharactersWithoutDashes) {
  EXPECT_EQ(TenantPrefix("01234567-89ab-4def-8123-456789abcdef"), "p0123456789ab.");
  EXPECT_EQ(TenantPrefix("abc-def-ghi-jkl"), "pabcdefghijkl.");
  EXPECT_EQ(TenantPrefix("abc-def-ghi-jk"), std::string(1, '\0'));
  EXPECT_EQ(TenantPrefix(""), std::string(1, '\0'));
}

// An HTTPS control plane in the test process and the client that trusts it.
class ControlPlaneTest : public ::testing::Test {
 protected:
  // The order matters: the client needs the server's certificate, and the control needs the client
  // and the server's address. A failed ASSERT here keeps the test body from running, so the tests
  // use the three pointers without checking them.
  void SetUp() override {
    Expected<std::unique_ptr<FakeHttpsServer>> server = FakeHttpsServer::Start();
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    Expected<std::unique_ptr<net::HttpClient>> client =
        net::NewCurlHttpClient({.extra_root_certificate_pem = server_->certificate_pem()});
    ASSERT_TRUE(client.has_value()) << client.error().message();
    client_ = std::move(*client);
    control_ = std::make_unique<HTTPSControl>(*client_, server_->Url(""), kToken);
  }

  static std::string Action(std::string_view action) {
    return "/api/orchestrators/v1/" + std::string(action);
  }

  // Members are destroyed in reverse order, so control_, which is built on *client_, goes before
  // the client, and the client before the server. Keep this order when adding members.
  std::unique_ptr<FakeHttpsServer> server_;
  std::unique_ptr<net::HttpClient> client_;
  std::unique_ptr<HTTPSControl> control_;
};

TEST_F(ControlPlaneTest, PollTakesSignedDeliveriesAsSent) {
  const std::vector<Delivery> sent = {Signed(DeployPayload("op1")), Signed(DeployPayload("op2")),
                                      Signed(DeployPayload("op3"))};
  // The reply has an unknown key with a nested value ahead of the operations, and a line break
  // between two of them. Neither may disturb the payloads, which have to come out byte for byte as
  // they were signed.
  server_->Route(Action("poll"),
                 FakeReply{.body = R"({"later":{"x":[1]},"operations":[)" + DeliveryText(sent[0]) +
                                   ",\n " + DeliveryText(sent[1]) + "," + DeliveryText(sent[2]) +
                                   R"(],"cancelled":["c1","c2"]})"});
  const Expected<std::vector<Delivery>> polled = control_->Poll(Context::Background());
  ASSERT_THAT(polled, HasValue(sent));
  EXPECT_EQ(control_->cancelled(), (std::vector<std::string>{"c1", "c2"}));
  // Equality with what was sent is not the whole point: the first and the last delivery also
  // verify, so their signatures still fit the text cut out of the reply.
  EXPECT_THAT((*polled)[0].Verify(PreparationKeys().public_key, ProjectBinding()), IsOk());
  EXPECT_THAT((*polled)[2].Verify(PreparationKeys().public_key, ProjectBinding()), IsOk());
  const std::vector<FakeRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"project_scripts":true,"cleanup":true})");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");

  // A reply cut at its limit still replaces the cancellations, with nothing.
  server_->Route(Action("poll"),
                 FakeReply{.body = R"({"cancelled":["c9"],"operations":[)" +
                                   std::string(kPollReplyBytes, ' ') + "]}"});
  // The padding alone is as long as the limit, so the closing bracket falls beyond it and the
  // reply cannot be complete. "c9" arrives well before the cut and is dropped all the same: the
  // list goes from c1 and c2 to empty.
  EXPECT_FALSE(control_->Poll(Context::Background()).has_value());
  EXPECT_TRUE(control_->cancelled().empty());
  // A failed request leaves them as they were.
  server_->Route(Action("poll"), FakeReply{.body = R"({"cancelled":["c3"]})"});
  // A reply without "operations" is a good one; this poll puts c3 in the list, so that the failed
  // request after it has something to leave alone.
  ASSERT_THAT(control_->Poll(Context::Background()), IsOk());
  server_->Route(Action("poll"), FakeReply{.status = 500});
  EXPECT_THAT(control_->Poll(Context::Background()), ErrorIs("orchestrator HTTPS status 500"));
  EXPECT_EQ(control_->cancelled(), std::vector<std::string>{"c3"});
}

TEST_F(ControlPlaneTest, RequestRefusesUnusableProvisioningBeforeSending) {
  struct Row {
    std::string origin;
    std::string token;
    std::string action;
    const char* want;
  };
  const std::string origin = server_->Url("");
  // A bare origin passes with or without one final slash; a path, a query, a fragment, a user,
  // plain http or a missing host is refused. The token's length counts for "poll" but not for
  // "join", which passes with a short token or an empty one.
  const Row rows[] = {
      {origin, kToken, "poll", ""},
      {origin + "/", kToken, "poll", ""},
      {origin + "/api", kToken, "poll", "invalid HTTPS machine provisioning"},
      {origin + "/?x=1", kToken, "poll", "invalid HTTPS machine provisioning"},
      {origin + "#f", kToken, "poll", "invalid HTTPS machine provisioning"},
      {"https://user@127.0.0.1:1", kToken, "poll", "invalid HTTPS machine provisioning"},
      {"http://127.0.0.1:1", kToken, "poll", "invalid HTTPS machine provisioning"},
      {"https://", kToken, "poll", "invalid HTTPS machine provisioning"},
      {origin, std::string(31, 't'), "poll", "invalid HTTPS machine provisioning"},
      {origin, std::string(31, 't'), "join", ""},
      {origin, "", "join", ""},
  };
  server_->Route(Action("poll"), FakeReply{.body = "{}"});
  server_->Route(Action("join"), FakeReply{.body = "{}"});
  // Counts the rows that should have reached the server. It stands at 2 after the first two rows,
  // stays there through the seven refused ones and ends at 4 with the two joins.
  size_t sent = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.origin + " " + row.action);
    HTTPSControl control(*client_, row.origin, row.token);
    const Expected<net::HttpResponse> response =
        control.request(Context::Background(), row.action, json::Value(json::Object{}), 1024);
    if (*row.want == '\0') {
      EXPECT_THAT(response, IsOk());
      ++sent;
    } else {
      EXPECT_THAT(response, ErrorIs(row.want));
    }
    // Compared after every row: a refused request that still went out would raise the server's
    // count above `sent`.
    EXPECT_EQ(server_->requests().size(), sent);
  }
  // "join" goes without any Authorization header.
  EXPECT_EQ(server_->requests().back().Header("Authorization"), "");
}

TEST_F(ControlPlaneTest, RedirectsAndFailuresSayNothingMore) {
  server_->Route(Action("poll"),
                 FakeReply{.status = 302, .headers = {{"Location", server_->Url("/elsewhere")}}});
  EXPECT_THAT(control_->Poll(Context::Background()), ErrorIs("orchestrator HTTPS status 302"));
  // A client that followed the redirect would have asked for /elsewhere as well and left two
  // requests.
  EXPECT_EQ(server_->requests().size(), 1u);
  server_->Route(Action("sync"), FakeReply{.stall = true});
  // The caller's deadline of 300 ms ends the stalled request here, long before the client's own
  // limit. The error is the same as for a refused connection, so a caller cannot tell the two
  // apart by the message.
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  EXPECT_THAT(control_->Sync(ctx, State{}), ErrorIs("orchestrator HTTPS unavailable"));
  // Relies on nothing listening on port 1 of the loopback address.
  HTTPSControl refused(*client_, "https://127.0.0.1:1", kToken);
  EXPECT_THAT(refused.Poll(Context::Background()), ErrorIs("orchestrator HTTPS unavailable"));
}

// Runs in real time, so this test alone takes about fifteen seconds.
TEST_F(ControlPlaneTest, AStalledReplyEndsAfterFifteenSeconds) {
  server_->Route(Action("poll"), FakeReply{.stall = true});
  const auto start = std::chrono::steady_clock::now();
  // The background context carries no deadline, so the limit that ends this call is the client's
  // own.
  EXPECT_THAT(control_->Poll(Context::Background()), ErrorIs("orchestrator HTTPS unavailable"));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound rules out a request that failed at once for another reason; the upper one
  // leaves ten seconds of slack for a slow machine.
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LT(took, std::chrono::seconds(25));
}

// One request carries at most 100 events, and only the operations those events name. Events 1 to
// 100 belong to o0 up to o19, since (100 - 1) / 5 = 19, so 20 of the 50 operations go along.
TEST_F(ControlPlaneTest, SyncSendsTheFirstHundredEventsAndTheirOperations) {
  State state{.Schema = 1, .Binding = ProjectBinding(), .Active = {{"prod", "r1"}}};
  for (int i = 0; i < 50; ++i) {
    state.Operations.push_back(Operation{.ID = "o" + std::to_string(i), .Release = "r1",
                                         .Kind = "deploy", .Status = "succeeded",
                                         .CreatedAt = At(i)});
  }
  // Operation o0 has events 1..5, o1 6..10, and so on.
  for (uint64_t n = 1; n <= 250; ++n) {
    state.Events.push_back(Event{.Sequence = n, .Operation = "o" + std::to_string((n - 1) / 5),
                                 .Status = "queued", .At = At(static_cast<int64_t>(n))});
  }
  state.Sequence = 250;
  // The reply has an unknown key and text after the object, and is still accepted. A signed
  // payload is held to a stricter rule: a second value after it is refused.
  server_->Route(Action("sync"), FakeReply{.body = R"({"acknowledged":100,"more":true} trailing)"});
  // Set once and kept by the control: the second request below reports it too, without another
  // call.
  control_->set_cleanup_complete(true);
  ASSERT_THAT(control_->Sync(Context::Background(), state), HasValue(uint64_t{100}));
  const std::string body = server_->requests().back().body;
  const Expected<json::Value> sent = json::Parse(body);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->Find("events")->IfArray()->size(), 100u);
  EXPECT_EQ(sent->Find("operations")->IfArray()->size(), 20u);
  // "sequence" is the number of the last event in this request, not of the last one held;
  // "latest_sequence" gives the latter, so the difference of 150 tells how much is still to come.
  EXPECT_EQ(json::WriteCompact(*sent->Find("sequence")), "100");
  EXPECT_EQ(json::WriteCompact(*sent->Find("latest_sequence")), "250");
  ::vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata",
                                "sync_request.golden.json", body + "\n");

  // With nothing held, "sequence" is the acknowledged number and the lists are empty.
  const State quiet{.Schema = 1, .Sequence = 7, .Acknowledged = 7};
  // The route set above still answers, so only success and the request's body are checked here,
  // not the acknowledged number.
  ASSERT_THAT(control_->Sync(Context::Background(), quiet), IsOk());
  EXPECT_EQ(server_->requests().back().body,
            R"({"events":[],"operations":[],"active":{},"sequence":7,"latest_sequence":7,)"
            R"("cleanup_complete":true})");
}

TEST_F(ControlPlaneTest, SecretNeedsAKeyOfTwelveCharacters) {
  // The queued replies are handed out in order, one to each call: a key of 11 characters, one of
  // 12, and JSON cut off after the colon. A key that is too short and a reply that cannot be read
  // give the same error.
  server_->RouteQueue(Action("secret"), {FakeReply{.body = R"({"key":"12345678901"})"},
                                         FakeReply{.body = R"({"key":"123456789012"})"},
                                         FakeReply{.body = R"({"key":)"}});
  EXPECT_THAT(control_->Secret(Context::Background(), "r1"),
              ErrorIs("invalid execution key response"));
  EXPECT_THAT(control_->Secret(Context::Background(), "r1"), HasValue(std::string("123456789012")));
  EXPECT_THAT(control_->Secret(Context::Background(), "r1"),
              ErrorIs("invalid execution key response"));
  EXPECT_EQ(server_->requests().back().body, R"({"release":"r1"})");
}

// The sink is called with pieces of the body as they come, and its Status decides whether the
// download goes on. Bundle does not compare the bytes with the digest, which only names what is
// asked for.
TEST_F(ControlPlaneTest, BundleStreamsTheBodyOfAnAnswer) {
  server_->Route(Action("bundle"), FakeReply{.pieces = {"ab", "cd", "ef"}});
  std::string received;
  ASSERT_THAT(control_->Bundle(Context::Background(), std::string(64, 'a'),
                               [&received](std::string_view piece) -> Status {
                                 received.append(piece);
                                 return Ok();
                               }),
              IsOk());
  // Only the joined text is compared, since the transport may cut or merge the pieces on their
  // way.
  EXPECT_EQ(received, "abcdef");
  EXPECT_EQ(server_->requests().back().body, R"({"digest":")" + std::string(64, 'a') + "\"}");
  // The sink's own refusal ends the download with its error; another status is not read.
  EXPECT_THAT(control_->Bundle(Context::Background(), "d",
                               [](std::string_view) -> Status { return Fail("too large"); }),
              ErrorIs("too large"));
  server_->Route(Action("bundle"), FakeReply{.status = 404, .body = "nothing here"});
  // Still holds "abcdef" from the first download; without clearing it, the check that the 404 body
  // never reached the sink would fail.
  received.clear();
  EXPECT_THAT(control_->Bundle(Context::Background(), "d",
                               [&received](std::string_view piece) -> Status {
                                 received.append(piece);
                                 return Ok();
                               }),
              ErrorIs("orchestrator HTTPS status 404"));
  EXPECT_EQ(received, "");
}

// Each row routes one reply, makes the call its action names, and reduces the result to a Status
// so that one check serves all three. The requests are examined after the loop.
TEST_F(ControlPlaneTest, PairingJoiningAndHeartbeatCheckTheirReplies) {
  // A preparation key has to decode to exactly 32 bytes; the row with 33 is refused as incomplete.
  const std::string key = crypto::Base64(std::string(32, 'k'));
  const std::string binding =
      R"("binding":{"project":"p","target":"t","stages":["prod"],"branches":["main"]})";
  struct Row {
    const char* name;
    std::string action;
    std::string reply;
    const char* want;
  };
  // Agrees with the group "g" and the name "web1" that the Join call below sends; the failing join
  // rows each depart from it in one respect.
  const std::string join_binding = R"("binding":{"group":"g","server":"s1","name":"web1"})";
  // The pairing with a bad binding also lacks its preparation key, yet the error names the
  // binding, so that is checked first. In the join without an id, the missing id and the empty
  // server would agree with each other; the refusal shows that an empty id is not accepted even
  // then. The heartbeat's id alone fills the limit, so its closing quote and brace are cut off.
  const Row rows[] = {
      {"a pairing", "pair",
       R"({"id":"x",)" + binding + R"(,"token":")" + kToken + R"(","preparation_key":")" + key +
           R"(","more":1})",
       ""},
      {"a pairing with a short token", "pair",
       R"({)" + binding + R"(,"token":")" + std::string(31, 't') + R"(","preparation_key":")" +
           key + R"("})",
       "incomplete pairing response"},
      {"a pairing with a key of 33 bytes", "pair",
       R"({)" + binding + R"(,"token":")" + kToken + R"(","preparation_key":")" +
           crypto::Base64(std::string(33, 'k')) + R"("})",
       "incomplete pairing response"},
      {"a pairing with a bad binding", "pair",
       R"({"binding":{"project":"p","target":"t"},"token":")" + kToken + R"("})",
       "invalid provisioned binding"},
      {"a pairing that is no JSON", "pair", "<html>", "invalid pairing response"},
      {"a join", "join",
       R"({"id":"s1","state":"pending",)" + join_binding + R"(,"token":")" + kToken +
           R"(","preparation_key":")" + key + R"(","fingerprint":"any"})",
       ""},
      {"a join for another server", "join",
       R"({"id":"s2",)" + join_binding + R"(,"token":")" + kToken + R"(","preparation_key":")" +
           key + R"("})",
       "incomplete join response"},
      {"a join without an id", "join",
       R"({"binding":{"group":"g","server":"","name":"web1"},"token":")" + kToken +
           R"(","preparation_key":")" + key + R"("})",
       "incomplete join response"},
      {"a join for another name", "join",
       R"({"id":"s1","binding":{"group":"g","server":"s1","name":"web2"},"token":")" + kToken +
           R"(","preparation_key":")" + key + R"("})",
       "incomplete join response"},
      {"a join for another group", "join",
       R"({"id":"s1","binding":{"group":"h","server":"s1","name":"web1"},"token":")" + kToken +
           R"(","preparation_key":")" + key + R"("})",
       "incomplete join response"},
      {"a join that is no JSON", "join", "", "invalid join response"},
      {"a heartbeat", "heartbeat", R"({"id":"s1","state":"active","x":[]})", ""},
      {"a heartbeat past its limit", "heartbeat",
       R"({"id":")" + std::string(kHeartbeatReplyBytes, 's') + R"("})",
       "invalid heartbeat response"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_->Route(Action(row.action), FakeReply{.body = row.reply});
    Status status;
    if (row.action == "pair") {
      const Expected<Pairing> pairing =
          Pair(Context::Background(), *client_, server_->Url(""), kToken);
      status = pairing ? Ok() : Status(Fail(pairing.error()));
      if (pairing) {
        EXPECT_EQ(pairing->Binding, ProjectBinding());
      }
    } else if (row.action == "join") {
      const Expected<JoinResult> joined =
          Join(Context::Background(), *client_, server_->Url(""), "g", "secret", "web1",
               std::string(32, 'P'), R"({"arch":"amd64"})");
      status = joined ? Ok() : Status(Fail(joined.error()));
      if (joined) {
        EXPECT_EQ(joined->State, "pending");
      }
    } else {
      // The facts are given as an empty text, which has to be sent as null: inserted as it is, it
      // would leave the request body invalid JSON.
      const Expected<ServerStatus> beat =
          Heartbeat(Context::Background(), *client_, server_->Url(""), kToken, "");
      status = beat ? Ok() : Status(Fail(beat.error()));
    }
    if (*row.want == '\0') {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs(row.want));
    }
  }
  // A copy, so that both reverse iterators in last_of come from the same vector; a new call to
  // requests() for each could give two different ones.
  std::vector<FakeRequest> requests = server_->requests();
  // Searches from the end because most actions were requested by several rows. When there is no
  // match it returns an empty request, which then fails the comparison of the body.
  const auto last_of = [&requests](std::string_view target) {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->target == target) return *it;
    }
    return FakeRequest{};
  };
  EXPECT_EQ(last_of(Action("pair")).body, "{}");
  EXPECT_EQ(last_of(Action("pair")).Header("Authorization"), "Bearer " + kToken);
  const FakeRequest join = last_of(Action("join"));
  EXPECT_EQ(join.Header("Authorization"), "");
  // The public key is passed as 32 raw bytes and sent as Base64, while the facts, passed as JSON
  // text, are inserted as an object and not as a quoted string.
  EXPECT_EQ(join.body, R"({"group":"g","secret":"secret","name":"web1","public_key":")" +
                           crypto::Base64(std::string(32, 'P')) +
                           R"(","facts":{"arch":"amd64"}})");
  EXPECT_EQ(last_of(Action("heartbeat")).body, R"({"facts":null})");
  EXPECT_EQ(last_of(Action("heartbeat")).Header("Authorization"), "Bearer " + kToken);
  // A short token never leaves the machine.
  const size_t before = server_->requests().size();
  EXPECT_THAT(Heartbeat(Context::Background(), *client_, server_->Url(""), "short", "{}"),
              ErrorIs("invalid HTTPS machine provisioning"));
  EXPECT_EQ(server_->requests().size(), before);
}

}  // namespace
}  // namespace vorn::orchestrator
