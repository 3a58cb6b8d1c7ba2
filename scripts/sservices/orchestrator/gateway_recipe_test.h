/*
 * Builds the world a recipe test runs in and gives it both sides of the exchange. SetUp points the
 * gateway's policy at directories under the test's temporary path, writes the key and snapshot
 * files, and serves last. A test then starts a run through StartRun, posts a body made by Request
 * through Action, and compares the Reply. What the gateway journalled is read back from disk by
 * Record and StatusOfAction, independently of the reply.
 */
#pragma once
// What the gateway's recipe tests share: a gateway with execution, secret and version roots
// served on its socket, a started run's snapshot and key, and the exchange with the recipe
// endpoint.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/orchestrator/gateway_engine_test.h"
#include "scripts/sservices/orchestrator/recipe.h"
#include "testing/files.h"

namespace vorn::orchestrator::gateway_testing {

using ::vorn::testing::ReadFile;
using ::vorn::testing::WriteFile;

inline const std::string kKey = "execution-key\n";
inline constexpr std::string_view kValidationRecord =
    R"({"fingerprint":"00","kind":"run","action":"validate","status":"succeeded",)"
    R"("result":{"success":true}})";

// The capability as the container receives it, computed here from its definition.
inline std::string Capability(std::string_view run, std::string_view project = "shop",
                       std::string_view target = "production") {
  // For run "r1" with the defaults the message is "vorn.recipe.capability.v1:shop/production/r1",
  // so a capability fits one project, target and run only.
  const std::string message =
      "vorn.recipe.capability.v1:" + std::string(project) + "/" + std::string(target) + "/" +
      std::string(run);
  const crypto::Sha256Digest mac = crypto::HmacSha256(kToken, message);
  // The 32 digest bytes are viewed as characters because HexEncode takes text; the result has 64
  // hex digits.
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

struct Reply {
  // Stays 0 when no response arrived, which no HTTP answer carries.
  int status = 0;
  std::string body;
};

class GatewayRecipeTest : public GatewayEngineTest {
 public:
  void SetUp() override {
    GatewayEngineTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // before gateway_ is used.
    if (HasFatalFailure()) return;
    // A fixed umask keeps the modes of created files the same whatever shell started the tests.
    old_umask_ = ::umask(022);
    dockerfilter::InfrastructurePolicy& policy = gateway_->Policy;
    policy.ExecutionRoot = tmp_.path() + "/exec";
    policy.SecretRoot = tmp_.path() + "/secrets";
    policy.GatewaySocket = tmp_.path() + "/gw.sock";
    policy.VersionRoot = tmp_.path() + "/versions";
    policy.ActivationValidation = "validate";
    WriteFile(Key(), kKey);
    // Replaces the mode with exactly 0600, since the umask alone would leave the key readable by
    // others.
    stdfs::permissions(Key(), stdfs::perms::owner_read | stdfs::perms::owner_write);
    WriteFile(Snapshot() + "/deploy.vorn", "deploy\n");
    WriteFile(Snapshot() + "/rollback.vorn", "rollback\n");
    WriteFile(Snapshot() + "/.vorn-infra/manifest.json", "{}");
    WriteFile(Snapshot() + "/site/css/a.css", "a{}");
    // Comes last, so that the policy and the files are in place before the first request can
    // arrive.
    ASSERT_NO_FATAL_FAILURE(Serve());
  }
  void TearDown() override { ::umask(old_umask_); }

  std::string Snapshot() const { return tmp_.path() + "/snapshots/" + kDigest; }
  std::string Key() const { return tmp_.path() + "/secrets/s1"; }
  std::string Run(std::string_view run) const { return tmp_.path() + "/exec/" + std::string(run); }
  std::string Versions() const { return tmp_.path() + "/versions"; }

  // Starts `op`; its container id.
  std::string StartRun(std::string_view op, const Release& release) {
    // A failed start is a non-fatal failure: the test goes on with an empty id.
    const Expected<std::string> id = gateway_->Start(Context::Background(), Deploy(op), release);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message());
    return id.value_or("");
  }
  std::string StartRun(std::string_view op) { return StartRun(op, TheRelease()); }

  // One exchange with the recipe endpoint over the gateway socket. A 4 MiB upload is decoded,
  // written and synced within it, which a loaded machine under the sanitizers can take well
  // past the client's 5 s default.
  Reply Send(std::string_view body, std::string_view authorization, std::string method = "POST",
             std::string target = std::string(kRecipePath)) {
    // The connection goes to the socket path, the same one SetUp put in the policy; the host in
    // the URL is only nominal.
    net::HttpRequest request{.method = std::move(method),
                             .url = "http://gateway" + target,
                             .body = std::string(body),
                             .limits = {.exchange_limit = std::chrono::seconds(120),
                                        .unix_socket_path = tmp_.path() + "/gw.sock",
                                        .fresh_connection = true}};
    // An empty authorization leaves the header out altogether, which differs from sending an empty
    // one.
    if (!authorization.empty()) request.headers.push_back({"Authorization", std::string(authorization)});
    const Expected<net::HttpResponse> response = http_->Do(Context::Background(), request);
    EXPECT_TRUE(response.has_value()) << response.error().message();
    if (!response) return {};
    return {response->status, response->body};
  }
  Reply Action(std::string_view run, std::string_view body) {
    return Send(body, "Bearer " + Capability(run));
  }
  static std::string Request(std::string_view run, std::string_view id, std::string_view kind,
                             std::string_view more = "") {
    // Nothing is escaped, and `more` must bring its own leading comma: `,"x":1` after kind "exec"
    // ends the body in `"kind":"exec","x":1}`.
    return R"({"run":")" + std::string(run) + R"(","id":")" + std::string(id) + R"(","kind":")" +
           std::string(kind) + "\"" + std::string(more) + "}";
  }
  std::string Record(std::string_view run, std::string_view id) const {
    return ReadFile(Run(run) + "/actions/" + std::string(id) + ".json");
  }
  std::string StatusOfAction(std::string_view run, std::string_view id) const {
    const Expected<ActionRecord> record = ActionRecordJson().ReadText(Record(run, id));
    // A record that does not decode gives "", so comparing with an expected status fails instead
    // of crashing.
    return record ? record->Status : "";
  }

  // The gateway's clock as the journal reads it.
  gosem::Time Now() const {
    return gosem::AddDuration(gosem::Time{}, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 clock_.Now().time_since_epoch()));
  }

  // The initial value matters when SetUp returns early, as TearDown still runs and sets it.
  mode_t old_umask_ = 022;
  std::string current_;  // the run a row works on
};

// The trailing newline is part of the expected body, since replies are compared byte for byte.
// Within this namespace these two names hide the outcome constants of the enclosing one.
inline const Reply kSucceeded{200, "{\"success\":true}\n"};
inline const Reply kFailed{200, "{\"success\":false}\n"};

inline bool operator==(const Reply& a, const Reply& b) { return a.status == b.status && a.body == b.body; }
// GoogleTest finds this by argument-dependent lookup and prints the status and body of a mismatch.
inline void PrintTo(const Reply& r, std::ostream* os) { *os << r.status << " " << r.body; }

}  // namespace vorn::orchestrator::gateway_testing
