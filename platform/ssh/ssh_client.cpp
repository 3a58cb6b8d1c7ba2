/*
 * Builds up the connection that SFTP runs over: a TCP socket, an SSH session on it, an SFTP
 * channel in that session. DialTcp yields the socket, SshClient::Connect runs key exchange, host
 * key check and authentication on it, and OpenSftp wraps a new channel in a ChannelTransport for
 * SftpClient. User keys come from PrivateKey::Parse or from the agent, which ListAgentKeys also
 * asks directly over its Unix socket. The libssh calls go through the function table that
 * LoadSshLibrary returns. A ChannelTransport uses the session without owning it, so an SftpClient
 * has to be destroyed before its SshClient.
 */
#include "platform/ssh/ssh_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/base/errno_error.h"
#include "platform/crypto/crypto.h"
#include "platform/net/dialer.h"
#include "platform/ssh/sftp_client.h"
#include "platform/ssh/ssh_library.h"

namespace vorn::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `end`, at least 0 and at most `cap` for a poll(2) slice.
int MillisLeft(Clock::time_point end, int cap) {
  // With 2500 ms left and a cap of 100 the result is 100; with 40 left it is 40; past `end` it is
  // 0 and not negative, which poll(2) would take as no timeout at all.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, cap));
}

// Waits for `events` on `fd` until `end`, the context looked at every 100 ms.
Status AwaitReady(const Context& ctx, int fd, short events, Clock::time_point end,
                  std::string_view op) {
  // Short slices let a cancelled context end the wait after about 100 ms, where one long poll
  // would sit out the whole time.
  for (;;) {
    VORN_TRY(ctx.Check(), "");
    const int wait = MillisLeft(end, 100);
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, wait);
    // poll(2) also reports errors and hang-ups here, so Ok means only that the next call on `fd`
    // will not block; that call brings out the failure.
    if (n > 0) return Ok();
    if (n < 0 && errno != EINTR) return Fail(ErrnoError("poll", "", errno));
    if (n == 0 && Clock::now() >= end) {
      return Fail(Error(fmt::format("{}: i/o timeout", op), ErrorCode::kDeadlineExceeded));
    }
  }
}

Status SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Fail(ErrnoError("fcntl", "", errno));
  if (::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) < 0) {
    return Fail(ErrnoError("fcntl", "", errno));
  }
  return Ok();
}

// Connects the non-blocking `fd` to `addr`, waiting until `end`.
Status ConnectBefore(const Context& ctx, int fd, const sockaddr* addr, socklen_t length,
                     Clock::time_point end) {
  // A blocking connect could not be held to `end`, hence non-blocking mode for its duration. After
  // a failure the descriptor stays non-blocking.
  VORN_TRY(SetBlocking(fd, false), "");
  if (::connect(fd, addr, length) < 0) {
    if (errno != EINPROGRESS) return Fail(ErrnoError("connect", "", errno));
    VORN_TRY(AwaitReady(ctx, fd, POLLOUT, end, "connect"), "");
    // Writability says that the attempt is over, not that it succeeded; SO_ERROR holds the
    // outcome.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) error = errno;
    if (error != 0) return Fail(ErrnoError("connect", "", error));
  }
  return SetBlocking(fd, true);
}

}  // namespace

// The old descriptor is closed and the other object left with -1, so that two objects do not close
// the same one. Without the self check a self-move would close the descriptor and keep its number.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// Ends the connection in both directions but leaves the descriptor open, so its number cannot be
// reused while another call still has it.
void Socket::Shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Expected<Socket> DialTcp(const Context& ctx, std::string_view host, int port,
                         std::chrono::milliseconds timeout) {
  const std::string address = fmt::format("{}:{}", host, port);
  const auto fail = [&](const Error& cause) { return Fail(Error::Wrap("dial tcp " + address, cause)); };
  // Checked before the cast to 16 bits below, which would turn 70000 into 4464.
  if (port < 0 || port > 65535) return fail(InvalidArgument("invalid port"));
  Expected<std::vector<net::IpAddress>> addresses = net::ResolveHost(host);
  if (!addresses) return fail(addresses.error());
  Expected<int> fd = net::DialAddresses(ctx, *addresses, static_cast<uint16_t>(port),
                                        net::DialOptions{.timeout = timeout, .check = nullptr});
  if (!fd) {
    // A done context yields its own error, without the dial prefix, ahead of whatever the dialer
    // reported.
    if (ctx.Done()) return Fail(*ctx.Err());
    return fail(fd.error());
  }
  return Socket(*fd);
}

// The text is empty when the socket has no peer, and also for a family other than IPv4 and IPv6.
std::string PeerAddress(const Socket& socket) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&addr), &length) < 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

namespace {

// The agent protocol's identity listing: a request of one byte (11), an answer (12) with a
// count and that many (key blob, comment) pairs.
constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr std::uint32_t kMaxAgentAnswer = 256 * 1024;

// Reads exactly `n` bytes. A stream may deliver them in pieces, so each round waits and takes what
// is there; `end` is one point in time for all rounds, so a slow trickle does not extend it. An
// early end of stream is kDataLoss.
Status ReadFullBefore(int fd, char* out, std::size_t n, Clock::time_point end) {
  while (n > 0) {
    VORN_TRY(AwaitReady(Context::Background(), fd, POLLIN, end, "read"), "");
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(ErrnoError("read", "", errno));
    if (got == 0) return Fail("read: unexpected end of stream", ErrorCode::kDataLoss);
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return Ok();
}

// Reads four bytes, highest first, without a bounds check: callers make sure that `s` holds at
// least at + 4 bytes.
std::uint32_t U32At(std::string_view s, std::size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

Expected<std::vector<PublicKey>> AskAgent(const std::string& path, Clock::time_point end) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Fail("socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return Fail(ErrnoError("socket", "", errno));
  VORN_TRY(ConnectBefore(Context::Background(), socket.fd(), reinterpret_cast<sockaddr*>(&addr),
                         sizeof addr, end),
           "");
  const char request[5] = {0, 0, 0, 1, static_cast<char>(kRequestIdentities)};
  // MSG_NOSIGNAL turns a write to an agent that has gone into EPIPE; otherwise SIGPIPE could end
  // the process.
  if (::send(socket.fd(), request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
    return Fail(ErrnoError("write", "", errno));
  }
  char header[4];
  VORN_TRY(ReadFullBefore(socket.fd(), header, 4, end), "");
  const std::uint32_t length = U32At(std::string_view(header, 4), 0);
  if (length < 5 || length > kMaxAgentAnswer) return Fail("malformed answer", ErrorCode::kDataLoss);
  std::string answer(length, '\0');
  VORN_TRY(ReadFullBefore(socket.fd(), answer.data(), length, end), "");
  if (static_cast<unsigned char>(answer[0]) != kIdentitiesAnswer) {
    return Fail("the agent refused to list its keys", ErrorCode::kFailedPrecondition);
  }
  std::vector<PublicKey> keys;
  std::size_t at = 1;
  // Cuts the next length-prefixed string out of `answer` and moves `at` past it, or returns false
  // with `at` unmoved. `at` never exceeds answer.size(), so the differences cannot wrap.
  const auto string_at = [&](std::string_view& out) {
    if (answer.size() - at < 4) return false;
    const std::uint32_t n = U32At(answer, at);
    if (n > answer.size() - at - 4) return false;
    out = std::string_view(answer).substr(at + 4, n);
    at += 4 + n;
    return true;
  };
  if (answer.size() < 5) return Fail("malformed answer", ErrorCode::kDataLoss);
  const std::uint32_t count = U32At(answer, at);
  at += 4;
  // A count larger than the pairs present fails at the first pair that does not fit; nothing is
  // allocated from the count itself.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view blob, comment;
    if (!string_at(blob) || !string_at(comment) || blob.size() < 4) {
      return Fail("malformed answer", ErrorCode::kDataLoss);
    }
    // A key blob opens with its own type as a length-prefixed string: 00 00 00 0b, then
    // "ssh-ed25519". The type is copied out and the blob is kept whole.
    const std::uint32_t type_length = U32At(blob, 0);
    if (type_length > blob.size() - 4) return Fail("malformed answer", ErrorCode::kDataLoss);
    keys.push_back(PublicKey{std::string(blob.substr(4, type_length)), std::string(blob)});
  }
  return keys;
}

}  // namespace

Expected<std::vector<PublicKey>> ListAgentKeys(const std::string& path,
                                               std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so `timeout` bounds connecting and reading the answer together,
  // not each alone.
  VORN_ASSIGN_OR_RETURN(std::vector<PublicKey> keys, AskAgent(path, Clock::now() + timeout),
                        "ssh agent " + path);
  return keys;
}

namespace {

// Asked for a passphrase (an encrypted key): refuses, so that nothing ever prompts.
int RefusePassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

}  // namespace

Expected<std::shared_ptr<const PrivateKey>> PrivateKey::Parse(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const SshLibrary* const lib, LoadSshLibrary(), "");
  const std::string copy(text);
  ssh_key key = nullptr;
  // With no passphrase given, an encrypted key makes the library ask RefusePassphrase, whose -1
  // makes the import fail. Damaged and encrypted keys thus end in the same error.
  if (lib->import_privkey_base64(copy.c_str(), nullptr, &RefusePassphrase, nullptr, &key) !=
          SSH_OK ||
      key == nullptr) {
    return Fail(Error("invalid or encrypted private key", ErrorCode::kInvalidArgument));
  }
  return std::shared_ptr<const PrivateKey>(new PrivateKey(key));
}

PrivateKey::~PrivateKey() {
  if (const Expected<const SshLibrary*> lib = LoadSshLibrary(); lib) {
    (*lib)->key_free(static_cast<ssh_key>(key_));
  }
}

namespace {

// Comma-separated, the form libssh expects for algorithm lists: {"a", "b"} gives "a,b".
std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ',';
    out += word;
  }
  return out;
}

// The server's host key of a session past its key exchange.
Expected<PublicKey> ServerKey(const SshLibrary& lib, ssh_session session) {
  ssh_key key = nullptr;
  if (lib.get_server_publickey(session, &key) != SSH_OK || key == nullptr) {
    return Fail(std::string("no host key: ") + lib.get_error(session));
  }
  char* base64 = nullptr;
  const int rc = lib.export_pubkey_base64(key, &base64);
  // Freed before the result is looked at, so that neither outcome leaks it; `base64` is treated
  // the same way after decoding.
  lib.key_free(key);
  if (rc != SSH_OK || base64 == nullptr) return Fail("cannot export the host key");
  Expected<std::string> blob = crypto::Base64Decode(base64, crypto::Base64Form::kStd);
  lib.string_free_char(base64);
  if (!blob || blob->size() < 4) return Fail("cannot export the host key");
  const std::uint32_t type_length = U32At(*blob, 0);
  if (type_length > blob->size() - 4) return Fail("cannot export the host key");
  // Braced initialisers run from left to right, so the type is copied out before the blob is moved
  // away.
  return PublicKey{blob->substr(4, type_length), std::move(*blob)};
}

}  // namespace

Expected<std::unique_ptr<SshClient>> SshClient::Connect(const Socket& socket,
                                                        const ClientConfig& config) {
  VORN_ASSIGN_OR_RETURN(const SshLibrary* const lib, LoadSshLibrary(), "");
  ssh_session session = lib->new_session();
  if (session == nullptr) return Fail("ssh: cannot make a session", ErrorCode::kResourceExhausted);
  // From here `client` owns the session, so each early return below disconnects and frees it.
  std::unique_ptr<SshClient> client(new SshClient(session, config.address));
  const auto handshake_error = [&](std::string_view reason) {
    return Fail(Error(fmt::format("ssh handshake with {}: {}", config.address, reason),
                      ErrorCode::kUnavailable));
  };
  // libssh closes the descriptor it is given; it gets its own, on the caller's socket, which a
  // shutdown of the caller's descriptor ends as well.
  socket_t fd = ::fcntl(socket.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrnoError("dup", "", errno));
  // Until this call succeeds the duplicate is still this function's to close; afterwards the
  // session closes it.
  if (lib->options_set(session, SSH_OPTIONS_FD, &fd) != SSH_OK) {
    ::close(fd);
    return handshake_error(lib->get_error(session));
  }
  const int no = 0;
  const long timeout = config.handshake_timeout.count();
  const std::string algorithms = Joined(config.host_key_algorithms);
  // No configuration file or known-hosts file of libssh's own is read; the caller verifies
  // the host key.
  const bool set = lib->options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
                   lib->options_set(session, SSH_OPTIONS_HOST, config.host.c_str()) == SSH_OK &&
                   lib->options_set(session, SSH_OPTIONS_USER, config.user.c_str()) == SSH_OK &&
                   lib->options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                   lib->options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                   lib->options_set(session, SSH_OPTIONS_TIMEOUT, &timeout) == SSH_OK &&
                   lib->options_set(session, SSH_OPTIONS_HOSTKEYS, algorithms.c_str()) == SSH_OK &&
                   (config.agent_socket.empty() ||
                    lib->options_set(session, SSH_OPTIONS_IDENTITY_AGENT,
                                     config.agent_socket.c_str()) == SSH_OK);
  // The chain stops at the first option refused, so the session's error text is about that one.
  if (!set) return handshake_error(lib->get_error(session));
  if (lib->connect(session) != SSH_OK) return handshake_error(lib->get_error(session));
  VORN_ASSIGN_OR_RETURN(const PublicKey host_key, ServerKey(*lib, session),
                        fmt::format("ssh handshake with {}", config.address));
  // Comes before any authentication: a server whose key the callback refuses is never offered a
  // user key. The callback's error is returned as it is.
  VORN_TRY(config.verify_host_key(host_key), "");

  // The agent's keys come first, then the parsed ones in order. A denied or partial result just
  // leads on to the next key, while SSH_AUTH_ERROR means that the attempt itself failed and ends
  // it.
  bool accepted = false;
  if (!config.agent_socket.empty()) {
    const int rc = lib->userauth_agent(session, nullptr);
    if (rc == SSH_AUTH_SUCCESS) accepted = true;
    if (rc == SSH_AUTH_ERROR) return handshake_error(lib->get_error(session));
  }
  for (const std::shared_ptr<const PrivateKey>& key : config.keys) {
    if (accepted) break;
    const int rc = lib->userauth_publickey(session, nullptr, static_cast<ssh_key>(key->key_));
    if (rc == SSH_AUTH_SUCCESS) accepted = true;
    if (rc == SSH_AUTH_ERROR) return handshake_error(lib->get_error(session));
  }
  // Also reached when there was neither an agent nor a key to offer.
  if (!accepted) {
    return Fail(Error(fmt::format("ssh: unable to authenticate as {} at {}: no offered key was "
                                  "accepted",
                                  config.user, config.address),
                      ErrorCode::kPermissionDenied));
  }
  // The handshake's bound ends here; what follows is bounded by the caller's watcher, and a
  // blocked read by nothing else (libssh's own bound would cut a slow transfer short).
  const long unbounded = 24L * 3600;
  // 86400 seconds, that is a day, stands in for no limit.
  if (lib->options_set(session, SSH_OPTIONS_TIMEOUT, &unbounded) != SSH_OK) {
    return handshake_error(lib->get_error(session));
  }
  return client;
}

SshClient::~SshClient() {
  if (const Expected<const SshLibrary*> lib = LoadSshLibrary(); lib) {
    ssh_session session = static_cast<ssh_session>(session_);
    (*lib)->disconnect(session);
    (*lib)->free_session(session);
  }
}

namespace {

// The SFTP packets travel on one session channel running the "sftp" subsystem.
class ChannelTransport final : public SftpTransport {
 public:
  ChannelTransport(const SshLibrary& lib, ssh_session session, ssh_channel channel)
      : lib_(lib), session_(session), channel_(channel) {}
  ~ChannelTransport() override {
    lib_.channel_close(channel_);
    lib_.channel_free(channel_);
  }

  Status ReadFull(std::span<char> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      // The 0 selects standard output rather than standard error, and -1 waits without limit. A
      // read may return fewer bytes than asked, hence the loop.
      const int got = lib_.channel_read_timeout(
          channel_, out.data() + done, static_cast<std::uint32_t>(out.size() - done), 0, -1);
      if (got < 0) return Fail(Error(lib_.get_error(session_), ErrorCode::kUnavailable));
      // 0 is the end of the stream: an error even between packets, as the caller asked for bytes
      // that will not come.
      if (got == 0) {
        return Fail(Error("the server closed the SFTP channel", ErrorCode::kUnavailable));
      }
      done += static_cast<std::size_t>(got);
    }
    return Ok();
  }

  Status WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int wrote =
          lib_.channel_write(channel_, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      // 0 counts as failure too, since the loop would otherwise make no progress and might never
      // end.
      if (wrote <= 0) return Fail(Error(lib_.get_error(session_), ErrorCode::kUnavailable));
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return Ok();
  }

 private:
  const SshLibrary& lib_;
  ssh_session session_;
  ssh_channel channel_;
};

}  // namespace

Expected<std::unique_ptr<SftpClient>> SshClient::OpenSftp() {
  VORN_ASSIGN_OR_RETURN(const SshLibrary* const lib, LoadSshLibrary(), "");
  ssh_session session = static_cast<ssh_session>(session_);
  ssh_channel channel = lib->channel_new(session);
  if (channel == nullptr) return Fail(std::string("open sftp: ") + lib->get_error(session));
  // Takes the channel over before it is opened, so that every failure below closes and frees it.
  auto transport = std::make_unique<ChannelTransport>(*lib, session, channel);
  if (lib->channel_open_session(channel) != SSH_OK ||
      lib->channel_request_subsystem(channel, "sftp") != SSH_OK) {
    return Fail(Error(std::string("open sftp: ") + lib->get_error(session),
                      ErrorCode::kUnavailable));
  }
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<SftpClient> sftp, SftpClient::Start(std::move(transport)),
                        "open sftp");
  return sftp;
}

}  // namespace vorn::ssh
