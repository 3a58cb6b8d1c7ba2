#pragma once
// The narrow views of a terminal that its commands hold: BlockRunner for the commands that
// run nested script blocks, CommandLineRunner for the prompt. A command holds the view it
// needs, not the whole Terminal, so the command types do not depend on the terminal that
// registers them.

#include <map>
#include <span>
#include <string>

#include "app/terminal/syntax/source_location.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::terminal {

/// Runs nested script blocks, the option values of flow:if, flow:try and their kind.
class BlockRunner {
 public:
  virtual ~BlockRunner();
  /// Parses `text` as a script whose first line is `location` and runs its lines in a clone
  /// of the running script's scope (the same script arguments) holding `variables` besides
  /// the inherited values; what the block sets is not seen after it. Returns the first failing
  /// line's error. The text is released once it is parsed, so a caller that runs a block once
  /// moves it in. Safe to call from several threads at once, each with its own context.
  [[nodiscard]] virtual Status RunScriptBlock(
      const Context& ctx, std::string text, const SourceLocation& location,
      const std::map<std::string, std::string>& variables) = 0;
};

/// Runs one command line given as words, as a terminal's RunCommand does.
class CommandLineRunner {
 public:
  virtual ~CommandLineRunner();
  [[nodiscard]] virtual Status RunCommand(const Context& ctx,
                                          std::span<const std::string> words) = 0;
};

}  // namespace vorn::terminal
