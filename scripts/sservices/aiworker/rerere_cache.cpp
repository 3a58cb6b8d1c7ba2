// The recorded-resolution cache of integrations: Git's rr-cache of a checkout kept per forge
// repository, so that a conflict resolved in one integration is replayed in later ones.
#include <string>

#include "app/terminal/errors.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

Expected<std::string> execution::rerereCache(const WorkerRepository&) const {
  return Fail(terminal::NotInThisBuild("the recorded-resolution cache"));
}

Status execution::restoreRerere(const Context&, const Git&, const WorkerRepository&) {
  return Ok();
}

void execution::saveRerere(const Context&, const Git&, const WorkerRepository&) {}

}  // namespace vorn::aiworker
