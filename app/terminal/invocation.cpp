/*
 * Takes one invocation from its words to a finished run and ties its errors to a source location.
 * InvokeCommand turns raised failures into errors around Invoke, which checks the nesting, finds
 * the command, asks the policy, decodes the words and runs the result, stopping at the first
 * failure. The depth travels in the context, so a nested invocation is counted when the command
 * passes its context on.
 */
#include "app/terminal/invocation.h"

#include <span>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/untrusted.h"

namespace vorn::terminal {

// How many invocations run around the current one.
static const ContextKey<std::size_t> kNestingDepth{"script nesting depth"};

// The SourceErrorDetail attached here is what makes a later call for an outer line return the
// error unchanged. The error code is kept.
Error WrapSource(const SourceLocation& location, const Error& err) {
  if (!location.valid() || err.As<SourceErrorDetail>() != nullptr) return err;
  auto detail = std::make_shared<SourceErrorDetail>();
  detail->location = location;
  return Error::WithDetail(fmt::format("{}: {}", location.String(), err.message()), err.code(),
                           std::move(detail), &err);
}

Status WrapSource(const SourceLocation& location, Status result) {
  if (result) return result;
  return std::unexpected(WrapSource(location, result.error()));
}

static std::shared_ptr<const Command> Find(const CommandMap* commands, std::string_view name) {
  if (commands == nullptr) return nullptr;
  const auto it = commands->find(name);
  return it == commands->end() ? nullptr : it->second;
}

static Status Invoke(const Context& ctx, CommandInvocation& invocation,
                     const InvocationRules& rules) {
  if (invocation.args.empty()) return Ok();
  // With 199 invocations around it, one has depth 200 and still runs; with 200 around it the depth
  // is 201 and it is refused.
  const std::size_t* outer = ctx.Value(kNestingDepth);
  const std::size_t depth = (outer != nullptr ? *outer : 0) + 1;
  if (depth > kMaxScriptNesting) {
    return std::unexpected(WrapSource(invocation.source, ScriptNestingTooDeep()));
  }
  const std::string& name = invocation.args.front();
  // Holding a share of the command keeps it alive until its run ends, even if the table drops it
  // meanwhile.
  std::shared_ptr<const Command> command = invocation.command;
  if (!command) command = Find(rules.commands, name);
  if (!command) {
    return std::unexpected(WrapSource(invocation.source, UnknownCommand(name)));
  }
  if (rules.untrusted_policy) {
    VORN_TRY(WrapSource(invocation.source, CheckCommandAllowed(ctx, name)), "");
  }

  std::unique_ptr<ParsedCommand> parsed;
  {
    // The decoder keeps its own copy of the words: both go before the command runs.
    ArgDecoder decoder(ArgDecoderOptions{
        .set_name = name,
        .prefix = std::string(rules.env_prefix),
        .value_sources = invocation.arg_sources,
        .no_env = !rules.environment_fallback,
    });
    const std::span<const std::string> rest(invocation.args.begin() + 1, invocation.args.end());
    auto result = command->Parse(decoder, rest);
    if (!result) return std::unexpected(WrapSource(invocation.source, result.error()));
    parsed = std::move(*result);
  }
  // This destroys the string that name refers to, so name must not be used from here on.
  invocation.args = {};
  return WrapSource(invocation.source, parsed->Run(ctx.WithValue(kNestingDepth, depth)));
}

Status InvokeCommand(const Context& ctx, CommandInvocation&& invocation,
                     const InvocationRules& rules) {
  return CatchCommandPanic([&] { return Invoke(ctx, invocation, rules); });
}

}  // namespace vorn::terminal
