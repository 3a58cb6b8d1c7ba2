#pragma once
// The order in which a run's checkouts are saved, published and proposed: the modules first,
// then the project, so that the project never names module commits the forge lacks.

#include <functional>
#include <vector>

#include "scripts/sservices/aiworker/client.h"

namespace vorn::aiworker {

/// The repositories of `repositories` that are not merged: the modules in their order, then
/// the project. The entries refer into `repositories`, which must not grow or shrink while
/// they are used.
std::vector<std::reference_wrapper<WorkerRepository>> ModulesThenProject(
    std::vector<WorkerRepository>& repositories);

}  // namespace vorn::aiworker
