#include "scripts/appdef/build_settings.h"

// Written by CMake from its cache into the build tree (build_settings_values.h.in).
#include <vorn_build_settings_values.h>

namespace vorn::appdef {

constexpr std::string_view kProductionAccountOrigin = VORN_PRODUCTION_ACCOUNT_ORIGIN_VALUE;
constexpr std::string_view kAccountServerOrigin = VORN_ACCOUNT_SERVER_VALUE;
constexpr std::string_view kBuildMode = VORN_BUILD_MODE_VALUE;

}  // namespace vorn::appdef
