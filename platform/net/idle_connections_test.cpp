#include "platform/net/idle_connections.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::net {
namespace {

// One end of a fresh socket pair as a connection; `peer` is the other end's descriptor.
std::shared_ptr<Conn> Pair(int* peer) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  *peer = fds[1];
  Expected<std::unique_ptr<SocketConn>> conn = SocketConn::Adopt(fds[0], "unix");
  EXPECT_THAT(conn, vorn::testing::IsOk());
  return conn ? std::shared_ptr<Conn>(*std::move(conn)) : nullptr;
}

TEST(IdleConnections, HandsOutOnlyOpenQuietConnectionsOfTheirDestination) {
  IdleConnections idle(3);
  int quiet_peer = -1, closed_peer = -1, talking_peer = -1, other_peer = -1, over_peer = -1;
  const std::shared_ptr<Conn> quiet = Pair(&quiet_peer);
  idle.Put("a:80", quiet);
  idle.Put("a:80", Pair(&closed_peer));
  ::close(closed_peer);  // the peer went while the connection was idle
  idle.Put("b:80", Pair(&other_peer));
  idle.Put("a:80", Pair(&over_peer));  // a fourth is closed at once
  EXPECT_EQ(idle.size(), 3u);
  char byte = 0;
  EXPECT_EQ(::read(over_peer, &byte, 1), 0);

  // The last kept first: the closed one is dropped, then the quiet one comes.
  EXPECT_EQ(idle.Take("a:80"), quiet);
  EXPECT_EQ(idle.Take("a:80"), nullptr);
  EXPECT_EQ(idle.size(), 1u);

  // A connection whose peer sent what nobody asked for is no idle connection either.
  const std::shared_ptr<Conn> talking = Pair(&talking_peer);
  idle.Put("a:80", talking);
  ASSERT_EQ(::write(talking_peer, "x", 1), 1);
  EXPECT_EQ(idle.Take("a:80"), nullptr);
  EXPECT_NE(idle.Take("b:80"), nullptr);
  EXPECT_EQ(idle.size(), 0u);
  for (const int fd : {quiet_peer, talking_peer, other_peer, over_peer}) ::close(fd);
}

}  // namespace
}  // namespace vorn::net
