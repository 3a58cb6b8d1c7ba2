/*
 * Checks the options of an upload, settles how the SSH host and the user will be proven, and runs
 * the transfer over a single connection. Work that needs only local data comes first: validation,
 * a full walk of the source, the known hosts and the identities, so most refusals happen before a
 * socket exists. A background thread then guards the connection by shutting the socket down at a
 * deadline, which also ends calls that take no context. The confined root opened at the start
 * serves both the early walk and the upload itself.
 */
#include "scripts/scommands/filec/upload.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/terminal/untrusted.h"
#include "platform/confined/read_file.h"
#include "platform/confined/root.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/ssh/known_hosts.h"
#include "platform/ssh/sftp_client.h"
#include "platform/ssh/ssh_client.h"
#include "scripts/scommands/filec/tree_upload.h"
#include "scripts/scommands/runc/compose_commands.h"
#include "scripts/scommands/runc/paths.h"

namespace vorn::filec {
namespace {

using namespace std::chrono_literals;

// Bounds the TCP dial alone; the operation limit starts counting only once the socket is open.
constexpr auto kConnectTimeout = 20s;
constexpr auto kOperationLimit = 900s;
constexpr auto kHandshakeTimeout = 30s;
constexpr auto kAgentTimeout = 5s;
// 1 << 20 is 1048576 bytes, the most read from any one identity file.
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

// An empty HOME counts as unset and falls through to the password database entry of the real user
// id.
Expected<std::string> HomeDirectory(const outside::Environment& env) {
  if (const std::optional<std::string> home = env.Lookup("HOME"); home && !home->empty()) {
    return *home;
  }
  std::array<char, 16384> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with `found` null when the user has no entry, so both the code and the
  // pointer are tested.
  const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return Fail("cannot determine the home directory: $HOME is not defined and the password "
                "database has no entry",
                ErrorCode::kNotFound);
  }
  // pw_dir points into the local buffer, so the path is copied out before the buffer goes.
  return std::string(found->pw_dir);
}

// Shuts the connection down when `limit` has passed or the context ends, failing whatever
// call is blocked on it; stopped (without touching the connection) when the value goes.
class Watcher {
 public:
  // `socket` is held by reference and must outlive the watcher. The thread starts last, when the
  // flag and the canceller it works with are already set.
  Watcher(const Context& ctx, const ssh::Socket& socket, std::chrono::seconds limit) {
    auto [limited, cancel] = ctx.WithTimeout(limit);
    cancel_.emplace(cancel);
    thread_ = std::thread([this, limited = std::move(limited), &socket] {
      IgnoreError(limited.WaitUntil(Context::Clock::time_point::max()),
                  "the wait ends only with the context");
      // Tells the two ways of waking apart: the destructor sets the flag before it cancels, while
      // a timeout or an ended parent context finds it still false and shuts the socket down.
      if (!stopping_.load()) socket.Shutdown();
    });
  }
  // The order matters: cancelling before the flag is set could shut down a healthy connection, and
  // joining without cancelling would block until the limit. After the join nothing refers to the
  // socket any more.
  ~Watcher() {
    stopping_.store(true);
    cancel_->Cancel();
    thread_.join();
  }
  // The thread captures `this`, so the object must stay where it was built.
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  std::atomic<bool> stopping_{false};
  std::optional<Canceller> cancel_;
  std::thread thread_;
};

}  // namespace

Status validateUpload(const FileUploadOptions& o) {
  if (o.SSH.empty()) return FailInvalid("--ssh must be user@host");
  VORN_TRY(runc::validateDockerSSH(o.SSH), "");
  if (o.Port < 1 || o.Port > 65535) return FailInvalid("invalid SSH port");
  const std::string source = gosem::Clean(o.Source);
  // The cleaned form is what counts: "a/../../b" becomes "../b" and is refused, while "a/../b"
  // stays inside and passes.
  if (o.Source.empty() || gosem::IsAbs(o.Source) || source == ".." || source.starts_with("../")) {
    return FailInvalid("--source must stay within the project");
  }
  const std::string_view target = o.Target;
  // The target must already be in clean form, so "site/" and "a/../b" are refused rather than
  // rewritten. The explicit length 3 keeps the NUL in the searched set; without it the literal
  // would end at its first character.
  if (target.empty() || gosem::Clean(target) != target || target == "." || target == "/" ||
      target == ".." || target.starts_with("../") ||
      target.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return FailInvalid("invalid remote target directory");
  }
  return Ok();
}

terminal::OptionFields<FileUploadOptions> FileUploadCommand::DescribeOptions() {
  using O = FileUploadOptions;
  return terminal::OptionFields<O>()
      .Option("SSH", &O::SSH, "ssh", "user@host")
      .Option("Source", &O::Source, "source", "project-relative source directory")
      .Option("Target", &O::Target, "target",
              "remote destination directory (relative to home or absolute)")
      .Option("Identity", &O::Identity, "identity",
              "SSH private key; default: agent and standard identity files")
      .Option("KnownHosts", &O::KnownHosts, "known-hosts", "verified SSH known_hosts file")
      .Option("Port", &O::Port, "port", "SSH port");
}

Status FileUploadCommand::Validate() {
  if (!args().empty()) return FailInvalid("unexpected positional arguments");
  return validateUpload(options());
}

// Each failing step returns at once, and locals go in reverse order: the SFTP session and client
// first, then the watcher, then the socket they use.
Status FileUploadCommand::Run(const Context& ctx) {
  if (terminal::IsUntrusted(ctx)) {
    return Fail("SFTP uploads require a trusted recipe", ErrorCode::kPermissionDenied);
  }
  const FileUploadOptions& o = options();
  VORN_TRY(validateUpload(o), "");
  VORN_ASSIGN_OR_RETURN(const std::string source, runc::ResolveWorkingDirectory(ctx, o.Source), "");
  VORN_ASSIGN_OR_RETURN(const confined::Root root, confined::Root::Open(source), "");
  // Walks the whole tree just to surface an error before any connection is made. This uses the
  // walk up, so the upload starts a new one.
  for (TreeWalk walk(root, source);;) {
    VORN_ASSIGN_OR_RETURN(const std::optional<LocalEntry> entry, walk.Next(), "");
    if (!entry) break;
  }

  const outside::Outside& world = *world_;
  VORN_ASSIGN_OR_RETURN(const std::string home, HomeDirectory(world.env), "");
  const std::string known_hosts_path =
      o.KnownHosts.empty() ? home + "/.ssh/known_hosts" : o.KnownHosts;
  // Read line by line: a file of many hosts is far larger than a key file.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> known_hosts_file,
                        fs::OpenFileAt(world.disk, known_hosts_path), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo known_hosts_info, known_hosts_file->Stat(), "");
  if (known_hosts_info.size_bytes > static_cast<int64_t>(ssh::kMaxKnownHostsBytes)) {
    return Fail(confined::FileTooLarge("read", known_hosts_path, ssh::kMaxKnownHostsBytes));
  }
  VORN_ASSIGN_OR_RETURN(const ssh::KnownHosts known_hosts,
                        ssh::KnownHosts::Read(*known_hosts_file, known_hosts_path), "");

  // The agent's identities first; an agent that cannot be reached or asked is passed over.
  std::string agent_socket;
  if (const std::optional<std::string> sock = world.env.Lookup("SSH_AUTH_SOCK");
      sock && !sock->empty()) {
    // An agent that answers but holds no keys leaves agent_socket empty, so it does not count as a
    // way to authenticate below.
    if (const auto keys = ssh::ListAgentKeys(*sock, kAgentTimeout); keys && !keys->empty()) {
      agent_socket = *sock;
    }
  }
  std::vector<std::shared_ptr<const ssh::PrivateKey>> keys;
  if (!o.Identity.empty()) {
    // An identity named by the user must be readable and parse, or the command fails; the default
    // files below are merely skipped.
    VORN_ASSIGN_OR_RETURN(const std::string text,
                          fs::ReadFileAt(world.disk, o.Identity, kMaxKeyFileBytes), "");
    VORN_ASSIGN_OR_RETURN(std::shared_ptr<const ssh::PrivateKey> key, ssh::PrivateKey::Parse(text),
                          "cannot read SSH identity");
    keys.push_back(std::move(key));
  } else {
    for (const char* name : {"id_ed25519", "id_rsa"}) {
      const Expected<std::string> text =
          fs::ReadFileAt(world.disk, fmt::format("{}/.ssh/{}", home, name), kMaxKeyFileBytes);
      if (!text) continue;
      if (Expected<std::shared_ptr<const ssh::PrivateKey>> key = ssh::PrivateKey::Parse(*text); key) {
        keys.push_back(std::move(*key));
      }
    }
  }
  if (agent_socket.empty() && keys.empty()) {
    return Fail("no SSH agent or readable SSH identity", ErrorCode::kFailedPrecondition);
  }

  // "deploy@web1" with port 22 gives user "deploy", host "web1" and address "web1:22".
  const std::size_t at = o.SSH.find('@');
  const std::string user = o.SSH.substr(0, at);
  const std::string host = o.SSH.substr(at + 1);
  const int port = static_cast<int>(o.Port);
  const std::string address = fmt::format("{}:{}", host, port);

  VORN_ASSIGN_OR_RETURN(const ssh::Socket socket,
                        ssh::DialTcp(ctx, host, port, kConnectTimeout), "");
  // Declared after the socket so that it is destroyed before it; it stays active through the
  // handshake and the whole upload.
  const Watcher watcher(ctx, socket, kOperationLimit);

  // Looks the host up both by the name given and by the peer's address, so an entry under either
  // can supply keys.
  const std::vector<std::string> names = {ssh::KnownHostName(host, port),
                                          ssh::KnownHostName(ssh::PeerAddress(socket), port)};
  const std::string unverified = fmt::format("no verified SSH host key for {}", address);
  VORN_ASSIGN_OR_RETURN(const std::vector<ssh::PublicKey> recorded, known_hosts.Lookup(names),
                        unverified);
  // Offering only algorithms that fit the recorded keys keeps the server from presenting a key of
  // a type that could not be compared.
  const std::vector<std::string> algorithms = ssh::KnownHostAlgorithms(recorded);
  if (algorithms.empty()) return Fail(unverified, ErrorCode::kFailedPrecondition);

  ssh::ClientConfig config;
  config.user = user;
  config.host = host;
  config.address = address;
  config.host_key_algorithms = algorithms;
  // Captures locals by reference; they are declared before the client and so outlive it.
  config.verify_host_key = [&](const ssh::PublicKey& key) -> Status {
    // Revocation is tested first, so a key that is both recorded and revoked is refused.
    if (known_hosts.IsRevoked(key)) {
      return Fail(fmt::format("ssh: the host key of {} is revoked", address),
                  ErrorCode::kPermissionDenied);
    }
    for (const ssh::PublicKey& want : recorded) {
      if (want == key) return Ok();
    }
    return Fail(fmt::format("ssh: the host key of {} does not match its known_hosts entries",
                            address),
                ErrorCode::kPermissionDenied);
  };
  config.agent_socket = agent_socket;
  config.keys = std::move(keys);
  config.handshake_timeout = kHandshakeTimeout;
  // The handshake as a whole has its own deadline; libssh's bounds each wait inside it.
  std::optional<Watcher> handshake_deadline(std::in_place, ctx, socket, kHandshakeTimeout);
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<ssh::SshClient> client,
                        ssh::SshClient::Connect(socket, config), "");
  // Must be stopped once connected, or it would shut the socket down 30 seconds in, in the middle
  // of a longer upload.
  handshake_deadline.reset();
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<ssh::SftpClient> sftp, client->OpenSftp(), "");

  TreeWalk walk(root, source);
  return UploadTree(walk, root, source, o.Target, *sftp, world.random);
}

}  // namespace vorn::filec
