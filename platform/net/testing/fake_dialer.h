#pragma once
// FakeDialer: a Dialer whose names resolve from a table the test sets (as
// HttpClientOptions::resolve_overrides does for the HTTP client) and whose connections are
// real (loopback servers of the test), recording every dial.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/dialer.h"
#include "platform/net/ip_address.h"

namespace vorn::net::testing {

class FakeDialer final : public Dialer {
 public:
  /// `host` resolves to `addresses`, in that order, from now on. A name without an entry
  /// fails with "lookup HOST: no such host" (kNotFound); literal addresses need none.
  void Resolve(std::string host, std::vector<IpAddress> addresses);

  [[nodiscard]] Expected<std::unique_ptr<Conn>> DialUnix(const Context& ctx,
                                                         std::string_view path) const override;
  [[nodiscard]] Expected<std::unique_ptr<Conn>> DialTcp(const Context& ctx,
                                                        std::string_view address,
                                                        const DialOptions& options) const override;
  /// What was dialled so far, in order: "unix PATH" or "tcp HOST:PORT".
  std::vector<std::string> dials() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<IpAddress>, std::less<>> names_;  // guarded by mu_
  mutable std::vector<std::string> dials_;                            // guarded by mu_
};

}  // namespace vorn::net::testing
