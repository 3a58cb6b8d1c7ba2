#include "scripts/sservices/aiworker/task_branch_delete.h"

#include <string>

#include "platform/gosem/strings.h"
#include "scripts/sservices/aiworker/git.h"

namespace vorn::aiworker {
namespace {

// The message of the commit that carries a task branch onto the integrated work.
constexpr std::string_view kContinuationMessage =
    "Continue the board task from the integrated work branch";

}  // namespace

Status deleteTaskBranch(const Context& ctx, const Git& git, std::string_view branch,
                        std::string_view expected) {
  const std::string ref = "refs/heads/" + std::string(branch);
  const CommandResult pushed = git.authRun(
      ctx, {"push", "--force-with-lease=" + ref + ":" + std::string(expected), git.remoteURL(),
            ":" + ref});
  if (!pushed.status) return Fail(std::string(kTaskBranchMoved));
  return Ok();
}

Expected<std::string> refreshTaskBranch(const Context& ctx, const Git& git,
                                        std::string_view branch, std::string_view task_head,
                                        std::string_view integrated) {
  const CommandResult tree = git.run(ctx, {"rev-parse", std::string(integrated) + "^{tree}"});
  if (!tree.status) return Fail(tree.status.error());
  // The task head stays the first parent, so the task's own history reads on unbroken.
  const CommandResult made = git.run(
      ctx, {"-c", std::string(kUserNameOption) + git.AuthorName, "-c",
            std::string(kUserEmailOption) + git.AuthorEmail, "-c", std::string(kNoSigningOption),
            "commit-tree", std::string(gosem::TrimSpace(tree.output)), "-p",
            std::string(task_head), "-p", std::string(integrated), "-m",
            std::string(kContinuationMessage)});
  if (!made.status) return Fail("cannot prepare the task branch update");
  const std::string commit(gosem::TrimSpace(made.output));
  // Without force the forge refuses the push once the branch no longer names task_head.
  const CommandResult pushed = git.authRun(
      ctx, {"push", git.remoteURL(), commit + ":refs/heads/" + std::string(branch)});
  if (!pushed.status) return Fail(std::string(kTaskBranchMoved));
  return commit;
}

}  // namespace vorn::aiworker
