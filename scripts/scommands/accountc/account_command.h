#pragma once
// login and logout: one command type whose action is the name it is registered under. login
// signs this computer in to the account service (the device authorization in the browser, or
// with --ci the key in VORN_CI_TOKEN); logout revokes the session and removes the local
// credentials.

#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::accountc {

/// What a line of login or logout says, fields in declared order.
struct AccountOptions {
  /// "login" or "logout": the name the value is registered under.
  std::string Action;
  /// login --ci.
  bool CI = false;
};

class Command : public terminal::CommandBase<Command, AccountOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "login",
      .short_desc = "Sign in to VornCMS (use --ci with VORN_CI_TOKEN for CI)",
      .positional = terminal::PositionalArgs::kAll};

  /// `world` (not owned) must outlive the command and its parsed copies.
  Command(const outside::Outside& world, std::string action);

  const std::string& Action() const { return options().Action; }
  bool CI() const { return options().CI; }

  std::string ShortDesc() const override;
  void AppendShortDesc(std::string& out) const override;
  /// The generated help under the action's name; the command declares no options.
  std::string Doc() const override;

  /// The account client of the build's origin, then its Login (with CI) or Logout.
  Status Run(const Context& ctx) override;

 protected:
  /// login takes exactly "--ci" or nothing; logout nothing: "%s accepts no arguments (login
  /// supports --ci)".
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::accountc
