#pragma once
// The start-up of the tool: one command line from the process's arguments to its exit.

#include <functional>
#include <span>
#include <string>

namespace vorn::terminal {
class Terminal;
}

namespace vorn::cmd {

struct StartHooks {
  /// Called just before the command table is registered, with the built-in commands in place;
  /// tests measure what the start cost up to there.
  std::function<void(terminal::Terminal&)> before_table;
  /// Called after the command table is registered; tests add commands of their own here.
  std::function<void(terminal::Terminal&)> register_extra;
  /// Called when the start-up is done, just before the command line is looked up and run;
  /// tests measure what the start costs here.
  std::function<void(terminal::Terminal&)> before_command;
};

/// Runs the start-up for `args` (the process's arguments without the program name) and the
/// command they name. Returns 0 on success; a failure ends the process through ExitOnError,
/// and so does an exception that escapes the start-up or the command (a defect): "out of
/// memory", "panic: %v" or "internal error: %v", exit status 1.
int Start(std::span<const std::string> args, const StartHooks& hooks = {});

}  // namespace vorn::cmd
