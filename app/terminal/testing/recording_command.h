#pragma once
// Commands for tests of the terminal and of code built on it: a command whose options and
// behaviour are given as values, and one that fails.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/command.h"
#include "app/terminal/option_fields.h"

namespace vorn::terminal::testing {

/// A command with a text option --name, a boolean --verbose, an integer --count and a list
/// --item; Run hands the parsed values and the context to `run`.
struct RecordingCommand : Command, DeferredScriptCommand {
  struct Values {
    std::string Name;
    bool Verbose = false;
    int64_t Count = 0;
    std::vector<std::string> Item;
    std::vector<std::string> Args;
  };
  using RunFn = std::function<Status(const Context&, const Values&)>;

  explicit RecordingCommand(RunFn run_fn = nullptr, std::string short_desc = "Record its options")
      : run(std::move(run_fn)), desc(std::move(short_desc)) {}

  static const OptionFields<Values>& Fields();

  std::string Doc() const override;
  Expected<std::unique_ptr<ParsedCommand>> Parse(ArgDecoder& decoder,
                                                 std::span<const std::string> args) const override;
  std::string ShortDesc() const override { return desc; }
  std::vector<std::string> DeferredScriptArgs() const override { return deferred; }

  Values defaults;
  RunFn run;
  std::string desc;
  std::vector<std::string> deferred;
};

/// A RecordingCommand that fails with its --name as the message.
std::shared_ptr<RecordingCommand> FailingCommand();

}  // namespace vorn::terminal::testing
