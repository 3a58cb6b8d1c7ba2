#pragma once
// Dialer: outgoing stream connections, the outside world's side of platform/net for code that
// speaks its own protocol over a connection (http_exchange.h). DialUnix opens a Unix socket;
// DialTcp resolves a name, asks a check about every address before it tries it, and tries
// the allowed ones in turn within one time-out. SystemDialer asks the system's resolver;
// testing/fake_dialer.h answers names from a table and dials the addresses for real.
// The dial loop itself (DialAddresses) is shared with ssh::DialTcp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/conn.h"
#include "platform/net/ip_address.h"

namespace vorn::net {

/// Decides whether an address may be connected to; an error refuses it (and is what DialTcp
/// fails with when every address was refused). It sees the address as resolved: an
/// IPv4-mapped address stays mapped (IpAddress::UnmapV4 when the check wants the IPv4 one).
using AddressCheck = std::function<Status(const IpAddress&)>;

struct DialOptions {
  /// The whole dial, every attempt together; 0 is none.
  std::chrono::milliseconds timeout{30'000};
  /// Runs before every attempt; unset allows every address.
  AddressCheck check;
};

/// Splits "host:port" as Go's net.SplitHostPort: an IPv6 host in brackets ("[::1]:80"), the
/// port after the last colon (it may be empty or a name). Fails (kInvalidArgument) with
/// "address ADDR: missing port in address", "address ADDR: too many colons in address",
/// "address ADDR: missing ']' in address" or "address ADDR: unexpected '[' in address".
[[nodiscard]] Expected<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);
/// host and port joined back: "[host]:port" when the host holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

/// The addresses of `host` from getaddrinfo(3), both families in the resolver's order, each
/// once; a literal address is its own answer and is not looked up. Fails with "lookup HOST:
/// REASON" (kNotFound when the name does not exist, kUnavailable otherwise).
[[nodiscard]] Expected<std::vector<IpAddress>> ResolveHost(std::string_view host);

/// The one dial loop: tries `addresses` on `port` in order, each attempt after `check` allowed
/// its address and bounded by what is left of the overall time-out and by the context. Gives
/// the connected socket, blocking, close-on-exec; the caller owns it. Fails with the check's
/// error when it refused every address, else with the last attempt's error ("connect:
/// connection refused", "i/o timeout" (kDeadlineExceeded)), or the context's error when it
/// ended first. The caller adds what it dialled to the message.
[[nodiscard]] Expected<int> DialAddresses(const Context& ctx, std::span<const IpAddress> addresses,
                                          uint16_t port, const DialOptions& options);

class Dialer {
 public:
  virtual ~Dialer();
  /// A connection to the Unix stream socket at `path`. Fails with "dial unix PATH: REASON"
  /// (kNotFound when nothing is there, kUnavailable when nobody listens, the context's error
  /// when it ended first).
  [[nodiscard]] virtual Expected<std::unique_ptr<Conn>> DialUnix(const Context& ctx,
                                                                 std::string_view path) const = 0;
  /// A TCP connection to "host:port" (SplitHostPort; the port numeric): the host resolved
  /// unless it is a literal address, then DialAddresses. Fails with "dial tcp HOST:PORT:
  /// REASON", the reason being the check's refusal when it refused every address.
  [[nodiscard]] virtual Expected<std::unique_ptr<Conn>> DialTcp(const Context& ctx,
                                                                std::string_view address,
                                                                const DialOptions& options) const = 0;
};

/// The system's dialer: getaddrinfo(3) and connect(2). Stateless and thread-safe.
class SystemDialer final : public Dialer {
 public:
  [[nodiscard]] Expected<std::unique_ptr<Conn>> DialUnix(const Context& ctx,
                                                         std::string_view path) const override;
  [[nodiscard]] Expected<std::unique_ptr<Conn>> DialTcp(const Context& ctx,
                                                        std::string_view address,
                                                        const DialOptions& options) const override;
};

/// DialTcp of a Dialer whose names resolve through `resolve`: the dial itself is the
/// system's. For SystemDialer and the fake, which differ only in where names come from.
[[nodiscard]] Expected<std::unique_ptr<Conn>> DialTcpResolving(
    const Context& ctx, std::string_view address, const DialOptions& options,
    const std::function<Expected<std::vector<IpAddress>>(std::string_view host)>& resolve);
/// DialUnix of SystemDialer.
[[nodiscard]] Expected<std::unique_ptr<Conn>> DialUnixSocket(const Context& ctx,
                                                             std::string_view path);

}  // namespace vorn::net
