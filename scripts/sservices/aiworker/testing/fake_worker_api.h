#pragma once
// FakeWorkerApi: the worker API of the account service as tests meet it, answered by a
// FakeAccountService once a request's proof and session pass. It hands out the runs a test
// queued to the claims that ask for them (the lease token of the claim body becomes the
// run's), checks the worker id and lease of every run request ("run_owner_required",
// "lease_lost", 403), keeps each run's events, Git profile and control state, answers the
// registration and presence from scriptable replies, and records every body. A test may
// script the reply of any request before the fake looks at it.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scripts/sservices/account/testing/fake_account_service.h"
#include "scripts/sservices/aiworker/client.h"

namespace vorn::aiworker::testing {

/// One request the fake answered: its method, target and body.
struct ApiCall {
  std::string method;
  std::string target;
  std::string body;
};

class FakeWorkerApi {
 public:
  /// Answers the worker API for the worker `worker_id` on `service`, which must outlive this
  /// value.
  FakeWorkerApi(account::testing::FakeAccountService& service, std::string worker_id);

  /// What /register answers (the protocols announced).
  void SetRegistration(RegistrationReply reply);
  /// What /heartbeat answers.
  void SetPresence(PresenceReply reply);
  /// Queues `run` for the next claim (a chat run for the next chat claim) and routes its run
  /// requests; its profile is what the credentials call returns.
  void AddRun(Run run, GitProfile profile = {});
  /// The control state the run's control read answers.
  void SetControl(const std::string& run, Control control);
  /// Extra chat operations to answer (events, suspend, call and control are routed always).
  void RouteChat(const std::string& operation);

  /// The events of `run` received so far, in order (chat events included).
  std::vector<Update> events(const std::string& run) const;
  /// The lease under which `run` is held, empty before it was claimed.
  std::string lease(const std::string& run) const;
  /// Every request answered so far, in order.
  std::vector<ApiCall> calls() const;

  /// Called first for every worker API request: a reply it gives is sent instead of the fake's.
  std::function<std::optional<net::testing::FakeReply>(const net::testing::FakeRequest&)> Script;

 private:
  struct HeldRun {
    Run run;
    GitProfile profile;
    std::string lease;
    std::optional<aiworker::Control> control;
    std::vector<Update> events;
  };

  void Route(const std::string& path,
             std::function<net::testing::FakeReply(const net::testing::FakeRequest&)> answer);
  net::testing::FakeReply Claim(const net::testing::FakeRequest& request, bool chat);
  net::testing::FakeReply RunCall(const net::testing::FakeRequest& request,
                                  const std::string& run, const std::string& operation);
  net::testing::FakeReply ChatCall(const net::testing::FakeRequest& request,
                                   const std::string& operation);
  net::testing::FakeReply ControlRead(const net::testing::FakeRequest& request,
                                      const std::string& run);

  account::testing::FakeAccountService* service_;
  std::string worker_id_;
  mutable std::mutex mu_;
  RegistrationReply registration_;               // guarded by mu_
  PresenceReply presence_;                       // guarded by mu_
  std::vector<std::string> queued_;              // guarded by mu_: run ids not claimed yet
  std::map<std::string, HeldRun> runs_;          // guarded by mu_
  std::vector<ApiCall> calls_;                   // guarded by mu_
};

}  // namespace vorn::aiworker::testing
