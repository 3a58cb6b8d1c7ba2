#pragma once
// The invocation step that every command line and every script line goes through: look-up,
// untrusted policy, a fresh decoder, Parse, Run, with errors located where the line was
// written. A Terminal runs it over its command table; a StatementTable runs it over the
// statements of a declaration language, without a terminal.

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command.h"
#include "app/terminal/errors.h"
#include "app/terminal/syntax/source_location.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::terminal {

/// One command line ready to run.
struct CommandInvocation {
  std::vector<std::string> args;
  SourceLocation source;
  /// Lower-cased option name to where it was written.
  std::map<std::string, SourceLocation> arg_sources;
  /// The command to run, or null to look it up by the first word.
  std::shared_ptr<const Command> command;
};

/// The most command invocations that may run inside one another: a script line whose command
/// runs a block runs that block's lines one level deeper, and so does a session or script
/// started by a command. Each level takes native stack (a few KiB, several times that in
/// sanitizer builds), so the bound keeps hostile nesting from overflowing the stack; no real
/// script comes near it.
inline constexpr std::size_t kMaxScriptNesting = 200;

/// The error of a failed script line: "location: message"; the cause is the line's error.
struct SourceErrorDetail : ErrorDetail {
  SourceLocation location;
};

/// Prefixes `err` with the location, unless the location is not valid or the chain already
/// holds a location-prefixed error (the innermost script line wins).
Error WrapSource(const SourceLocation& location, const Error& err);
Status WrapSource(const SourceLocation& location, Status result);

/// What the invocation step consults besides the invocation itself.
struct InvocationRules {
  /// Where an invocation without a command looks its first word up; none when null.
  const CommandMap* commands = nullptr;
  /// The environment prefix of the decoder (VORN for the tool's own terminal).
  std::string_view env_prefix;
  /// Options take their defaults from environment variables.
  bool environment_fallback = false;
  /// The untrusted policy of the context judges the command's name. The statements of a
  /// declaration body are not judged: the policy judged the line that holds the body.
  bool untrusted_policy = true;
};

/// The invocation step: look-up (in `rules.commands` when the invocation names no command),
/// untrusted policy (unless `rules` turn it off), a fresh decoder, Parse, Run. Errors carry the
/// invocation's location prefix; a raised failure becomes "command panic: %v". An invocation inside
/// kMaxScriptNesting others fails before its look-up with "script nesting too deep (over N
/// levels)" (kResourceExhausted). The words are released once the command has decoded them,
/// so that a large block held in an option is not kept a second time while it runs.
[[nodiscard]] Status InvokeCommand(const Context& ctx, CommandInvocation&& invocation,
                                   const InvocationRules& rules);

/// Runs `fn`, turning anything it raises into "command panic: %v" (CommandPanic).
/// vorn::Panic carries its %v text; a standard exception gives its what(); anything else has
/// no printable value. std::bad_alloc is let through: running out of memory is no fault of
/// the command, and the start-up reports it as "out of memory".
template <class Fn>
[[nodiscard]] Status CatchCommandPanic(Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Panic& p) {
    return std::unexpected(CommandPanic(p.message()));
  } catch (const std::exception& e) {
    return std::unexpected(CommandPanic(e.what()));
  } catch (...) {
    return std::unexpected(CommandPanic("unknown failure"));
  }
}

}  // namespace vorn::terminal
