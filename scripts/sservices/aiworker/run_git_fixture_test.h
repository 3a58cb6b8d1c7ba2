#pragma once
// The fixture of the tests that carry a run's repositories with real Git against the forge's
// test server while the run talks to the fake worker API over HTTPS.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/json/reader.h"
#include "platform/net/http_client.h"
#include "platform/outside/outside.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/sservices/account/client.h"
#include "scripts/sservices/account/testing/fake_account_service.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_worker_api.h"

namespace vorn::aiworker {

inline constexpr char kFixtureWorker[] = "11111111-2222-4333-8444-555555555555";

class RunGitTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    if (HasFatalFailure()) return;
    Expected<std::unique_ptr<account::testing::FakeAccountService>> service =
        account::testing::FakeAccountService::Start();
    ASSERT_TRUE(service.has_value()) << service.error().message();
    service_ = std::move(*service);
    http_ = std::move(
        *net::NewCurlHttpClient({.extra_root_certificate_pem = service_->certificate_pem()}));
    world_ = std::make_unique<outside::Outside>(
        outside::Outside{*disk_, system_clock_, fake_.launcher, *http_, random_, fake_.in,
                         fake_.out, fake_.err, fake_.env, fake_.console, 1, std::nullopt});
    fake_.env.set("XDG_CONFIG_HOME", tmp_.path() + "/config");
    Expected<account::Client> client =
        account::NewClient(service_->Origin(), "development", *world_);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    account_ = std::make_unique<account::Client>(std::move(*client));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    ASSERT_TRUE(service_->SignIn(account_->Store, "user", now + 3600).has_value());
    api_ = std::make_unique<testing::FakeWorkerApi>(*service_, kFixtureWorker);
    client_ = std::make_unique<Client>(*account_);
    client_->WorkerID = kFixtureWorker;
    worker_ = std::make_unique<Worker>(*client_, clock_);
    worker_->Output = &log_;
    worker_->Disk = disk_.get();
    worker_->Random = &random_;
    worker_->TempDir = tmp_.path();
  }

  // `run` queued and claimed as the worker claims it, carried by a new execution whose task
  // profile is the fixture's identity.
  std::unique_ptr<execution> Claim(aiworker::Run run, const std::string& agent = "codex") {
    const std::string kind = run.Kind;
    api_->AddRun(std::move(run), GitProfile{.AuthorName = "Vorn Worker",
                                            .AuthorEmail = "worker@example.test"});
    const std::string token = NewLeaseToken(random_);
    Expected<Lease> lease =
        kind == "chat" ? client_->ChatClaim(ctx_, {.WorkerID = kFixtureWorker, .Lease = token})
                       : client_->Claim(ctx_, {.Lease = token, .Kind = kind});
    EXPECT_TRUE(lease.has_value() && lease->Run.has_value());
    if (!lease || !lease->Run) return nullptr;
    auto run_of = std::make_unique<execution>(*worker_, agent, std::move(*lease));
    run_of->profile = GitProfile{.AuthorName = "Vorn Worker", .AuthorEmail = "worker@example.test"};
    return run_of;
  }

  // A checkout in `name` of `branch`, made from main when the forge lacks it.
  std::shared_ptr<Git> TaskCheckout(const std::string& name, const std::string& branch) {
    auto git = std::make_shared<Git>(NewGit(name));
    const std::vector<std::string> sources = {"main"};
    const Expected<std::string> head = git->CheckoutFrom(ctx_, branch, sources, "");
    EXPECT_TRUE(head.has_value()) << (head ? "" : head.error().message());
    return git;
  }

  // A regular file of `size` bytes that takes no room on disk.
  void SparseFile(const std::string& path, std::int64_t size) {
    Sh("truncate -s " + std::to_string(size) + " " + path);
  }

  // The bodies of the requests to paths ending in `suffix`, parsed.
  std::vector<json::Value> Bodies(std::string_view suffix) const {
    std::vector<json::Value> out;
    for (const testing::ApiCall& call : api_->calls()) {
      if (!call.target.ends_with(suffix)) continue;
      Expected<json::Value> body = json::Parse(call.body);
      EXPECT_TRUE(body.has_value());
      if (body) out.push_back(std::move(*body));
    }
    return out;
  }

  // The subject of `rev` in the forge's repository.
  std::string ForgeSubject(const std::string& rev) {
    return Sh("git -C " + bare_ + " log -1 --format=%s " + rev);
  }

  std::string Log() const { return log_.str(); }

  std::unique_ptr<account::testing::FakeAccountService> service_;
  outside::testing::FakeOutside fake_;
  std::unique_ptr<net::HttpClient> http_;
  clock::SystemClock system_clock_;
  crypto::SystemRandom random_;
  std::unique_ptr<outside::Outside> world_;
  std::unique_ptr<account::Client> account_;
  std::unique_ptr<testing::FakeWorkerApi> api_;
  std::unique_ptr<Client> client_;
  clock::FakeClock clock_;
  std::ostringstream log_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace vorn::aiworker
