#pragma once
// The sandbox's egress proxy: a forward HTTP proxy and CONNECT tunnels that reach public
// internet addresses only (after name resolution every address is judged before it is
// tried), and a read-only Go module download cache under /go-mod/ for the Go toolchain of
// the sandbox. One fresh upstream connection per forwarded request and per tunnel; bodies
// and tunnels are streamed.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/rfc3339.h"
#include "platform/net/conn.h"
#include "platform/net/idle_connections.h"
#include "platform/net/dialer.h"
#include "platform/net/ip_address.h"
#include "platform/net/stream_listener.h"

namespace vorn::egress {

/// "vorn sandbox: the host and private networks are not reachable" (kPermissionDenied): the
/// refusal of a destination, found in a failure's chain with Error::Is (answered 403).
const Error& ErrSandboxRefusal();

/// Whether a sandbox may reach `address`: an IPv4-mapped address is judged as its IPv4
/// address; unspecified, loopback, private, link-local unicast, multicast, 255.255.255.255
/// and every other address that is not global unicast are refused, and so are the special
/// ranges of RefusedPrefixes().
bool Public(const net::IpAddress& address);

/// The instant of a wall-clock time point, in UTC.
gosem::Time ToTime(std::chrono::system_clock::time_point t);

/// Opens an outgoing connection to "host:port" under the context.
using DialFunc = std::function<Expected<std::unique_ptr<net::Conn>>(
    const Context& ctx, std::string_view network, std::string_view address)>;

/// The forward proxy; its fields are read-only while it serves.
struct Proxy {
  /// When set, replaces the public-only dialing entirely.
  DialFunc Dial;
  /// When set, the module path /go-mod/ is served from this directory (confined to it).
  std::shared_ptr<const fs::FileReader> GoModules;
  /// Decides which addresses may be dialled; Public when unset.
  std::function<bool(const net::IpAddress&)> Allow;
  /// The connect time-out; 0 means 30 seconds.
  std::chrono::milliseconds Timeout{0};
  /// Resolves and connects for the public-only dialing (not owned; must outlive the proxy).
  const net::Dialer* Dialer = nullptr;
  /// The upstream connections of forwarded requests whose answers ended cleanly, kept per
  /// destination for the next ones. Used only without Dial (a Dial of its own decides every
  /// connection, and may revoke what it allowed); null: every request dials.
  std::shared_ptr<net::IdleConnections> Idle;

  /// Dial when set; otherwise a TCP connection within Timeout, every resolved address asked
  /// of Allow (or Public) before it is tried: a refused or unparsable one fails that attempt
  /// with ErrSandboxRefusal().
  [[nodiscard]] Expected<std::unique_ptr<net::Conn>> dial(const Context& ctx,
                                                          std::string_view network,
                                                          std::string_view address) const;
  /// The handler: /go-mod/ (with GoModules), CONNECT, an absolute http:// request, else 400
  /// "vorn sandbox: this is an HTTP proxy; send absolute http:// requests or CONNECT".
  void ServeHTTP(net::ServerResponse& w, net::ServerRequest& r) const;
  /// One file of the module path, or 404 "404 page not found".
  void goModule(net::ServerResponse& w, net::ServerRequest& r) const;
  /// A tunnel: 400 "vorn sandbox: CONNECT needs host:port", 403/502 for a failed dial, 500
  /// "hijacking not supported", else "HTTP/1.1 200 Connection established" and the splice.
  void connect(net::ServerResponse& w, net::ServerRequest& r) const;

 private:
  void forward(net::ServerResponse& w, net::ServerRequest& r) const;
};

/// Copies both ways until both directions have ended: `client_reader` (the client's bytes,
/// those read ahead by the server first) to `upstream`, and `upstream` to `client`. When one
/// copy ends, its destination's sending side is closed where it can be, else the destination
/// is closed. Reads and writes of the connections end with `ctx`.
void splice(const Context& ctx, net::Conn& client, ByteReader& client_reader,
            net::Conn& upstream);

struct ServeOptions {
  /// The TCP address to listen on (":3128").
  std::string address;
  /// The prepared Go download cache served under /go-mod/ (absolute, or relative to the
  /// working directory); empty for none.
  std::string go_modules;
  /// The disk ("/") the cache is opened on (not owned).
  fs::FileSystem* disk = nullptr;
  /// Resolves and connects (not owned).
  const net::Dialer* dialer = nullptr;
  /// Called once the server listens, with its port (tests).
  std::function<void(uint16_t port)> on_listen;
};

/// The plain egress proxy until `ctx` ends, which is success: the module directory's confined
/// view opened first (its failure returned), then a StreamListener with a 30-second header
/// time-out (a listen failure returned). The end of the context closes the listener and every
/// tunnel at once.
[[nodiscard]] Status ServeWithGoProxy(const Context& ctx, const ServeOptions& options);

/// Serves `proxy` on `address` (a 30-second header time-out) until `ctx` ends, which closes
/// the server and every tunnel at once and is success; `on_listen` (when set) runs once it
/// listens. A listen failure is returned.
[[nodiscard]] Status ServeProxy(const Context& ctx, const Proxy& proxy, std::string_view address,
                                const std::function<void(uint16_t)>& on_listen);

}  // namespace vorn::egress
