#include "scripts/appdef/build_settings.h"

// Written by CMake from its cache into the build tree (build_settings_values.h.in).
#include <vorn_build_settings_values.h>

namespace vorn::appdef {

constexpr std::string_view kProductionAccountOrigin = VORN_PRODUCTION_ACCOUNT_ORIGIN_VALUE;
constexpr std::string_view kAccountServerOrigin = VORN_ACCOUNT_SERVER_VALUE;
constexpr std::string_view kBuildMode = VORN_BUILD_MODE_VALUE;
constexpr std::string_view kRunnerReleaseLocation = VORN_RUNNER_RELEASE_LOCATION_VALUE;
constexpr std::string_view kRunnerReleaseKeyring = VORN_RUNNER_RELEASE_KEYRING_VALUE;
constexpr std::string_view kSandboxHelperImage = VORN_SANDBOX_HELPER_IMAGE_VALUE;

}  // namespace vorn::appdef
