/*
 * Supplies the option table, help text, name check and run step of args:allow. The inherited Parse
 * fills both lists and then calls Validate, so Run hands CheckScriptArgs only names that passed
 * IsScriptArgumentName.
 */
#include "app/terminal/args_allow.h"

#include <fmt/format.h>

#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/script_args.h"
#include "app/terminal/script_scope.h"
#include "platform/gosem/strconv.h"

namespace vorn::terminal {

OptionFields<ArgsAllowOptions> ArgsAllowCommand::DescribeOptions() {
  using O = ArgsAllowOptions;
  return OptionFields<O>()
      .Option("Flags", &O::flags, "flags", "options without values")
      .Option("Values", &O::values, "values", "options requiring values");
}

std::string ArgsAllowCommand::Doc() const {
  return fmt::format(
      "Command: args:allow\nDescription: {}\nUsage: args:allow [--flags=name,...] "
      "[--values=name,...]\nFlags take no value; values require --name=value or --name value. "
      "Positional, unknown and repeated arguments fail.\n",
      kInfo.short_desc);
}

Status ArgsAllowCommand::Validate() {
  for (const auto* list : {&options().flags, &options().values}) {
    for (const std::string& name : *list) {
      // Empty names fail as well: --flags=a,,b yields an empty middle element, and quoting keeps
      // it visible in the message as "".
      if (!IsScriptArgumentName(name)) {
        return FailInvalid("invalid script argument name {}", gosem::Quote(name));
      }
    }
  }
  return Ok();
}

Status ArgsAllowCommand::Run(const Context& ctx) {
  const auto scope = ScopeOf(ctx);
  if (!scope) return Ok();
  return CheckScriptArgs(scope->args(), options().flags, options().values);
}

}  // namespace vorn::terminal
