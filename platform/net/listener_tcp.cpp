// The listener on a TCP address: its sessions are compiled here (see listener_session.h).

#include "platform/net/listener_session.h"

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
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  return ec ? "" : RemoteAddress(peer);
}

Status ListenTcp(Listener::Impl& impl) {
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(impl.options.address, ec);
  if (ec) return FailInvalid("listen: invalid address " + impl.options.address);
  const std::string where = impl.options.address + ":" + std::to_string(impl.options.port);
  const tcp::endpoint endpoint(address, impl.options.port);
  impl.tcp_acceptor.emplace(impl.io);
  tcp::acceptor& acceptor = *impl.tcp_acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("listen on " + where + ": " + ec.message(), ErrorCode::kUnavailable);
  impl.port = acceptor.local_endpoint().port();
  impl.Accept<tcp>(acceptor);
  return Ok();
}

}  // namespace vorn::net::internal
