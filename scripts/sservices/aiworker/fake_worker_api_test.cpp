// The worker API client against the fake worker API over HTTPS: the real account client signs
// every request and the real HTTP client carries it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/net/http_client.h"
#include "platform/outside/outside.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/sservices/account/client.h"
#include "scripts/sservices/account/testing/fake_account_service.h"
#include "scripts/sservices/aiworker/client.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_worker_api.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using account::testing::FakeAccountService;
using testing::FakeWorkerApi;
using vorn::testing::IsOk;

constexpr char kWorker[] = "11111111-2222-4333-8444-555555555555";

class FakeWorkerApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Expected<std::unique_ptr<FakeAccountService>> service = FakeAccountService::Start();
    ASSERT_THAT(service, IsOk());
    service_ = std::move(*service);
    http_ = std::move(
        *net::NewCurlHttpClient({.extra_root_certificate_pem = service_->certificate_pem()}));
    disk_ = std::move(*fs::ConfinedFileSystem::Open("/"));
    world_ = std::make_unique<outside::Outside>(
        outside::Outside{*disk_, clock_, fake_.launcher, *http_, random_, fake_.in, fake_.out,
                         fake_.err, fake_.env, fake_.console, 1, std::nullopt});
    fake_.env.set("XDG_CONFIG_HOME", temp_.path() + "/config");
    Expected<account::Client> client = account::NewClient(service_->Origin(), "development", *world_);
    ASSERT_THAT(client, IsOk());
    account_ = std::make_unique<account::Client>(std::move(*client));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    ASSERT_THAT(service_->SignIn(account_->Store, "user", now + 3600), IsOk());
    api_ = std::make_unique<FakeWorkerApi>(*service_, kWorker);
    client_ = std::make_unique<Client>(*account_);
    client_->WorkerID = kWorker;
  }

  vorn::testing::ScopedTempDir temp_{"aiworker-api"};
  std::unique_ptr<FakeAccountService> service_;
  outside::testing::FakeOutside fake_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<fs::FileSystem> disk_;
  clock::SystemClock clock_;
  crypto::SystemRandom random_;
  std::unique_ptr<outside::Outside> world_;
  std::unique_ptr<account::Client> account_;
  std::unique_ptr<FakeWorkerApi> api_;
  std::unique_ptr<Client> client_;
};

TEST_F(FakeWorkerApiTest, ClaimEventsCredentialsAndControlOfOneRun) {
  const Context ctx = Context::Background();
  api_->SetRegistration({.ChatProtocol = true, .PoolRevision = 2});
  const Expected<RegistrationReply> registered = client_->Register(ctx, {.WorkerID = kWorker});
  ASSERT_THAT(registered, IsOk());
  EXPECT_TRUE(registered->ChatProtocol);

  Expected<Lease> nothing = client_->Claim(ctx, {.Lease = NewLeaseToken(random_), .Kind = "execute"});
  ASSERT_THAT(nothing, IsOk());
  EXPECT_FALSE(nothing->Run.has_value());

  aiworker::Run run;
  run.ID = "r1";
  run.Kind = "execute";
  run.Project.AgentReportLanguage = "en";
  api_->AddRun(run, GitProfile{.Username = "bot", .Token = "forge-secret", .HasToken = true});
  api_->SetControl("r1", Control{.Answers = {{"q1", json::RawMessage{R"({"a":1})"}}}});
  const std::string token = NewLeaseToken(random_);
  Expected<Lease> lease = client_->Claim(ctx, {.Lease = token, .Kind = "execute", .Agent = "codex"});
  ASSERT_THAT(lease, IsOk());
  ASSERT_TRUE(lease->Run.has_value());
  EXPECT_EQ(api_->lease("r1"), token);

  Worker worker(*client_, clock_);
  execution held(worker, "codex", Lease{.Run = lease->Run, .Token = token});
  const Expected<GitProfile> profile = client_->Credentials(ctx, "r1", token);
  ASSERT_THAT(profile, IsOk());
  held.profile = *profile;
  ASSERT_THAT(held.event(ctx, "log", json::Value::FromMap(std::map<std::string, std::string>{
                                         {"line", "push https://bot:forge-secret@forge/x"}})),
              IsOk());
  const std::vector<Update> events = api_->events("r1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Sequence, 1);
  EXPECT_EQ(events[0].Data.text,
            R"({"line":"push https://bot:[redacted]@forge/x","report_language":"en"})");

  const Expected<Control> control = client_->Control(ctx, "r1", token);
  ASSERT_THAT(control, IsOk());
  EXPECT_EQ(control->Answers.at("q1").text, R"({"a":1})");

  const Status stale = client_->Publish(ctx, "r1", "not-the-lease");
  ASSERT_FALSE(stale);
  const APIError* api = stale.error().As<APIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 403);
  EXPECT_EQ(api->Code, "lease_lost");
}

}  // namespace
}  // namespace vorn::aiworker
