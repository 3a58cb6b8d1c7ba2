/*
 * Binds a terminal command to one run's Runtime, so that a script calling it blocks on that run's
 * file writer and gets the writer's errors back as the command's own status.
 */
#include "scripts/scommands/genc/commands/wait.h"

#include <memory>
#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "scripts/scommands/genc/commands/runtime.h"

namespace vorn::commands {

namespace {

class WaitCommand : public terminal::CommandBase<WaitCommand, terminal::NoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "gen:wait",
                                               .short_desc = "Wait for queued file generation"};

  explicit WaitCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context&) override {
    // The writer keeps what failed, so every later wait of the run reports it again.
    const std::vector<Error> errors = runtime_->gen().Wait();
    // Two failed renders come back as one joined error; with nothing failed the list is empty and
    // the command succeeds.
    if (!errors.empty()) return Fail(Error::Join(errors));
    return Ok();
  }

 private:
  // Borrowed, not owned: the Runtime must outlive any use of the command registered with its
  // address.
  Runtime* runtime_;
};

}  // namespace

void AddWaitCommand(Runtime& runtime, terminal::Terminal& terminal) {
  terminal.SetCommand(std::string(WaitCommand::kInfo.name),
                      std::make_shared<const WaitCommand>(&runtime));
}

}  // namespace vorn::commands
