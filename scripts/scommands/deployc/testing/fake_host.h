#pragma once
// FakeHost: the deployment host of the tests (testdata/fakehost/host.sh): a real sshd on
// 127.0.0.1 whose logins run the remote words through /bin/sh in a home of their own, with
// the fake docker (testing/fake_tool.sh) first on the remote PATH, and client shims that make
// the tool's ssh, scp and rsync reach it. FakeHostSuite starts one per test suite.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "scripts/scommands/deployc/credentials.h"
#include "scripts/scommands/deployc/testing/ssh_server.h"

namespace vorn::deployc::testing {

class FakeHost {
 public:
  /// Lays out a fresh /tmp/vorn-fakehost-* directory and starts the server.
  [[nodiscard]] static Expected<std::unique_ptr<FakeHost>> Start();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;
  /// Stops the server and removes the directory.
  ~FakeHost();

  const std::string& root() const { return root_; }
  /// The host's HOME, where remote commands start.
  std::string home() const { return root_ + "/home"; }
  /// The directory of the client shims, to put first on the tool's PATH.
  std::string client_bin() const { return root_ + "/client"; }
  /// What the fake docker on the host was asked, one argument a line in brackets.
  std::string docker_log() const { return root_ + "/docker.log"; }
  /// The Docker volumes the fake docker knows: NAME.json holds what `docker volume inspect
  /// --format '{{json .}}' NAME` prints (no file: no such volume).
  std::string docker_volumes() const { return root_ + "/docker-volumes"; }
  const SshServer& server() const { return *server_; }
  /// The credentials of the host: 127.0.0.1 at the server's port.
  DeployCredentials Credentials() const;

 private:
  explicit FakeHost(std::string root) : root_(std::move(root)) {}

  std::string root_;
  std::unique_ptr<SshServer> server_;
};

/// A fake host for one test suite, with its client shims first on the test process's PATH
/// while the suite runs. Derive the suite's fixture from it and assert in SetUp:
///   ASSERT_NE(Host(), nullptr) << StartFailure();
class FakeHostSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  /// The suite's host; null when it did not start.
  static FakeHost* Host();
  /// Why the host did not start.
  static const std::string& StartFailure();
};

}  // namespace vorn::deployc::testing
