#include "scripts/sservices/aiworker/task_branch_delete.h"

#include <string>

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

}  // namespace vorn::aiworker
