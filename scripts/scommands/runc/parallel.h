#pragma once
// run:parallel: runs named script blocks at the same time on the main terminal. The first
// failure cancels the others; a block named as the completion task cancels the others when
// it succeeds, and failures after that are not reported.

#include <map>
#include <string>
#include <vector>

#include "app/terminal/command.h"
#include "app/terminal/command_base.h"
#include "app/terminal/syntax/source_location.h"
#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::runc {

/// The help of run:parallel.
inline constexpr std::string_view kParallelDoc =
    "Command: run:parallel\nDescription: Run named vorn scripts in parallel\n\nUsage:\n"
    "  run:parallel --task:backend=<<EOF\n  serve\n  EOF --task:frontend=<<EOF\n  other\n"
    "  EOF\n\nUse --cancel-on-complete=backend to stop remaining tasks after backend "
    "succeeds.\n";

class ParallelCommand : public terminal::CommandBase<ParallelCommand, terminal::NoOptions>,
                        public terminal::DeferredScriptCommand {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "run:parallel",
                                               .short_desc = "Run vorn scripts in parallel",
                                               .positional = terminal::PositionalArgs::kAll};

  /// Tasks run on `terminal` (the main terminal), which outlives the command and its copies.
  explicit ParallelCommand(terminal::Terminal& terminal) : terminal_(&terminal) {}

  std::string Doc() const override { return std::string(kParallelDoc); }
  /// "task:": every --task:NAME=BODY reaches Parse unexpanded.
  std::vector<std::string> DeferredScriptArgs() const override { return {"task:"}; }

  /// One task per block in definition order, each a RunScriptBlock of its body at the place
  /// it was written, under a child context that the first failure (or the completion task's
  /// success) cancels. The failures, "%s: %w" with the task's name, joined in the order they
  /// were recorded; none once the completion task has succeeded.
  Status Run(const Context& ctx) override;

 protected:
  /// Reads the words as "--name=value": "invalid parallel task argument %q", "parallel task
  /// %q must use --name=body format", "cancel-on-complete can only be specified once",
  /// "cancel-on-complete requires a task name", "parallel tasks must use --task:name=body
  /// format", "parallel task %q body cannot be empty", "parallel task %q defined more than
  /// once", "at least one parallel task is required", "cancel-on-complete task %q is not
  /// defined", in that order of checks.
  Status Validate() override;

 private:
  terminal::Terminal* terminal_;
  std::map<std::string, std::string> tasks_;
  std::vector<std::string> order_;
  std::string cancel_on_complete_;
  std::map<std::string, terminal::SourceLocation> sources_;
};

}  // namespace vorn::runc
