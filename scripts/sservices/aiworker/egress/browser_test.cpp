/*
 * Tests the grant, the revocation, the origin exception and the audit ceiling against real
 * loopback sockets. Names and well-known ports are redirected by PortMappingDialer, so the policy
 * sees public.test:443 while the bytes go to a local server. The grant is dated by a fake clock,
 * but the watcher polls in real time, which is why the revocation test measures with the steady
 * clock. Tests that need the whole proxy run it through BrowserServer; the ceiling test calls dial
 * directly, with no watcher involved.
 */
#include "scripts/sservices/aiworker/egress/browser.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gosem/rfc3339.h"
#include "platform/net/testing/fake_dialer.h"
#include "scripts/sservices/aiworker/egress/egress.h"
#include "scripts/sservices/aiworker/egress/proxy_fixture_test.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::egress {
namespace {

using ::testing::HasSubstr;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using namespace std::chrono_literals;
using fixture::Answer;
using fixture::RawUpstream;
using fixture::Send;

// Spelled out here instead of taken from the code under test, so a change of the wording shows.
const std::string kRefusal = "vorn sandbox: the host and private networks are not reachable";
const net::IpAddress kUpstreamIp = net::IpAddress::V4(127, 0, 0, 2);

// Names from a table, and the well-known ports of the tests' destinations moved to where
// their loopback servers listen; every address still goes through the dial's check.
class PortMappingDialer final : public net::Dialer {
 public:
  net::testing::FakeDialer names;
  std::map<std::string, std::string> ports;

  Expected<std::unique_ptr<net::Conn>> DialUnix(const Context& ctx,
                                                std::string_view path) const override {
    return names.DialUnix(ctx, path);
  }
  Expected<std::unique_ptr<net::Conn>> DialTcp(const Context& ctx, std::string_view address,
                                               const net::DialOptions& options) const override {
    VORN_ASSIGN_OR_RETURN(const auto split, net::SplitHostPort(address), "");
    // The port is swapped only here, after the policy has judged the address, so a destination
    // still has to name 80 or 443. Ports without an entry pass unchanged.
    const auto mapped = ports.find(split.second);
    return names.DialTcp(
        ctx, net::JoinHostPort(split.first, mapped == ports.end() ? split.second : mapped->second),
        options);
  }
};

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() {
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    EXPECT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    dialer_.names.Resolve("public.test", {kUpstreamIp});
    dialer_.names.Resolve("origin.test", {kUpstreamIp});
    policy_ = (std::filesystem::path(dir_.path()) / "policy.json").string();
  }
  BrowserProxy::Collaborators With() {
    // Widens the real check by the single upstream address, so private ranges are still judged by
    // Public.
    return {.disk = disk_.get(),
            .clock = &clock_,
            .dialer = &dialer_,
            .allow = [](const net::IpAddress& ip) { return ip == kUpstreamIp || Public(ip); }};
  }
  // Replaces the policy file as its writer does: a sibling renamed over it.
  void WritePolicy(const std::string& text) {
    const std::string sibling = policy_ + ".tmp";
    // The stream is a temporary, so the text is flushed and the file closed before the rename. The
    // rename stays within one directory and swaps the file in one step, so a watcher reading at
    // that moment finds the old text or the new one, never half of it.
    std::ofstream(sibling) << text;
    std::filesystem::rename(sibling, policy_);
  }
  // The expiry is computed from the fake clock, so 0 ms ahead is exactly the present instant and a
  // negative value lies in the past.
  std::string Grant(bool public_web, std::chrono::milliseconds ahead) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        clock_.Now().time_since_epoch());
    const gosem::Time expires = gosem::AddDuration(
        gosem::Time{.unix_seconds = 0}, now + std::chrono::nanoseconds(ahead));
    return std::string("{\"public_web\":") + (public_web ? "true" : "false") +
           ",\"expires_at\":\"" + gosem::FormatRfc3339(expires) + "\"}";
  }

  vorn::testing::ScopedTempDir dir_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  clock::FakeClock clock_;
  PortMappingDialer dialer_;
  std::string policy_;
};

// The proxy served until the fixture goes.
class BrowserServer {
 public:
  // Returns once the proxy reports its port, so a test can connect at once. Port 0 lets the system
  // choose a free one.
  BrowserServer(BrowserProxy& proxy) {
    auto [ctx, cancel] = Context::Background().WithCancel();
    cancel_ = cancel;
    std::promise<uint16_t> port;
    auto listening = port.get_future();
    serving_ = std::async(std::launch::async, [&proxy, ctx = ctx, &port] {
      return proxy.Serve(ctx, "127.0.0.1:0", [&port](uint16_t p) { port.set_value(p); });
    });
    port_ = listening.get();
  }
  // Cancelling has to precede get(), which waits for Serve to return. A server declared after its
  // proxy is destroyed first, so the proxy is still there while the thread winds down.
  ~BrowserServer() {
    cancel_->Cancel();
    EXPECT_THAT(serving_.get(), IsOk());
  }
  uint16_t port() const { return port_; }

 private:
  std::optional<Canceller> cancel_;
  std::future<Status> serving_;
  uint16_t port_ = 0;
};

std::string Connect(const std::string& target) {
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
}

const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

TEST_F(BrowserTest, TheGrantHoldsOnlyWhileThePolicySaysSo) {
  BrowserProxy proxy(With());
  proxy.PolicyFile = policy_;
  EXPECT_FALSE(proxy.allowed());  // no file
  // The oversized row is a valid grant followed by spaces, so its length alone disqualifies it.
  // The row that expires exactly now shows that the expiry instant itself is already outside the
  // grant.
  struct Case {
    std::string name;
    std::string text;
    bool granted;
  } cases[] = {
      {"a minute ahead", Grant(true, 60s), true},
      {"half a second ahead, with a fraction", Grant(true, 500ms), true},
      {"exactly now", Grant(true, 0ms), false},
      {"in the past", Grant(true, -1s), false},
      {"switched off", Grant(false, 60s), false},
      {"no expiry", "{\"public_web\":true}", false},
      {"no switch", "{\"expires_at\":\"2100-01-01T00:00:00Z\"}", false},
      {"malformed", "{\"public_web\":true,", false},
      {"not an object", "[true]", false},
      {"a bad time", "{\"public_web\":true,\"expires_at\":\"tomorrow\"}", false},
      {"over 64 KiB", Grant(true, 60s) + std::string(kMaxPolicyBytes, ' '), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePolicy(c.text);
    EXPECT_EQ(proxy.allowed(), c.granted);
  }
  WritePolicy(Grant(true, 60s));
  // One second of the minute is left here. The next step lands on the expiry itself, where the
  // grant is over.
  clock_.Advance(59s);
  EXPECT_TRUE(proxy.allowed());
  clock_.Advance(1s);
  EXPECT_FALSE(proxy.allowed());
}

TEST_F(BrowserTest, PublicTunnelsNeedTheGrantAndEndWithIt) {
  RawUpstream upstream(/*answer_at_end=*/false);
  dialer_.ports["443"] = std::to_string(upstream.port());
  BrowserProxy proxy(With());
  proxy.Origin = "http://origin.test:3000";
  proxy.PolicyFile = policy_;
  BrowserServer server(proxy);

  // No policy file has been written yet, so this is the refusal for a missing grant.
  Answer refused = Send(server.port(), Connect("public.test:443"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, kRefusal + "\n");

  WritePolicy(Grant(true, 60s));
  std::unique_ptr<net::Conn> client = fixture::DialProxy(server.port());
  ASSERT_THAT(client->Write(Connect("public.test:443")), IsOk());
  // Exactly the reply's bytes are read, so anything the tunnel carries afterwards would show up in
  // the ReadAll below.
  ASSERT_EQ(fixture::ReadExactly(*client, kEstablished.size()), kEstablished);
  // Other ports stay closed under the grant, and private addresses too.
  for (const std::string& target : std::vector<std::string>{"public.test:8443", "10.0.0.1:443", "127.0.0.1:443"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Send(server.port(), Connect(target)).status, 403);
  }

  WritePolicy(Grant(false, 60s));
  const auto start = std::chrono::steady_clock::now();
  // Nothing is sent on the tunnel, so the read ends early only because the watcher closed the
  // upstream connection. The bound of one second leaves room above the 200 ms poll.
  EXPECT_EQ(fixture::ReadAll(*client, 1s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(Send(server.port(), Connect("public.test:443")).status, 403);
}

TEST_F(BrowserTest, TheOriginIsReachedDirectlyOnlyInBrowserMode) {
  Expected<std::unique_ptr<net::StreamListener>> app = net::StreamListener::Listen(
      {.address = "127.0.0.2:0"}, [](net::ServerResponse& w, net::ServerRequest&) {
        ASSERT_THAT(w.Write("preview"), IsOk());
      });
  ASSERT_THAT(app, IsOk());
  auto serving = std::async(std::launch::async, [&] { return (*app)->Serve(); });
  // The origin names no port: 80 is meant, which the dialer moves to the application's.
  dialer_.ports["80"] = std::to_string((*app)->port());
  // A full URL in the request line asks for plain forwarding, where the other tests open a tunnel
  // with CONNECT.
  const std::string get = "GET http://origin.test/ HTTP/1.1\r\nHost: origin.test\r\n\r\n";
  {
    BrowserProxy browser(With());
    browser.Origin = "http://origin.test";
    browser.PolicyFile = policy_;
    BrowserServer server(browser);
    // There is still no policy file, so this answer shows that the origin needs no grant.
    const Answer answer = Send(server.port(), get);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "preview");
  }
  {
    BrowserProxy audit(With());
    audit.PublicOnly = true;
    // Set on purpose: audit mode has to ignore it, and the first request is refused although its
    // address equals the origin.
    audit.Origin = "http://origin.test";
    audit.PolicyFile = policy_;
    audit.ByteLimit = 1000;
    BrowserServer server(audit);
    EXPECT_EQ(Send(server.port(), get).status, 403);
    // Under a grant the same address is a public destination like any other.
    WritePolicy(Grant(true, 60s));
    // The request and its answer together have to fit into the ceiling of 1000 bytes set above.
    EXPECT_EQ(Send(server.port(), get).status, 200);
  }
  (*app)->Close();
  // Serve has to have returned before the test leaves, since the task refers to app; closed from
  // outside, it reports an error.
  EXPECT_FALSE(serving.get());
}

TEST_F(BrowserTest, TheAuditCeilingBoundsEveryPublicConnection) {
  RawUpstream upstream(/*answer_at_end=*/false, std::string(300, 'u'));
  dialer_.ports["443"] = std::to_string(upstream.port());
  WritePolicy(Grant(true, 60s));
  BrowserProxy proxy(With());
  proxy.PublicOnly = true;
  proxy.ByteLimit = 1000;
  proxy.PolicyFile = policy_;
  // Both connections are declared after the proxy and so are destroyed before it, as their closing
  // still uses its lock and its set.
  Expected<std::unique_ptr<net::Conn>> first = proxy.dial(Context::Background(), "tcp", "public.test:443");
  Expected<std::unique_ptr<net::Conn>> second = proxy.dial(Context::Background(), "tcp", "public.test:443");
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  // Reads and writes of both connections draw on the one ceiling.
  EXPECT_EQ(fixture::ReadExactly(**first, 300), std::string(300, 'u'));
  EXPECT_THAT((*second)->Write(std::string(500, 'a')), IsOk());
  // 300 bytes read on one connection and 500 written on the other. Whatever a read reserved beyond
  // the bytes it received has been given back by now.
  EXPECT_EQ(proxy.used(), 800);
  // The transfer that would exceed it is cut at it.
  EXPECT_FALSE((*first)->Write(std::string(500, 'b')));
  EXPECT_EQ(proxy.used(), 1000);
  // The next one closes its connection and reports the end of the stream.
  char buffer[16];
  // A spent ceiling looks like an ordinary end of stream to a reader, while a writer gets an
  // error.
  EXPECT_THAT((*second)->Read(buffer), vorn::testing::HasValue(0u));
  EXPECT_FALSE((*second)->Write("c"));
  EXPECT_FALSE((*first)->Write("c"));
  // Refused transfers reserve nothing, so the count stays at the limit.
  EXPECT_EQ(proxy.used(), 1000);
}

TEST_F(BrowserTest, BrowserModeNeedsAnHttpOrigin) {
  for (const std::string& origin : std::vector<std::string>{"https://origin.test", "http://user:pw@origin.test", "http://", "origin.test:3000", ""}) {
    SCOPED_TRACE(origin);
    BrowserProxy proxy(With());
    proxy.Origin = origin;
    proxy.PolicyFile = policy_;
    bool listened = false;
    // The context never ends, so an origin wrongly accepted would leave this call serving instead
    // of returning. The listened flag shows that the check comes before the port is opened.
    EXPECT_THAT(proxy.Serve(Context::Background(), "127.0.0.1:0",
                            [&](uint16_t) { listened = true; }),
                ErrorIs("browser origin must be an HTTP application origin"));
    EXPECT_FALSE(listened);
  }
}

}  // namespace
}  // namespace vorn::egress
