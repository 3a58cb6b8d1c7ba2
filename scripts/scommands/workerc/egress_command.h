#pragma once
// worker:ai:egress: the sandbox's internet proxy, started by the sandbox runner in a container
// of its own. Plain mode serves the public-only forward proxy and the prepared Go module cache;
// a policy file selects the browser mode (the preview origin and a revocable public grant) or,
// with --audit, the audit mode (the public grant under a byte ceiling). --audit-check prints
// the audit protocol identifier for the runner's preflight.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::workerc {

/// What --audit-check prints (and a newline).
inline constexpr std::string_view kAuditProtocol = "vorn-audit-proxy-v1";
/// The largest --max-bytes of audit mode (500 MiB).
inline constexpr std::int64_t kMaxAuditBytes = 524'288'000;

struct EgressOptions {
  bool auditCheck = false;
  std::string listen = ":3128";
  std::string goProxy;
  std::string browserPolicy;
  std::string browserOrigin;
  bool audit = false;
  std::string maxBytes = "524288000";
};

class EgressCommand final : public terminal::CommandBase<EgressCommand, EgressOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:ai:egress",
      .short_desc = "Serve the AI worker sandbox's internet proxy (started by worker:ai:run)",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<EgressOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies. `on_listen` (tests)
  /// is told the port once the proxy listens.
  explicit EgressCommand(const outside::Outside& world,
                         std::function<void(uint16_t)> on_listen = {})
      : world_(&world), on_listen_(std::move(on_listen)) {}

  const EgressOptions& Options() const { return options(); }

  /// --audit-check prints kAuditProtocol whatever else is given. Otherwise fails with "audit
  /// proxy requires a revocable browser policy" for --audit without --browser-policy and, in
  /// audit mode, "invalid audit transfer ceiling" unless --max-bytes is an integer from 1 to
  /// kMaxAuditBytes; then serves the audit, browser or plain mode on --listen until the
  /// context ends (start-up ends it on SIGTERM), which is success.
  Status Run(const Context& ctx) override;

 private:
  const outside::Outside* world_;
  std::function<void(uint16_t)> on_listen_;
};

}  // namespace vorn::workerc
