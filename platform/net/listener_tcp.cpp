// The listener on a TCP address: its sessions are compiled here (see listener_session.h);
// the socket is bound as StreamListener's is (listen_socket.h).

#include "platform/net/listener_session.h"

#include "platform/net/listen_socket.h"

namespace vorn::net::internal {

namespace {

std::string RemoteAddress(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string port = std::to_string(endpoint.port());
  return address.is_v6() ? "[" + address.to_string() + "]:" + port
                         : address.to_string() + ":" + port;
}

}  // namespace

std::string RemoteOf(const tcp::socket& socket) {
  beast::error_code ec;
  // The peer may be gone by now; the error code keeps this from throwing inside the accept
  // handler, and the name is then empty.
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  return ec ? "" : RemoteAddress(peer);
}

Status ListenTcp(Listener::Impl& impl) {
  beast::error_code ec;
  // Parses numeric addresses only and looks up no names, so "localhost" fails here.
  const asio::ip::address address = asio::ip::make_address(impl.options.address, ec);
  if (ec) return FailInvalid("listen: invalid address " + impl.options.address);
  const std::string where = impl.options.address + ":" + std::to_string(impl.options.port);
  VORN_ASSIGN_OR_RETURN(const ListenSocket socket,
                        ListenTcpSocket(impl.options.address, impl.options.port, where), "");
  impl.tcp_acceptor.emplace(impl.io);
  impl.tcp_acceptor->assign(address.is_v6() ? tcp::v6() : tcp::v4(), socket.fd, ec);
  // The acceptor owns the descriptor only once assign succeeds; until then it must be closed here.
  if (ec) {
    ::close(socket.fd);
    return Fail("listen on " + where + ": " + ec.message(), ErrorCode::kUnavailable);
  }
  impl.port = socket.port;
  impl.Accept<tcp>(*impl.tcp_acceptor);
  return Ok();
}

}  // namespace vorn::net::internal
