#include "scripts/sservices/aiworker/task_branch_delete.h"

#include <string>

#include "app/terminal/errors.h"
#include "scripts/sservices/aiworker/git.h"

namespace vorn::aiworker {

Status deleteTaskBranch(const Context& ctx, const Git& git, std::string_view branch,
                        std::string_view expected) {
  const std::string ref = "refs/heads/" + std::string(branch);
  const CommandResult pushed = git.authRun(
      ctx, {"push", "--force-with-lease=" + ref + ":" + std::string(expected), git.remoteURL(),
            ":" + ref});
  if (!pushed.status) return Fail(std::string(kTaskBranchMoved));
  return Ok();
}

Expected<std::string> refreshTaskBranch(const Context&, const Git&, std::string_view,
                                        std::string_view, std::string_view) {
  return Fail(terminal::NotInThisBuild("the refresh of a task branch"));
}

}  // namespace vorn::aiworker
