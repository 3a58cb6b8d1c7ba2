#include "scripts/sservices/aiworker/first_error.h"

namespace vorn::aiworker {

void FirstError::Add(const Status& result) {
  if (result) return;
  {
    const std::scoped_lock lock(mu_);
    if (!first_) first_ = result.error();
  }
  cancel_.Cancel();
}

Status FirstError::Result() const {
  const std::scoped_lock lock(mu_);
  if (first_) return Fail(*first_);
  return Ok();
}

}  // namespace vorn::aiworker
