#pragma once
// CliFixture: the test build's vorn program run as a user runs it against the fake account
// service. The service listens over plain HTTP on the loopback port that the test build
// compiles in (its account origin http://127.0.0.1:PORT, the port chosen per checkout by
// tools/build.sh; tests that use it share the ctest resource lock "account_origin"), and every run gets a configuration directory of its own, the given
// environment and, first on PATH, an "xdg-open" that records its arguments and exits 0.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/process/command.h"
#include "platform/process/posix_process_launcher.h"
#include "platform/process/process_launcher.h"
#include "scripts/sservices/account/testing/fake_account_service.h"

namespace vorn::account::testing {

/// The port of the test build's account origin http://127.0.0.1:PORT (18443 when the origin
/// has another form; OriginMismatch says so).
std::uint16_t CliAccountPort();

/// Why this build's runs cannot reach the fake service, when they cannot: its compiled account
/// origin is not the loopback one in development mode (a build configured without the test
/// build's settings, see tools/build.sh). Tests that sign in skip with it.
std::optional<std::string> OriginMismatch();

class CliFixture {
 public:
  /// Starts the service on CliAccountPort() ("fake server: listen on 127.0.0.1:PORT: ..." when
  /// the port is taken) and makes a temporary directory for the runs; `program` is the vorn
  /// binary.
  [[nodiscard]] static Expected<std::unique_ptr<CliFixture>> Start(std::string program);
  ~CliFixture();

  FakeAccountService& service() { return *service_; }
  /// Stops the service: runs from now on find nothing listening on its port. Whatever
  /// answered through it (a fake registry over it) must not be used afterwards.
  void StopService() { service_.reset(); }
  process::ProcessLauncher& launcher() { return launcher_; }
  /// The temporary directory (removed with the fixture).
  const std::string& root() const { return root_; }
  /// XDG_CONFIG_HOME of every run.
  std::string config_dir() const { return root_ + "/config"; }
  /// The credential store directory of the test build's origin.
  std::string store_dir() const;
  /// The lines the fake xdg-open was run with, one argument list per line.
  std::string browser_log() const;

  /// The command that runs vorn with `args` in `dir` (root() when empty), `env` over this
  /// process's environment, its output captured, any exit code a result.
  process::Command Vorn(std::vector<std::string> args, std::vector<process::EnvVar> env = {},
                        std::string dir = "") const;
  /// Runs it to its end with `input` on standard input.
  [[nodiscard]] Expected<process::Result> Run(std::vector<std::string> args,
                                              std::vector<process::EnvVar> env = {},
                                              std::string input = "", std::string dir = "");
  /// Signs in as a user does at a desktop: the service answers the device login of account
  /// "acc-1" with session token "session-secret-9" (valid for an hour), and `vorn login` runs
  /// with `env`. The run's result is returned; its exit code is the caller's to check.
  [[nodiscard]] Expected<process::Result> SignIn(std::vector<process::EnvVar> env = {});

 private:
  CliFixture() = default;

  std::string program_;
  std::string root_;
  std::string origin_;
  std::unique_ptr<FakeAccountService> service_;
  process::PosixProcessLauncher launcher_;
};

}  // namespace vorn::account::testing
