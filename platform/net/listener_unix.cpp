// The listener on a Unix stream socket: its sessions are compiled here (see
// listener_session.h); the socket is bound as StreamListener's is (listen_socket.h).

#include "platform/net/listener_session.h"

#include "platform/net/listen_socket.h"

namespace vorn::net::internal {

// As Go names the peer of an accepted Unix connection, which has no address of its own.
std::string RemoteOf(const local::socket&) { return "@"; }

Status ListenUnix(Listener::Impl& impl) {
  const std::string& path = impl.options.unix_socket_path;
  VORN_ASSIGN_OR_RETURN(const ListenSocket socket, ListenUnixSocket(path), "");
  impl.socket_device = socket.device;
  impl.socket_inode = socket.inode;
  beast::error_code ec;
  impl.unix_acceptor.emplace(impl.io);
  impl.unix_acceptor->assign(local(), socket.fd, ec);
  if (ec) {
    ::close(socket.fd);
    RemoveSocketFile(path, socket);
    return Fail("listen on unix " + path + ": " + ec.message(), ErrorCode::kUnavailable);
  }
  impl.Accept<local>(*impl.unix_acceptor);
  return Ok();
}

}  // namespace vorn::net::internal
