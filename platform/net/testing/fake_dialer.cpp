/*
 * Records a dial, then hands it to the real socket functions, with host names looked up in a table
 * instead of DNS. One mutex guards both the table and the log, and is held only for short
 * accesses, never across a connect.
 */
#include "platform/net/testing/fake_dialer.h"

namespace vorn::net::testing {

void FakeDialer::Resolve(std::string host, std::vector<IpAddress> addresses) {
  const std::scoped_lock lock(mu_);
  names_.insert_or_assign(std::move(host), std::move(addresses));
}

Expected<std::unique_ptr<Conn>> FakeDialer::DialUnix(const Context& ctx,
                                                     std::string_view path) const {
  {
    // Logged before connecting, so failed dials are listed too.
    const std::scoped_lock lock(mu_);
    dials_.push_back("unix " + std::string(path));
  }
  return DialUnixSocket(ctx, path);
}

Expected<std::unique_ptr<Conn>> FakeDialer::DialTcp(const Context& ctx, std::string_view address,
                                                    const DialOptions& options) const {
  {
    // The lock must end before dialling: the resolver below takes the same non-recursive mutex.
    const std::scoped_lock lock(mu_);
    dials_.push_back("tcp " + std::string(address));
  }
  return DialTcpResolving(ctx, address, options,
                          [this](std::string_view host) -> Expected<std::vector<IpAddress>> {
                            // Literals are tried first, so a table entry under a literal address
                            // has no effect.
                            if (Expected<IpAddress> literal = IpAddress::Parse(host)) {
                              return std::vector{*literal};
                            }
                            const std::scoped_lock lock(mu_);
                            const auto found = names_.find(host);
                            if (found == names_.end()) {
                              return Fail(Error("lookup " + std::string(host) + ": no such host",
                                                ErrorCode::kNotFound));
                            }
                            return found->second;
                          });
}

std::vector<std::string> FakeDialer::dials() const {
  const std::scoped_lock lock(mu_);
  return dials_;
}

}  // namespace vorn::net::testing
