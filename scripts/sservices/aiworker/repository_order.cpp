/*
 * Makes two passes over the caller's vector and returns references into it, so no repository is
 * copied or moved.
 */
#include "scripts/sservices/aiworker/repository_order.h"

namespace vorn::aiworker {

std::vector<std::reference_wrapper<WorkerRepository>> ModulesThenProject(
    std::vector<WorkerRepository>& repositories) {
  std::vector<std::reference_wrapper<WorkerRepository>> order;
  order.reserve(repositories.size());
  // With z, project, a, the false pass takes z and a, the true pass project.
  for (const bool project_pass : {false, true}) {
    for (WorkerRepository& repository : repositories) {
      if ((repository.Alias == "project") != project_pass || repository.Merged) continue;
      order.emplace_back(repository);
    }
  }
  return order;
}

}  // namespace vorn::aiworker
