/*
 * Creates bound, listening stream sockets for TCP and Unix paths and hands the descriptor to the
 * caller. Both functions go through socket, bind and listen in that order, and close the
 * descriptor on each failure after it was opened. For a Unix socket the file's device and inode
 * are recorded as well, and the removal function later compares them with what is at the path.
 */
#include "platform/net/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net/ip_address.h"

namespace vorn::net::internal {
namespace {

// strerror's text, as the system's error category words it ("Address already in use").
std::string Reason(int errno_value) { return std::strerror(errno_value); }

}  // namespace

Expected<ListenSocket> ListenTcpSocket(std::string_view host, uint16_t port,
                                       std::string_view where) {
  const std::string prefix = "listen on " + std::string(where) + ": ";
  // Large and aligned enough for either family's address. Zeroing it also clears the fields not
  // set below, such as the IPv6 scope.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (host.empty()) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    Expected<IpAddress> address = IpAddress::Parse(host);
    if (!address) return FailInvalid("listen: invalid address " + std::string(host));
    if (address->is_v4()) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      // The address bytes are in network order already and are copied as they are; just the port
      // needs htons.
      std::memcpy(&in->sin_addr, address->bytes().data(), 4);
      in->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      std::memcpy(&in6->sin6_addr, address->bytes().data(), 16);
      in6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
    }
  }
  int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Applies to the empty host alone. An explicit IPv6 address fails instead of being widened to
  // every IPv4 interface.
  if (fd < 0 && host.empty()) {
    // No IPv6 on this machine: every IPv4 interface then.
    storage = {};
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return Fail(prefix + Reason(errno), ErrorCode::kUnavailable);
  const int one = 1;
  const int zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Turning IPV6_V6ONLY off lets the one socket take IPv4 connections too, whatever the system's
  // default. It has to be set before bind. An explicit address keeps the default.
  if (host.empty() && storage.ss_family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    // Saved first, because close may overwrite errno and the message would give the wrong reason.
    const int error = errno;
    ::close(fd);
    return Fail(prefix + Reason(error), ErrorCode::kUnavailable);
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  ListenSocket out{.fd = fd};
  // With port 0 the kernel picks one at bind, so the real port is read back from the socket. The
  // port stays 0 if that call fails.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0) {
    out.port = ntohs(bound.ss_family == AF_INET
                         ? reinterpret_cast<const sockaddr_in*>(&bound)->sin_port
                         : reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  }
  return out;
}

Expected<ListenSocket> ListenUnixSocket(const std::string& path) {
  const std::string prefix = "listen on unix " + path + ": ";
  // The system calls take a C string, so a path with a NUL inside would be cut short and name
  // another file.
  if (path.find('\0') != std::string::npos) {
    return Fail(prefix + Reason(EINVAL), ErrorCode::kInvalidArgument);
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit the address.
  if (path.size() >= sizeof addr.sun_path) {
    return Fail(prefix + Reason(ENAMETOOLONG), ErrorCode::kInvalidArgument);
  }
  // The extra byte is the terminating NUL, for which the size check above left room.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(prefix + Reason(errno), ErrorCode::kUnavailable);
  // bind refuses a path that exists, whatever is there: nothing is replaced.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(prefix + Reason(error), ErrorCode::kUnavailable);
  }
  ListenSocket out{.fd = fd};
  struct stat made {};
  // Records which file bind made. lstat is used so that a symbolic link at the path is not
  // followed.
  if (::lstat(path.c_str(), &made) == 0) {
    out.device = made.st_dev;
    out.inode = made.st_ino;
  }
  // By now bind has created the file, so this failure removes it. The bind failure above leaves
  // the path alone, as what is there may belong to someone else.
  if (::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Fail(prefix + Reason(error), ErrorCode::kUnavailable);
  }
  return out;
}

void RemoveSocketFile(const std::string& path, const ListenSocket& socket) {
  struct stat now {};
  // A missing path, a symbolic link or a regular file ends here untouched. A socket made later by
  // another process gets past this and is told apart by device and inode.
  if (::lstat(path.c_str(), &now) != 0 || !S_ISSOCK(now.st_mode)) return;
  if (now.st_dev != socket.device || now.st_ino != socket.inode) return;
  ::unlink(path.c_str());
}

}  // namespace vorn::net::internal
