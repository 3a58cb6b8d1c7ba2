/*
 * Decides, connection by connection, what a sandboxed browser may reach, and takes public
 * connections back when the grant ends. Serve hands dial to the forward proxy and runs a watcher
 * beside it that rereads the policy and calls revoke. A public connection is layered: the raw one
 * innermost, trackedConn around it to keep the shared set correct, and limitedConn outermost when
 * a byte ceiling is set. The set is guarded by mu_, the byte count is atomic, and both wrappers
 * point back to the proxy, which must therefore outlive every connection it returned.
 */
#include "scripts/sservices/aiworker/egress/browser.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/base/no_destructor.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/url.h"
#include "platform/json/fields.h"
#include "platform/net/dialer.h"
#include "scripts/sservices/aiworker/egress/egress.h"

namespace vorn::egress {

namespace {

using namespace std::chrono_literals;

// Applies to the direct origin connection only; the public path passes no timeout of its own.
constexpr std::chrono::milliseconds kOriginTimeout = 30s;

const json::Record<BrowserPolicy>& BrowserPolicyFields() {
  static const json::Record<BrowserPolicy> table =
      json::Fields<BrowserPolicy>("main.BrowserPolicy")
          .Bool("public_web", &BrowserPolicy::PublicWeb)
          .Time("expires_at", &BrowserPolicy::ExpiresAt);
  return table;
}

const Error& ErrEndOfStream() {
  static const NoDestructor<Error> error("EOF", ErrorCode::kOutOfRange);
  return *error;
}

}  // namespace

// A public connection: closing it forgets it first. It cannot close its sending side alone,
// so a tunnel closes it whole.
class trackedConn final : public net::WrappedConn {
 public:
  trackedConn(BrowserProxy& proxy, std::unique_ptr<net::Conn> conn)
      : WrappedConn(std::move(conn)), proxy_(&proxy) {}
  // Named with its class because virtual dispatch no longer reaches derived classes in a
  // destructor. A connection already closed is closed again here, so the inner Close must bear
  // repetition.
  ~trackedConn() override { trackedConn::Close(); }

  bool SupportsCloseWrite() const override { return false; }
  Status CloseWrite() override {
    return Fail("close write: not supported", ErrorCode::kUnimplemented);
  }
  void Close() override {
    {
      // The entry goes before the connection does, so revoke, which takes the same lock, never
      // meets a freed pointer. Erasing one that revoke has already cleared does nothing. The lock
      // is released before the inner Close.
      const std::scoped_lock lock(proxy_->mu_);
      proxy_->public_.erase(&inner());
    }
    inner().Close();
  }

 private:
  BrowserProxy* proxy_;
};

// A public connection whose reads and writes draw on the proxy's ceiling.
class limitedConn final : public net::WrappedConn {
 public:
  limitedConn(BrowserProxy& proxy, std::unique_ptr<net::Conn> conn)
      : WrappedConn(std::move(conn)), proxy_(&proxy) {}

  using WrappedConn::Read;
  using WrappedConn::Write;
  // The full buffer size is reserved before reading, so parallel transfers cannot pass the ceiling
  // together, and the unused part is returned afterwards. With 1000 left and a buffer of 4096, at
  // most 1000 bytes are read; if 300 arrive, 700 go back. A failed read returns everything. The
  // using-declarations keep the base overloads from being hidden by these overrides.
  Expected<std::size_t> Read(const Context& ctx, std::span<char> buffer) override {
    const std::int64_t reserved = proxy_->Reserve(static_cast<std::int64_t>(buffer.size()));
    if (reserved == 0) {
      Close();
      return 0;
    }
    Expected<std::size_t> got =
        inner().Read(ctx, buffer.first(static_cast<std::size_t>(reserved)));
    const std::int64_t moved = got ? static_cast<std::int64_t>(*got) : 0;
    proxy_->used_.fetch_add(moved - reserved);
    return got;
  }
  Status Write(const Context& ctx, std::string_view chunk) override {
    // Reserve(0) returns 0, which below would be taken for a spent ceiling and close the
    // connection.
    if (chunk.empty()) return inner().Write(ctx, chunk);
    const std::int64_t reserved = proxy_->Reserve(static_cast<std::int64_t>(chunk.size()));
    if (reserved == 0) {
      Close();
      return Fail(ErrEndOfStream());
    }
    // A failed write may have sent part of the chunk: its reservation stays drawn.
    VORN_TRY(inner().Write(ctx, chunk.substr(0, static_cast<std::size_t>(reserved))), "");
    // The allowed part has been sent, but the caller must not take the chunk for complete. The
    // connection stays open; the next transfer finds nothing left and closes it.
    if (static_cast<std::size_t>(reserved) < chunk.size()) {
      return Fail("short write", ErrorCode::kResourceExhausted);
    }
    return Ok();
  }

 private:
  BrowserProxy* proxy_;
};

// Grants what is left when n asks for more: with a limit of 1000 and 800 used, a request for 500
// gets 200. A limit of 0 would grant nothing at all, so dial adds the metering only for a positive
// one.
std::int64_t BrowserProxy::Reserve(std::int64_t n) {
  std::int64_t seen = used_.load();
  for (;;) {
    const std::int64_t remaining = ByteLimit - seen;
    if (remaining <= 0) return 0;
    const std::int64_t take = std::min(n, remaining);
    // On failure the exchange reloads seen, so the next round works out the remainder from the
    // current count.
    if (used_.compare_exchange_weak(seen, seen + take)) return take;
  }
}

bool BrowserProxy::allowed() const {
  // Without a disk or a clock the grant cannot be checked, which counts as no grant.
  if (with_.disk == nullptr || with_.clock == nullptr) return false;
  const Expected<std::string> text = fs::ReadFileAt(*with_.disk, PolicyFile, kMaxPolicyBytes);
  if (!text) return false;
  const Expected<BrowserPolicy> policy = BrowserPolicyFields().ReadText(*text);
  if (!policy || !policy->PublicWeb) return false;
  return gosem::CompareInstants(ToTime(with_.clock->Now()), policy->ExpiresAt) < 0;
}

Expected<std::unique_ptr<net::Conn>> BrowserProxy::dial(const Context& ctx,
                                                        std::string_view network,
                                                        std::string_view address) {
  VORN_ASSIGN_OR_RETURN(const gosem::Url origin, gosem::ParseUrl(Origin), "");
  const std::string origin_address =
      net::JoinHostPort(origin.Hostname(), origin.Port().empty() ? "80" : origin.Port());
  if (!PublicOnly && address == origin_address) {
    if (with_.dialer == nullptr) return Fail("dial tcp: no dialer", ErrorCode::kFailedPrecondition);
    return with_.dialer->DialTcp(ctx, address, {.timeout = kOriginTimeout});
  }
  const Expected<std::pair<std::string, std::string>> split = net::SplitHostPort(address);
  if (split && (split->second == "80" || split->second == "443") && allowed()) {
    const Proxy plain{.Allow = with_.allow, .Dialer = with_.dialer};
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<net::Conn> conn, plain.dial(ctx, network, address), "");
    {
      const std::scoped_lock lock(mu_);
      // The raw connection is registered, not its wrapper: revoke closes entries while holding
      // mu_, and trackedConn::Close would lock that mutex a second time.
      public_.insert(conn.get());
    }
    auto tracked = std::make_unique<trackedConn>(*this, std::move(conn));
    // The grant may have ended while connecting, and a revoke that ran before the insertion missed
    // this connection. Asking again once it is registered closes that gap.
    if (allowed()) {
      if (ByteLimit > 0) return std::make_unique<limitedConn>(*this, std::move(tracked));
      return std::unique_ptr<net::Conn>(std::move(tracked));
    }
    tracked->Close();
  }
  return Fail(ErrSandboxRefusal());
}

void BrowserProxy::revoke() {
  const std::scoped_lock lock(mu_);
  for (net::Conn* conn : public_) conn->Close();
  public_.clear();
}

Status BrowserProxy::Serve(const Context& ctx, std::string_view address,
                           const std::function<void(uint16_t)>& on_listen) {
  if (!PublicOnly) {
    const Expected<gosem::Url> origin = gosem::ParseUrl(Origin);
    if (!origin || origin->scheme != "http" || origin->user.has_value() ||
        origin->Hostname().empty()) {
      return FailInvalid("browser origin must be an HTTP application origin");
    }
  }
  const Proxy proxy{.Dial = [this](const Context& dial_ctx, std::string_view network,
                                   std::string_view destination) {
    return dial(dial_ctx, network, destination);
  }};
  // The watcher sleeps on a child context, so it wakes when the caller's context ends and also
  // when serving ends by itself.
  auto [watching, stop_watching] = ctx.WithCancel();
  std::thread watcher([this, watching = watching] {
    for (;;) {
      if (!watching.Sleep(kPolicyPollInterval)) {
        revoke();
        return;
      }
      if (!allowed()) revoke();
    }
  });
  const Status served = ServeProxy(ctx, proxy, address, on_listen);
  revoke();
  stop_watching.Cancel();
  // The watcher uses this object, and destroying a joinable std::thread ends the process, so it is
  // joined on the way out whatever ServeProxy returned.
  watcher.join();
  return served;
}

}  // namespace vorn::egress
