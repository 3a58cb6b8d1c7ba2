#pragma once
// What the tests of the pairing, joining and heartbeat code share: a control plane served over
// HTTPS in the test process, the client that trusts its certificate, and an outside world of
// fakes that reaches the control plane through that client.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/fs/file_system.h"
#include "platform/net/http_client.h"
#include "platform/net/testing/fake_https_server.h"
#include "platform/outside/outside.h"
#include "platform/outside/testing/fake_outside.h"

namespace vorn::workerc::testing {

/// "/api/orchestrators/v1/" and the action.
inline std::string Action(std::string_view action) {
  return "/api/orchestrators/v1/" + std::string(action);
}

/// The fake control plane and a client that trusts it; started by Start, inside a test.
struct ControlPlaneServer {
  void Start() {
    Expected<std::unique_ptr<net::testing::FakeHttpsServer>> started =
        net::testing::FakeHttpsServer::Start();
    ASSERT_TRUE(started.has_value()) << started.error().message();
    server = std::move(*started);
    Expected<std::unique_ptr<net::HttpClient>> made =
        net::NewCurlHttpClient({.extra_root_certificate_pem = server->certificate_pem()});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    client = std::move(*made);
  }

  std::unique_ptr<net::testing::FakeHttpsServer> server;
  std::unique_ptr<net::HttpClient> client;
};

/// `fake`'s world with `disk` and `http` in its place, and the given host and system names.
inline outside::Outside WorldOf(const outside::testing::FakeOutside& fake, fs::FileSystem& disk,
                                net::HttpClient& http,
                                outside::Fact<std::string> host_name = std::string("web1.test"),
                                outside::Fact<outside::SystemName> system_name =
                                    outside::SystemName{.system = "Linux", .machine = "x86_64"}) {
  const outside::Outside& world = fake;
  return outside::Outside{.disk = disk,
                          .clock = world.clock,
                          .launcher = world.launcher,
                          .http = http,
                          .random = world.random,
                          .in = world.in,
                          .out = world.out,
                          .err = world.err,
                          .env = world.env,
                          .console = world.console,
                          .pid = world.pid,
                          .program = world.program,
                          .host_name = std::move(host_name),
                          .system_name = std::move(system_name),
                          .interfaces = world.interfaces};
}

}  // namespace vorn::workerc::testing
