#include "platform/net/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

#include "platform/base/errno_error.h"
#include "platform/base/no_destructor.h"

namespace vorn::net {

Conn::~Conn() = default;
WrappedConn::~WrappedConn() = default;

const Error& ErrConnClosed() {
  static const NoDestructor<Error> kClosed("use of closed network connection", ErrorCode::kCancelled);
  return *kClosed;
}

std::string SocketAddress(int fd, bool peer) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  auto* raw = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  switch (addr.ss_family) {
    case AF_INET: {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    case AF_INET6: {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    case AF_UNIX: {
      const auto* un = reinterpret_cast<const sockaddr_un*>(&addr);
      const std::size_t max = length > offsetof(sockaddr_un, sun_path)
                                  ? length - offsetof(sockaddr_un, sun_path)
                                  : 0;
      const std::string path(un->sun_path, strnlen(un->sun_path, std::min(max, sizeof un->sun_path)));
      return path.empty() ? "@" : path;
    }
    default:
      return "";
  }
}

Expected<std::unique_ptr<SocketConn>> SocketConn::Adopt(int fd, std::string kind) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    ::close(fd);
    return Fail(ErrnoError("eventfd", "", error));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (kind == "tcp") {
    // Every write goes out at once, as Go's TCP connections do: an answer flushed in several
    // writes (a head, then its body) would otherwise wait for the peer's delayed
    // acknowledgement, some 40 ms on Linux, between them.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return std::unique_ptr<SocketConn>(new SocketConn(fd, wake, std::move(kind)));
}

SocketConn::SocketConn(int fd, int wake_fd, std::string kind)
    : fd_(fd), wake_fd_(wake_fd), kind_(std::move(kind)),
      local_(SocketAddress(fd, false)), remote_(SocketAddress(fd, true)) {}

SocketConn::~SocketConn() {
  ::close(fd_);
  ::close(wake_fd_);
}

Error SocketConn::OpError(std::string_view op, int errno_value) const {
  // As Go's net.OpError: "read tcp LOCAL->REMOTE: reason" is long; the peer alone is what a
  // reader of the message needs.
  return ErrnoError(std::string(op) + " " + kind_, remote_, errno_value);
}

// The time left until the context's deadline, for ppoll; nullopt without a deadline.
static std::optional<timespec> TimeLeft(const Context& ctx) {
  const std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
  if (!deadline) return std::nullopt;
  const auto left = std::max(Context::Clock::duration::zero(), *deadline - Context::Clock::now());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return timespec{.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                  .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
}

Status SocketConn::Await(const Context& ctx, short events, std::string_view op) {
  // The eventfd is written by a cancellation (of this wait's context) and by Close, and never
  // read back: once woken for good, every later wait sees it at once and looks why.
  const Context::Registration registration = ctx.OnCancel([wake = wake_fd_] {
    const std::uint64_t one = 1;
    if (::write(wake, &one, sizeof one) < 0) {
      // The counter is saturated: a wake-up is pending already.
    }
  });
  for (;;) {
    if (closed_.load()) return Fail(ErrConnClosed());
    VORN_TRY(ctx.Check(), "");
    pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
    std::optional<timespec> left = TimeLeft(ctx);
    const int ready = ::ppoll(fds, 2, left ? &*left : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(OpError(op, errno));
    }
    if (fds[1].revents != 0) {
      if (closed_.load()) return Fail(ErrConnClosed());
      VORN_TRY(ctx.Check(), "");
      // A wake-up of an earlier wait's context: clear it and wait on.
      std::uint64_t count = 0;
      if (::read(wake_fd_, &count, sizeof count) < 0) {
        // Nothing pending after all.
      }
      continue;
    }
    if (fds[0].revents != 0) return Ok();
  }
}

Expected<std::size_t> SocketConn::Read(const Context& ctx, std::span<char> buffer) {
  if (buffer.empty()) return std::size_t{0};
  for (;;) {
    if (closed_.load()) return Fail(ErrConnClosed());
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got >= 0) {
      // A Close that shut the socket down reads as an end here; say so instead.
      if (got == 0 && closed_.load()) return Fail(ErrConnClosed());
      return static_cast<std::size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(OpError("read", errno));
    VORN_TRY(Await(ctx, POLLIN, "read"), "");
  }
}

Status SocketConn::Write(const Context& ctx, std::string_view chunk) {
  while (!chunk.empty()) {
    if (closed_.load()) return Fail(ErrConnClosed());
    const ssize_t sent = ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      chunk.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (closed_.load()) return Fail(ErrConnClosed());
      return Fail(OpError("write", errno));
    }
    VORN_TRY(Await(ctx, POLLOUT, "write"), "");
  }
  return Ok();
}

Status SocketConn::CloseWrite() {
  if (closed_.load()) return Fail(ErrConnClosed());
  if (::shutdown(fd_, SHUT_WR) != 0) return Fail(OpError("close", errno));
  return Ok();
}

void SocketConn::Close() {
  if (closed_.exchange(true)) return;
  // shutdown(2) ends the connection for the peer now and wakes every ppoll on the socket;
  // the eventfd wakes the waits that sleep on it.
  ::shutdown(fd_, SHUT_RDWR);
  const std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is saturated: a wake-up is pending already.
  }
}

}  // namespace vorn::net
