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

}  // namespace vorn::appdef
