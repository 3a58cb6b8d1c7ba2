#pragma once
// SshServer: a real OpenSSH server on 127.0.0.1 for tests (testdata/fakehost/sshd.sh): a
// generated host key and user key, a free port, a client configuration that logs in with the
// key and trusts only that host key; stopped by its PidFile when the value goes.
// FakeHost (fake_host.h) is one such server playing the deployment host.

#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace vorn::deployc::testing {

/// How a server differs from the usual one.
struct SshServerOptions {
  /// The type of its one host key (ssh-keygen -t).
  std::string host_key_type = "ed25519";
  /// Its LogLevel; DEBUG2 logs the algorithms each client proposes.
  std::string log_level = "VERBOSE";
  /// The command of its "sftp" subsystem.
  std::string sftp_server = "/usr/lib/openssh/sftp-server";
};

class SshServer {
 public:
  /// Starts a server whose files live in `dir` (made when missing; absolute), with
  /// `config_lines` appended to its sshd_config. The error holds the script's output.
  [[nodiscard]] static Expected<std::unique_ptr<SshServer>> Start(
      const std::string& dir, const std::vector<std::string>& config_lines = {},
      const SshServerOptions& options = {});
  /// The server that sshd.sh started in `dir` by other means (host.sh), stopped when the
  /// value goes as well.
  [[nodiscard]] static Expected<std::unique_ptr<SshServer>> Attach(const std::string& dir);

  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;
  ~SshServer();

  const std::string& dir() const { return dir_; }
  int port() const { return port_; }
  /// The client configuration for ssh -F (and scp -F, which hands it to ssh).
  std::string client_config() const { return dir_ + "/client_config"; }
  std::string user_key() const { return dir_ + "/user_key"; }
  std::string known_hosts() const { return dir_ + "/known_hosts"; }
  /// The server's log (LogLevel VERBOSE unless the options said otherwise).
  std::string log() const { return dir_ + "/sshd.log"; }
  /// The logins the server accepted so far ("Accepted publickey" lines of its log).
  int Logins() const;
  /// The sessions that ended so far ("Disconnected from user" lines of its log).
  int Disconnects() const;
  /// Waits up to 5 seconds until every accepted login has ended; whether they all did.
  bool AwaitAllDisconnected() const;

 private:
  SshServer(std::string dir, int port) : dir_(std::move(dir)), port_(port) {}

  std::string dir_;
  int port_;
};

/// Runs `argv` (the program found on PATH) with its output in `log`, waiting for it; fails
/// with the output when it does not exit with 0.
[[nodiscard]] Status RunTestTool(const std::vector<std::string>& argv, const std::string& log);

}  // namespace vorn::deployc::testing
