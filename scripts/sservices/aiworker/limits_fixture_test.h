#pragma once
// The fixture of the usage-limit tests: a worker on a fake clock whose API answers every
// request with {} (each one recorded), runs of it, and the Codex stand-in answering
// account/rateLimits/read from a script.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/sservices/aiworker/codex.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {

/// A failed Status or Expected whose error is (or wraps) the shared value `sentinel`.
MATCHER_P(FailsWith, sentinel, std::string("fails with ") + sentinel.message()) {
  return !arg.has_value() && arg.error().Is(sentinel);
}

class LimitsFixture : public ::testing::Test {
 protected:
  static constexpr char kRunID[] = "5e6f7a8b-0000-4000-8000-000000000001";

  LimitsFixture()
      : auth_([this](const Context& ctx, const testing::SeenRequest& seen) {
          return respond_(ctx, seen);
        }),
        client_(auth_),
        worker_(client_, clock_) {
    client_.WorkerID = "w1";
    worker_.Output = &log_;
    worker_.Launcher = &launcher_;
    worker_.Environment = ProcessEnvironment();
  }

  execution Run(std::string kind, std::string agent = "codex", bool handoff = false) {
    return execution(worker_, std::move(agent),
                     Lease{.Run = aiworker::Run{.AgentHandoff = handoff,
                                                .ID = kRunID,
                                                .Kind = std::move(kind)},
                           .Token = "LEASE-secret"});
  }

  // The Codex stand-in whose rate-limit reads answer the lines of `script` in turn.
  std::unique_ptr<Codex> StartCodex(const std::vector<std::string>& script) {
    const std::string path = tmp_.path() + "/rate-limits-" + std::to_string(++scripts_);
    std::ofstream out(path);
    for (const std::string& line : script) out << line << "\n";
    out.close();
    std::vector<std::string> env = ProcessEnvironment();
    env.push_back("FAKE_CODEX_RATE_LIMITS=" + path);
    Expected<std::unique_ptr<Codex>> codex = Codex::StartCodex(
        Context::Background(), launcher_,
        CodexStart{.executable = VORN_FAKE_CODEX, .dir = tmp_.path(), .temp_dir = tmp_.path(),
                   .environment = env});
    EXPECT_THAT(codex, vorn::testing::IsOk());
    return codex ? std::move(*codex) : nullptr;
  }

  // The events the worker sent, as compact JSON of each update, in order.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const testing::SeenRequest& seen : auth_.requests) {
      if (!seen.path.ends_with("/events")) continue;
      Expected<json::Value> body = json::Parse(seen.body);
      EXPECT_THAT(body, vorn::testing::IsOk());
      out.push_back(json::WriteCompact(*body->Find("update")));
    }
    return out;
  }
  std::size_t Presences() const {
    std::size_t n = 0;
    for (const testing::SeenRequest& seen : auth_.requests) n += seen.path.ends_with("/w1/heartbeat");
    return n;
  }

  // The recorded limits of `agent`, as compact JSON; "" without a record.
  std::string Limits(const std::string& agent) { return LimitsOf(worker_, agent); }
  static std::string LimitsOf(Worker& worker, const std::string& agent) {
    const std::scoped_lock lock(worker.healthMu);
    const auto found = worker.health.find(agent);
    if (found == worker.health.end() || !found->second.limits) return "";
    const Expected<json::Value> written = agentLimitsJson().TryWrite(*found->second.limits);
    EXPECT_THAT(written, vorn::testing::IsOk());
    return written ? json::WriteCompact(*written) : "";
  }

  vorn::testing::ScopedTempDir tmp_{"limits"};
  int scripts_ = 0;
  /// How the worker API answers; {} to everything unless a test says otherwise.
  testing::FakeRequester::Handler respond_ = [](const Context&, const testing::SeenRequest&) {
    return testing::FakeResponse{.status = 200, .body = "{}"};
  };
  testing::FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  process::PosixProcessLauncher launcher_;
  std::ostringstream log_;
  Worker worker_;
};

}  // namespace vorn::aiworker
