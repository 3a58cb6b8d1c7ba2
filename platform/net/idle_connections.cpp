#include "platform/net/idle_connections.h"

#include <poll.h>

namespace vorn::net {

std::shared_ptr<Conn> IdleConnections::Take(std::string_view destination) {
  for (;;) {
    std::shared_ptr<Conn> conn;
    {
      const std::scoped_lock lock(mu_);
      const auto found = idle_.find(destination);
      if (found == idle_.end()) return nullptr;
      conn = std::move(found->second.back());
      found->second.pop_back();
      if (found->second.empty()) idle_.erase(found);
      --count_;
    }
    // An idle connection has nothing to read: readable means the peer closed it (or sent
    // what nobody asked for), so it goes.
    pollfd watched{.fd = static_cast<SocketConn&>(*conn).fd(), .events = POLLIN | POLLRDHUP, .revents = 0};
    if (::poll(&watched, 1, 0) == 0) return conn;
    conn->Close();
  }
}

void IdleConnections::Put(const std::string& destination, std::shared_ptr<Conn> conn) {
  if (dynamic_cast<SocketConn*>(conn.get()) == nullptr) {
    conn->Close();
    return;
  }
  const std::scoped_lock lock(mu_);
  if (count_ >= max_idle_) {
    conn->Close();
    return;
  }
  idle_[destination].push_back(std::move(conn));
  ++count_;
}

std::size_t IdleConnections::size() const {
  const std::scoped_lock lock(mu_);
  return count_;
}

}  // namespace vorn::net
