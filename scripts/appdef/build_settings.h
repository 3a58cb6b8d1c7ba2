#pragma once
// The build settings compiled into the program: values of the CMake cache, never read from the
// environment at run time.

#include <string_view>

namespace vorn::appdef {

/// The account-service origin a production build is pinned to (VORN_PRODUCTION_ACCOUNT_ORIGIN).
extern const std::string_view kProductionAccountOrigin;
/// The account-service origin the program reaches (VORN_ACCOUNT_SERVER; the production origin
/// by default).
extern const std::string_view kAccountServerOrigin;
/// "development" or "production" (VORN_BUILD_MODE; "production" by default).
extern const std::string_view kBuildMode;
/// The https base of the runner binary releases of the AI worker's sandbox
/// (VORN_RUNNER_RELEASE_LOCATION; none by default, so only --runner-binary works).
extern const std::string_view kRunnerReleaseLocation;
/// The absolute path of the OpenPGP key ring those releases are signed with
/// (VORN_RUNNER_RELEASE_KEYRING; none by default).
extern const std::string_view kRunnerReleaseKeyring;
/// The digest-pinned Docker command-line helper image of the sandbox
/// (VORN_SANDBOX_HELPER_IMAGE; a placeholder by default).
extern const std::string_view kSandboxHelperImage;

}  // namespace vorn::appdef
