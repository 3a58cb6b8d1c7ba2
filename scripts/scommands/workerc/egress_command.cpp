/*
 * Chooses one of three proxies from the options and returns what its serve call returns. No policy
 * file means the plain proxy, a policy file alone the browser proxy, and a policy file together
 * with audit the byte-limited one. The three share the disk, the dialer, the listen address and
 * the callback that reports the port.
 */
#include "scripts/scommands/workerc/egress_command.h"

#include <memory>
#include <ostream>
#include <utility>

#include "app/terminal/option_fields.h"
#include "platform/gosem/strconv.h"
#include "scripts/sservices/aiworker/egress/browser.h"
#include "scripts/sservices/aiworker/egress/egress.h"

namespace vorn::workerc {

terminal::OptionFields<EgressOptions> EgressCommand::DescribeOptions() {
  using O = EgressOptions;
  return terminal::OptionFields<O>()
      .Option("auditCheck", &O::auditCheck, "audit-check", "check audit proxy protocol and exit")
      .Option("audit", &O::audit, "audit", "public-only audit proxy; no preview exception")
      .Option("maxBytes", &O::maxBytes, "max-bytes", "audit transfer ceiling")
      .Option("listen", &O::listen, "listen", "listen address")
      .Option("browserPolicy", &O::browserPolicy, "browser-policy", "trusted browser policy file")
      .Option("browserOrigin", &O::browserOrigin, "browser-origin", "isolated application origin")
      .Option("goProxy", &O::goProxy, "go-proxy", "read-only prepared Go download cache");
}

Status EgressCommand::Run(const Context& ctx) {
  const EgressOptions& o = options();
  const outside::Outside& world = *world_;
  if (o.auditCheck) {
    world.out << kAuditProtocol << '\n';
    world.out.flush();
    return Ok();
  }
  // Turned away before the branches below, where audit without a policy would otherwise fall
  // through to the plain proxy and run without a byte limit.
  if (o.audit && o.browserPolicy.empty()) {
    return FailInvalid("audit proxy requires a revocable browser policy");
  }
  const egress::BrowserProxy::Collaborators collaborators{
      .disk = &world.disk, .clock = &world.clock, .dialer = &world.dialer};
  if (!o.browserPolicy.empty() && o.audit) {
    // maxBytes stays text until here, so 0, 524288001 and a word that is no number all give the
    // same refusal, and only in audit mode.
    const Expected<int64_t> ceiling = gosem::ParseInt(o.maxBytes, 10, 64);
    if (!ceiling || *ceiling < 1 || *ceiling > kMaxAuditBytes) {
      return FailInvalid("invalid audit transfer ceiling");
    }
    egress::BrowserProxy proxy(collaborators);
    // browserOrigin is not passed on in this mode, even when it was given.
    proxy.PublicOnly = true;
    proxy.ByteLimit = *ceiling;
    proxy.PolicyFile = o.browserPolicy;
    return proxy.Serve(ctx, o.listen, on_listen_);
  }
  if (!o.browserPolicy.empty()) {
    egress::BrowserProxy proxy(collaborators);
    proxy.Origin = o.browserOrigin;
    proxy.PolicyFile = o.browserPolicy;
    return proxy.Serve(ctx, o.listen, on_listen_);
  }
  return egress::ServeWithGoProxy(ctx, {.address = o.listen,
                                        .go_modules = o.goProxy,
                                        .disk = &world.disk,
                                        .dialer = &world.dialer,
                                        .on_listen = on_listen_});
}

}  // namespace vorn::workerc
