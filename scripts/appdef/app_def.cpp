#include "scripts/appdef/app_def.h"

namespace vorn::appdef {

// TODO: the development-build fallback to the source tree's "version" file arrives with the
// application definition (issue 6 and later).
std::string Version() { return "0.0.15"; }

core::AppDef ToolAppDef() {
  return core::AppDef{.Name = "vorn", .Version = Version(), .Terminal = {.EnvPrefix = "VORN"}};
}

}  // namespace vorn::appdef
