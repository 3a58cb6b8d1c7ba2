/*
 * Runs login and logout through one command type, where the action given at construction picks the
 * help text, the accepted words and the client call. Validate must come before Run, since it turns
 * the word --ci into the flag that Run passes to Login.
 */
#include "scripts/scommands/accountc/account_command.h"

#include <utility>

#include "app/terminal/option_fields.h"
#include "scripts/sservices/account/client.h"

namespace vorn::accountc {

Command::Command(const outside::Outside& world, std::string action)
    : CommandBase(AccountOptions{.Action = std::move(action)}), world_(&world) {}

std::string Command::ShortDesc() const {
  std::string out;
  AppendShortDesc(out);
  return out;
}

void Command::AppendShortDesc(std::string& out) const {
  out += Action() == "logout" ? "Revoke CLI access and remove local credentials"
                              : kInfo.short_desc;
}

std::string Command::Doc() const {
  return terminal::GenerateDoc(terminal::DocRecord{}, Action(), ShortDesc());
}

Status Command::Validate() {
  const std::vector<std::string>& words = args();
  if (words.empty()) return Ok();
  // No options are declared, so --ci arrives as a plain word. Just this exact spelling counts;
  // "--ci=true" falls through to the error.
  if (Action() == "login" && words.size() == 1 && words[0] == "--ci") {
    options().CI = true;
    return Ok();
  }
  return FailInvalid(Action() + " accepts no arguments (login supports --ci)");
}

Status Command::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(account::Client client, account::NewDefault(*world_), "");
  if (Action() == "login") return client.Login(ctx, CI());
  return client.Logout(ctx);
}

}  // namespace vorn::accountc
