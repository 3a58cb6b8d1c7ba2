#pragma once
// The browser and audit modes of the egress proxy: the forward proxy with a connection
// policy that admits the public web on ports 80 and 443 only while a policy file grants it
// (read afresh at every use; the writer renames a new file over it), cuts every open public
// connection within 200 ms once the grant ends, lets a browser reach its preview origin
// directly, and in audit mode bounds the bytes of all public connections together.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/rfc3339.h"
#include "platform/net/conn.h"
#include "platform/net/dialer.h"
#include "platform/net/ip_address.h"

namespace vorn::egress {

/// The most of a policy file that is read; a larger one grants nothing.
inline constexpr std::size_t kMaxPolicyBytes = 64 << 10;
/// How often the grant is looked at while serving.
inline constexpr std::chrono::milliseconds kPolicyPollInterval{200};

/// The browser policy file: one JSON object.
struct BrowserPolicy {
  bool PublicWeb = false;
  /// RFC 3339 text, fractions of a second allowed.
  gosem::Time ExpiresAt;
};

/// The connection policy of the browser and audit modes. Not copyable; shared by every
/// connection of the server while it serves.
class BrowserProxy {
 public:
  struct Collaborators {
    /// The disk the policy file is read from ("/"; not owned).
    const fs::FileReader* disk = nullptr;
    /// The present instant of the grant (not owned).
    const clock::Clock* clock = nullptr;
    /// Resolves and connects (not owned).
    const net::Dialer* dialer = nullptr;
    /// Which addresses count as public; egress::Public when unset (tests).
    std::function<bool(const net::IpAddress&)> allow;
  };

  /// Audit mode: the origin exception does not exist.
  bool PublicOnly = false;
  /// The ceiling on the bytes public connections carry, both directions together; 0 or less
  /// is none.
  std::int64_t ByteLimit = 0;
  /// The preview application's origin (browser mode): "http://host:port".
  std::string Origin;
  /// The absolute path of the policy file.
  std::string PolicyFile;

  explicit BrowserProxy(Collaborators collaborators) : with_(std::move(collaborators)) {}
  BrowserProxy(const BrowserProxy&) = delete;
  BrowserProxy& operator=(const BrowserProxy&) = delete;

  /// Serves until `ctx` ends, which is success. Unless PublicOnly, Origin must be an http URL
  /// with a host and no user information ("browser origin must be an HTTP application
  /// origin"), checked before listening. A watcher revokes every public connection every
  /// 200 ms while no grant holds, and once more when the context ends and when serving ends.
  [[nodiscard]] Status Serve(const Context& ctx, std::string_view address,
                             const std::function<void(uint16_t)>& on_listen = {});

  /// Whether the policy file grants the public web now: read afresh (at most 64 KiB) and
  /// decoded, `public_web` true and now strictly before `expires_at`. Anything else, a
  /// missing file included, is no grant, and nothing is reported.
  bool allowed() const;
  /// The connection policy for "host:port": the origin address directly (browser mode);
  /// otherwise port 80 or 443 under a grant, public addresses only, tracked for revocation
  /// and metered under ByteLimit; everything else fails with ErrSandboxRefusal().
  [[nodiscard]] Expected<std::unique_ptr<net::Conn>> dial(const Context& ctx,
                                                          std::string_view network,
                                                          std::string_view address);
  /// Closes and forgets every open public connection.
  void revoke();

  /// The bytes drawn from the ceiling so far.
  std::int64_t used() const { return used_.load(); }

 private:
  friend class trackedConn;
  friend class limitedConn;

  // The bytes reserved for a transfer of `n`: 0 when the ceiling is spent.
  std::int64_t Reserve(std::int64_t n);

  Collaborators with_;
  std::atomic<std::int64_t> used_{0};
  std::mutex mu_;
  std::set<net::Conn*> public_;  // the raw connections; guarded by mu_
};

}  // namespace vorn::egress
