// The listener on a Unix stream socket: its sessions are compiled here (see
// listener_session.h).

#include <cerrno>

#include "platform/net/listener_session.h"

namespace vorn::net::internal {

// As Go names the peer of an accepted Unix connection, which has no address of its own.
std::string RemoteOf(const local::socket&) { return "@"; }

Status ListenUnix(Listener::Impl& impl) {
  const std::string& path = impl.options.unix_socket_path;
  const std::string where = "listen on unix " + path;
  const auto fail = [&where](int errno_value, ErrorCode code) {
    return Fail(where + ": " + beast::error_code(errno_value, boost::system::system_category())
                                   .message(),
                code);
  };
  if (path.find('\0') != std::string::npos) return fail(EINVAL, ErrorCode::kInvalidArgument);
  // The path and its terminating NUL must fit the address.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return fail(ENAMETOOLONG, ErrorCode::kInvalidArgument);
  }
  beast::error_code ec;
  impl.unix_acceptor.emplace(impl.io);
  local::acceptor& acceptor = *impl.unix_acceptor;
  const local::endpoint endpoint(path);
  acceptor.open(endpoint.protocol(), ec);
  // bind refuses a path that exists, whatever is there: nothing is replaced.
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return Fail(where + ": " + ec.message(), ErrorCode::kUnavailable);
  struct stat made {};
  if (::lstat(path.c_str(), &made) == 0) {
    impl.socket_device = made.st_dev;
    impl.socket_inode = made.st_ino;
  }
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    ::unlink(path.c_str());
    return Fail(where + ": " + ec.message(), ErrorCode::kUnavailable);
  }
  impl.Accept<local>(acceptor);
  return Ok();
}

}  // namespace vorn::net::internal
