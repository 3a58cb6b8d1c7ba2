#include "platform/process/detached.h"

#include <memory>
#include <thread>
#include <utility>

namespace vorn::process {

Status StartDetached(ProcessLauncher& launcher, Command command) {
  command.stdin_from = NoInput{};
  command.stdout_to = Discard{};
  command.stderr_to = Discard{};
  command.exit_policy = ExitPolicy::kReturnAnyExit;
  command.outlives_parent = true;
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<Child> child,
                        launcher.Start(Context::Background(), command), "");
  child->CloseInput();
  // The waiter owns the child and goes with it; nobody joins it.
  std::thread([child = std::move(child)]() mutable {
    IgnoreError(child->Wait(Context::Background()), "a detached child's end is nobody's concern");
  }).detach();
  return Ok();
}

}  // namespace vorn::process
