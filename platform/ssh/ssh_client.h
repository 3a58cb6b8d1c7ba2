#pragma once
// The SSH client of the SFTP uploads, over libssh: a TCP connection that the caller dials
// (so that the caller's watcher can shut it down, failing whatever call is blocked on it), a
// handshake that offers only the host-key algorithms the caller allows and lets the caller
// verify the server's key before anything is offered to it, public-key authentication only
// (the SSH agent's identities, then private keys read from files), and SFTP over the
// connection (sftp_client.h).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/ssh/known_hosts.h"

namespace vorn::ssh {

class SftpClient;

/// An open socket, closed when the value goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const { return fd_; }
  /// shutdown(2) both ways: every call blocked on the connection returns at once. Safe to call
  /// from another thread while the socket is in use.
  void Shutdown() const;

 private:
  int fd_ = -1;
};

/// A TCP connection to `host` (a name or an address) on `port`: net::ResolveHost, then the
/// dial loop of net::DialAddresses, every attempt within `timeout` and the context. Fails
/// with "dial tcp HOST:PORT: REASON" (kDeadlineExceeded for the time-out, the context's
/// error when it ends first).
[[nodiscard]] Expected<Socket> DialTcp(const Context& ctx, std::string_view host, int port,
                                       std::chrono::milliseconds timeout);
/// The numeric address of the connection's peer ("127.0.0.1", "::1"), or "" when the system
/// would not say.
std::string PeerAddress(const Socket& socket);

/// The public keys an SSH agent at the unix socket `path` holds, in its order; connecting,
/// asking and reading are bounded by `timeout`. Fails with "ssh agent PATH: REASON".
[[nodiscard]] Expected<std::vector<PublicKey>> ListAgentKeys(const std::string& path,
                                                             std::chrono::milliseconds timeout);

/// An unencrypted private key. Its material stays inside libssh and is never shown.
class PrivateKey {
 public:
  /// The key of an OpenSSH or PEM private key file's `text`. An encrypted key, or text that
  /// is no key, fails with "invalid or encrypted private key" (kInvalidArgument); nothing is
  /// ever asked for a passphrase. libssh's loading error is returned.
  [[nodiscard]] static Expected<std::shared_ptr<const PrivateKey>> Parse(std::string_view text);
  ~PrivateKey();
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;

 private:
  friend class SshClient;
  explicit PrivateKey(void* key) : key_(key) {}
  void* key_;  // ssh_key
};

struct ClientConfig {
  std::string user;
  /// The host as the user named it; it names the session only (the connection is made).
  std::string host;
  /// The name the host's messages use ("host:port").
  std::string address;
  /// The only host-key algorithms offered, in order of preference; never empty.
  std::vector<std::string> host_key_algorithms;
  /// Judges the server's host key once the key exchange is done, before anything is offered;
  /// its error ends the handshake unchanged.
  std::function<Status(const PublicKey&)> verify_host_key;
  /// The SSH agent whose identities are offered first ("" for none).
  std::string agent_socket;
  /// The keys offered after the agent's, in order.
  std::vector<std::shared_ptr<const PrivateKey>> keys;
  /// Bounds the key exchange and the authentication.
  std::chrono::seconds handshake_timeout{30};
};

class SshClient {
 public:
  /// Runs the handshake on `socket` (which must outlive the client): key exchange offering
  /// only the configured host-key algorithms, the host key verified, then one public-key
  /// authentication with the agent's identities and then each key. Fails with "ssh
  /// handshake with ADDRESS: REASON", the verifier's error unchanged, or "ssh: unable to
  /// authenticate as USER at ADDRESS: no offered key was accepted" (kPermissionDenied).
  [[nodiscard]] static Expected<std::unique_ptr<SshClient>> Connect(const Socket& socket,
                                                                    const ClientConfig& config);
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  /// An SFTP session on a new channel ("sftp" subsystem). Fails with "open sftp: REASON".
  [[nodiscard]] Expected<std::unique_ptr<SftpClient>> OpenSftp();

 private:
  explicit SshClient(void* session, std::string address)
      : session_(session), address_(std::move(address)) {}
  void* session_;  // ssh_session
  std::string address_;
};

}  // namespace vorn::ssh
