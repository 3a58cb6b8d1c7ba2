#pragma once
// mcp: the bridge between a local AI agent that speaks the Model Context Protocol over
// standard input and output and the MCP tools of the account service. Each input line is one
// JSON-RPC 2.0 message, POSTed as it is to the MCP API of the chosen profile and connection;
// each JSON reply is written back as one compact line. One message at a time.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/account/requesters.h"

namespace vorn::mcpc {

/// The longest input line, its line feed included.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;
/// The largest reply relayed.
inline constexpr std::size_t kMaxReplyBytes = 4 << 20;
inline constexpr std::string_view kUsage =
    "usage: vorn mcp serve --profile=all --connection=<UUID>";

/// The options and collaborators of mcp, fields in declared order.
struct MCPOptions {
  std::string Profile = "all";
  std::string Connection;
  /// The message source; the outside world's standard input when null.
  std::istream* Input = nullptr;
  /// The reply sink; the outside world's standard output when null.
  std::ostream* Output = nullptr;
  /// The MCP requester; the account client of the build's origin when null.
  const account::MCPRequester* Client = nullptr;
};

class Command : public terminal::CommandBase<Command, MCPOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "mcp",
                                               .short_desc = "Serve scoped VornCMS MCP over stdio",
                                               .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<MCPOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies.
  explicit Command(const outside::Outside& world, MCPOptions collaborators = {});

  const MCPOptions& Options() const { return options(); }

  /// Relays the input's messages until it ends (success) or the first failure: "invalid MCP
  /// input", the requester's errors, "MCP response too large", "MCP HTTP %d", "invalid MCP
  /// response", a read error ("bufio.Scanner: token too long" for a line over 1 MiB) or a
  /// write error.
  Status Run(const Context& ctx) override;

 protected:
  /// A first word "serve" is dropped.
  Expected<std::optional<std::vector<std::string>>> ArrangeWords(
      std::span<const std::string> args) const override;
  /// The words left must be none or "serve" (the usage text); the profile one of the four
  /// ("invalid profile"); the connection set ("--connection is required").
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::mcpc
