#pragma once
// VornCLIServices: what the commands that load the application model receive from the tool's
// start: its identity and the one model provider of the run.

#include <memory>

#include "app/core/app_def.h"
#include "scripts/sservices/smodel/provider.h"

namespace vorn::sservices {

struct VornCLIServices {
  core::AppDef AppDef;
  /// Shared by every command that holds these services; never null once registered.
  std::shared_ptr<smodel::Provider> AppModel;
};

}  // namespace vorn::sservices
