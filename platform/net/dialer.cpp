/*
 * Turns a host and port, or a Unix socket path, into a connected SocketConn. A TCP dial splits the
 * address, resolves the host and tries the addresses in order, giving each attempt a share of the
 * time left, until one connects. Both kinds of dial connect a non-blocking socket and wait in
 * ppoll on it and on an eventfd, so that a cancelled context can end the wait. A descriptor stays
 * in an OwnedFd until it is handed on, and SocketConn::Adopt takes it from there.
 */
#include "platform/net/dialer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/base/errno_error.h"

namespace vorn::net {
namespace {

using Clock = std::chrono::steady_clock;

Error AddressError(std::string_view address, std::string_view why) {
  return InvalidArgument("address " + std::string(address) + ": " + std::string(why));
}

// Closes a descriptor when it goes, unless released.
class OwnedFd {
 public:
  // A negative value means no descriptor, so the result of a failed socket call can be wrapped
  // first and tested after.
  explicit OwnedFd(int fd) : fd_(fd) {}
  // A copy would close the same number twice, perhaps after another open had reused it.
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Waits until `fd` is writable (a connect finished), `end` passed or the context ended; the
// context's cancellation wakes the wait through an eventfd.
Status AwaitConnect(const Context& ctx, int fd, std::optional<Clock::time_point> end) {
  // Declared before the registration and so closed after it has gone; in the other order the
  // callback could be left with a closed descriptor number.
  OwnedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return Fail(ErrnoError("eventfd", "", errno));
  const Context::Registration registration = ctx.OnCancel([fd = wake.get()] {
    const std::uint64_t one = 1;
    if (::write(fd, &one, sizeof one) < 0) {
      // Saturated: a wake-up is pending already.
    }
  });
  for (;;) {
    // Checked on each turn, which covers a context that ended before the wait began as well as one
    // that woke it.
    VORN_TRY(ctx.Check(), "");
    std::optional<Clock::time_point> until = end;
    // The earlier of the attempt's end and the context's deadline bounds the wait; with neither,
    // ppoll gets a null timeout and waits without limit.
    if (const auto deadline = ctx.Deadline(); deadline && (!until || *deadline < *until)) {
      until = deadline;
    }
    timespec left{};
    if (until) {
      // Clamped at zero because ppoll rejects a negative time. With 2.5 s left this gives tv_sec 2
      // and tv_nsec 500000000.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::max(Clock::duration::zero(), *until - Clock::now()))
                          .count();
      left = {.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
              .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake.get(), POLLIN, 0}};
    const int ready = ::ppoll(fds, 2, until ? &left : nullptr, nullptr);
    // The time left is worked out again on the next turn, so signals do not lengthen the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail(ErrnoError("poll", "", errno));
    if (fds[1].revents != 0) continue;  // the context: Check says
    // A failed connect shows here too, as POLLERR or POLLHUP; ConnectBefore then asks the socket
    // for the outcome.
    if (fds[0].revents != 0) return Ok();
    if (ready == 0 && until && Clock::now() >= *until) {
      // When the context's own deadline was the earlier one, its error is returned rather than the
      // plain timeout.
      VORN_TRY(ctx.Check(), "");
      return Fail("i/o timeout", ErrorCode::kDeadlineExceeded);
    }
  }
}

// Connects the non-blocking `fd`, waiting until `end`; leaves it blocking.
Status ConnectBefore(const Context& ctx, int fd, const sockaddr* addr, socklen_t length,
                     std::optional<Clock::time_point> end) {
  if (::connect(fd, addr, length) < 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return Fail(ErrnoError("connect", "", errno));
    VORN_TRY(AwaitConnect(ctx, fd, end), "");
    int error = 0;
    socklen_t size = sizeof error;
    // Readiness says only that the attempt is over. SO_ERROR holds its result, such as
    // ECONNREFUSED for a port where nobody listens.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) error = errno;
    if (error != 0) return Fail(ErrnoError("connect", "", error));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Clears the one flag and keeps the others; SocketConn::Adopt sets it again.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return Fail(ErrnoError("fcntl", "", errno));
  }
  return Ok();
}

// As Go's partialDeadline: the time left shared among the addresses left, but at least 2 s
// each when there is that much.
std::optional<Clock::time_point> AttemptEnd(std::optional<Clock::time_point> end,
                                            std::size_t addresses_left) {
  if (!end) return std::nullopt;
  const Clock::time_point now = Clock::now();
  const Clock::duration left = *end - now;
  if (left <= Clock::duration::zero()) return now;
  // The count must not be zero; DialAddresses passes the current address and those after it, so at
  // least 1. With 9 s left and 3 addresses each gets 3 s. With 3 s left the share of 1 s is raised
  // to 2 s, and with 1 s left the attempt gets that 1 s. Time that a quick failure leaves unused
  // goes to the later addresses.
  Clock::duration each = left / static_cast<long>(addresses_left);
  constexpr Clock::duration kSaneMinimum = std::chrono::seconds(2);
  if (each < kSaneMinimum) each = std::min(left, kSaneMinimum);
  return now + each;
}

}  // namespace

Dialer::~Dialer() = default;

// Splits at the last colon and strips the brackets of an IPv6 host: "[::1]:80" gives "::1" and
// "80", ":80" an empty host. The port comes back as text, unchecked and possibly empty.
Expected<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  const std::size_t i = hostport.rfind(':');
  // Empty input ends here as well, so front() below has a character to read.
  if (i == std::string_view::npos) return Fail(AddressError(hostport, kMissingPort));
  std::string_view host;
  // Where the searches for stray brackets start: j past the opening bracket already accepted, k
  // past the closing one, both 0 without brackets.
  std::size_t j = 0;
  std::size_t k = 0;
  if (hostport.front() == '[') {
    const std::size_t end = hostport.find(']');
    if (end == std::string_view::npos) {
      return Fail(AddressError(hostport, "missing ']' in address"));
    }
    if (end + 1 == hostport.size()) return Fail(AddressError(hostport, kMissingPort));
    if (end + 1 != i) {
      // "[::1]:80:90" has a colon after the bracket, but not the last one: too many colons.
      // "[::1]80" has none there: no port.
      return Fail(AddressError(hostport, hostport[end + 1] == ':' ? kTooManyColons : kMissingPort));
    }
    host = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, i);
    // An IPv6 address without brackets ends here: "::1:80" leaves the host "::1".
    if (host.find(':') != std::string_view::npos) {
      return Fail(AddressError(hostport, kTooManyColons));
    }
  }
  if (hostport.substr(j).find('[') != std::string_view::npos) {
    return Fail(AddressError(hostport, "unexpected '[' in address"));
  }
  if (hostport.substr(k).find(']') != std::string_view::npos) {
    return Fail(AddressError(hostport, "unexpected ']' in address"));
  }
  return std::pair(std::string(host), std::string(hostport.substr(i + 1)));
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // A colon marks an IPv6 host: "::1" and "80" give "[::1]:80". The host must come without
  // brackets, or it gets a second pair.
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

Expected<std::vector<IpAddress>> ResolveHost(std::string_view host) {
  // An address literal is returned as it is, with no lookup.
  if (Expected<IpAddress> literal = IpAddress::Parse(host)) return std::vector{*literal};
  const std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The call blocks and takes no context, so a cancellation during it is noticed only at the first
  // Check in DialAddresses.
  if (const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
    const bool missing = rc == EAI_NONAME || rc == EAI_NODATA;
    return Fail(Error("lookup " + name + ": " +
                          (missing ? std::string("no such host") : std::string(::gai_strerror(rc))),
                      missing ? ErrorCode::kNotFound : ErrorCode::kUnavailable));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  std::vector<IpAddress> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    std::optional<IpAddress> address;
    if (ai->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      // sin_addr is in network order, so its bytes are already in the order of the dotted text.
      const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
      address = IpAddress::V4(b[0], b[1], b[2], b[3]);
    } else if (ai->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      std::array<uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &in6->sin6_addr, 16);
      address = IpAddress::V6(bytes);
    }
    // Drops repeats but keeps the resolver's order, which is the order the addresses are dialled
    // in.
    if (address && std::find(out.begin(), out.end(), *address) == out.end()) {
      out.push_back(*address);
    }
  }
  if (out.empty()) return Fail(Error("lookup " + name + ": no such host", ErrorCode::kNotFound));
  return out;
}

Expected<int> DialAddresses(const Context& ctx, std::span<const IpAddress> addresses,
                            uint16_t port, const DialOptions& options) {
  std::optional<Clock::time_point> end;
  // One end for all the addresses together; a timeout of zero or less sets none.
  if (options.timeout.count() > 0) end = Clock::now() + options.timeout;
  // Keeps the first refusal by the check, while `last` keeps the latest failure of an attempt. An
  // attempt's failure is reported in preference to a refusal.
  std::optional<Error> refused;
  std::optional<Error> last;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    VORN_TRY(ctx.Check(), "");
    const IpAddress& address = addresses[i];
    if (options.check) {
      // The check sees the very address that is connected to below, with no second lookup between
      // them. A refused address is skipped and the next one tried.
      if (Status allowed = options.check(address); !allowed) {
        if (!refused) refused = allowed.error();
        continue;
      }
    }
    if (end && Clock::now() >= *end) {
      last = Error("i/o timeout", ErrorCode::kDeadlineExceeded);
      break;
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.is_v4()) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      std::memcpy(&in->sin_addr, address.bytes().data(), 4);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      std::memcpy(&in6->sin6_addr, address.bytes().data(), 16);
      length = sizeof(sockaddr_in6);
    }
    // Both flags are set as the socket is made, so a process started by another thread cannot
    // inherit it in between.
    OwnedFd socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
      last = ErrnoError("socket", "", errno);
      continue;
    }
    Status connected = ConnectBefore(ctx, socket.get(), reinterpret_cast<const sockaddr*>(&storage),
                                     length, AttemptEnd(end, addresses.size() - i));
    // The first connection wins. Its descriptor, blocking again, now belongs to the caller.
    if (connected) return socket.release();
    // A context that ended during the attempt stops the loop with its own error instead of moving
    // on to the next address.
    VORN_TRY(ctx.Check(), "");
    last = std::move(connected).error();
  }
  if (last) return Fail(*last);
  if (refused) return Fail(*refused);
  // Reached when the list was empty.
  return Fail(Error("no suitable address found", ErrorCode::kUnavailable));
}

Expected<std::unique_ptr<Conn>> DialTcpResolving(
    const Context& ctx, std::string_view address, const DialOptions& options,
    const std::function<Expected<std::vector<IpAddress>>(std::string_view host)>& resolve) {
  const auto fail = [address](const Error& cause) {
    return Fail(Error::Wrap("dial tcp " + std::string(address), cause));
  };
  Expected<std::pair<std::string, std::string>> split = SplitHostPort(address);
  if (!split) return fail(split.error());
  const auto& [host, port_text] = *split;
  int port = 0;
  // Five digits at most keep std::stoi in range; "99999" parses and is then refused as above
  // 65535. Service names such as "http" are refused, and "0" passes.
  const bool numeric = !port_text.empty() && port_text.size() <= 5 &&
                       std::all_of(port_text.begin(), port_text.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) port = std::stoi(port_text);
  if (!numeric || port > 65535) {
    return fail(InvalidArgument("address " + std::string(address) + ": invalid port"));
  }
  VORN_TRY(ctx.Check(), "dial tcp " + std::string(address));
  // An empty host, as in ":80", means the IPv4 loopback and skips the resolver, but still goes
  // through options.check.
  Expected<std::vector<IpAddress>> addresses =
      host.empty() ? Expected<std::vector<IpAddress>>(std::vector{IpAddress::V4(127, 0, 0, 1)})
                   : resolve(host);
  if (!addresses) return fail(addresses.error());
  Expected<int> fd = DialAddresses(ctx, *addresses, static_cast<uint16_t>(port), options);
  if (!fd) return fail(fd.error());
  // Adopt owns the descriptor from here and closes it when it fails, so no OwnedFd is needed.
  Expected<std::unique_ptr<SocketConn>> conn = SocketConn::Adopt(*fd, "tcp");
  if (!conn) return fail(conn.error());
  return std::unique_ptr<Conn>(std::move(*conn));
}

Expected<std::unique_ptr<Conn>> DialUnixSocket(const Context& ctx, std::string_view path) {
  const std::string where = "dial unix " + std::string(path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The kernel would read a path such as "a\0b" only up to the NUL and connect to "a"; a leading
  // NUL would name an abstract socket on Linux.
  if (path.find('\0') != std::string_view::npos) {
    return Fail(Error::Wrap(where, ErrnoError("connect", "", EINVAL)));
  }
  // A path that fills sun_path exactly is refused too, leaving room for the terminating NUL that
  // the zeroed struct supplies.
  if (path.size() >= sizeof addr.sun_path) {
    return Fail(Error::Wrap(where, ErrnoError("connect", "", ENAMETOOLONG)));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  VORN_TRY(ctx.Check(), where);
  OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return Fail(Error::Wrap(where, ErrnoError("socket", "", errno)));
  // No end of its own is passed, so only the context limits this wait.
  VORN_TRY(ConnectBefore(ctx, socket.get(), reinterpret_cast<const sockaddr*>(&addr),
                         sizeof addr, std::nullopt),
           where);
  // Released before the call, because Adopt closes the descriptor on failure and an OwnedFd still
  // holding it would close it again.
  Expected<std::unique_ptr<SocketConn>> conn = SocketConn::Adopt(socket.release(), "unix");
  if (!conn) return Fail(Error::Wrap(where, conn.error()));
  return std::unique_ptr<Conn>(std::move(*conn));
}

Expected<std::unique_ptr<Conn>> SystemDialer::DialUnix(const Context& ctx,
                                                       std::string_view path) const {
  return DialUnixSocket(ctx, path);
}

Expected<std::unique_ptr<Conn>> SystemDialer::DialTcp(const Context& ctx, std::string_view address,
                                                      const DialOptions& options) const {
  return DialTcpResolving(ctx, address, options, ResolveHost);
}

}  // namespace vorn::net
