#pragma once
// IdleConnections: connections whose last HTTP exchange ended cleanly (ConnectionReusable),
// kept per destination for the next exchange of a proxy, as Go's Transport keeps its idle
// connections.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/conn.h"

namespace vorn::net {

/// Thread-safe. Only SocketConn connections are kept: their state can be looked at before
/// one is handed out again.
class IdleConnections {
 public:
  /// Keeps at most `max_idle` connections in all.
  explicit IdleConnections(std::size_t max_idle) : max_idle_(max_idle) {}

  /// An idle connection to `destination` that its peer has not closed meanwhile (those it
  /// closed, or that hold bytes nobody asked for, are closed and dropped), or null.
  [[nodiscard]] std::shared_ptr<Conn> Take(std::string_view destination);
  /// Keeps `conn` for a later Take of `destination`; closes it instead when `max_idle` are
  /// kept already or when it is no SocketConn.
  void Put(const std::string& destination, std::shared_ptr<Conn> conn);
  /// How many are kept.
  std::size_t size() const;

 private:
  const std::size_t max_idle_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::shared_ptr<Conn>>, std::less<>> idle_;  // guarded by mu_
  std::size_t count_ = 0;                                                           // guarded by mu_
};

}  // namespace vorn::net
