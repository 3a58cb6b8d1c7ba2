#pragma once
// Listening sockets of the servers of this package: a TCP address or a Unix socket path bound
// and listening, with the messages both servers fail with. Internal to platform/net.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::net::internal {

struct ListenSocket {
  /// Listening, close-on-exec; the caller owns it.
  int fd = -1;
  uint16_t port = 0;
  /// The socket file as it was made (Unix), so that it is removed only while it is ours.
  dev_t device = 0;
  ino_t inode = 0;
};

/// Binds `host` (an IP address; "" for every interface, IPv6 and IPv4 together) on `port`.
/// Fails with "listen on WHERE: REASON" (kInvalidArgument for a host that is no IP address,
/// kUnavailable when binding fails), WHERE being `where`.
[[nodiscard]] Expected<ListenSocket> ListenTcpSocket(std::string_view host, uint16_t port,
                                                     std::string_view where);
/// Binds a Unix stream socket at `path`, which must not exist. Fails with "listen on unix
/// PATH: REASON" (kUnavailable when the path exists or cannot be bound, kInvalidArgument for
/// a path with a NUL byte or too long for a socket address).
[[nodiscard]] Expected<ListenSocket> ListenUnixSocket(const std::string& path);
/// Removes the socket file at `path` if it is still the one `socket` made.
void RemoveSocketFile(const std::string& path, const ListenSocket& socket);

}  // namespace vorn::net::internal
