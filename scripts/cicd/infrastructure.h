#pragma once
// Infrastructure delivery: the contract written into the checkout
// (writeInfrastructureManifest), the phases a job reports (infrastructurePhase), the failure
// of a recipe with the phase it reached (infrastructureFailure) and the listing of the files a
// snapshot may take (snapshotTrackedFiles). The deploy step is Worker::deployInfrastructure.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::outside {
struct Outside;
}

namespace vorn::cicd {

struct Job;

/// The texts of infrastructure delivery (kInvalidArgument unless said otherwise).
inline constexpr std::string_view kErrInvalidContract = "invalid infrastructure contract";
inline constexpr std::string_view kErrMissingContract = "missing infrastructure contract";
inline constexpr std::string_view kErrInvalidInputs = "invalid infrastructure inputs";
inline constexpr std::string_view kErrInvalidPreparedArchive = "invalid prepared archive";
inline constexpr std::string_view kErrCannotListSources = "cannot list pinned snapshot sources";
inline constexpr std::string_view kErrListingTooLarge = "snapshot source listing exceeds limit";

/// The files of the checkout's ".vorn-infra" directory.
inline constexpr std::string_view kInfraDir = ".vorn-infra";
inline constexpr std::string_view kInfraInputs = ".vorn-infra/inputs.json";

/// The bounds of a prepared bundle, and of the listing of tracked files.
inline constexpr std::size_t kMinBundleBytes = 8;
inline constexpr std::size_t kMaxBundleBytes = 1 << 20;
inline constexpr std::size_t kMaxTrackedListingBytes = 128 << 10;

/// The start of the line through which a recipe reports its phase.
inline constexpr std::string_view kPhaseLinePrefix = "VORN_INFRA_PHASE=";

/// The detail of a recipe that failed: the phase it reached and whether work outside the
/// worker may have started. The error's message is "infrastructure %s failed" (the phase).
class infrastructureFailure final : public ErrorDetail {
 public:
  infrastructureFailure(std::string phase, bool remote_started)
      : Phase(std::move(phase)), RemoteStarted(remote_started) {}
  std::string Phase;
  bool RemoteStarted;
};
/// The error of a recipe failed in `phase`; its cause is the recipe's failure.
Error InfrastructureFailure(std::string phase, bool remote_started, const Error& cause);

/// For a job with a contract: its schema must be 1 and its commit the job's
/// (kErrInvalidContract); then ".vorn-infra" is made in the checkout `dir` (0700, no parents;
/// one already there fails with the disk's error) and "manifest.json" (0600) gets the contract's
/// exact bytes. Nothing happens without a contract.
[[nodiscard]] Status writeInfrastructureManifest(const outside::Outside& outside,
                                                 std::string_view dir, const Job& job);

/// The phase the last line "VORN_INFRA_PHASE=NAME" of `output` (lines split at LF, trimmed)
/// names, NAME one of "prepare", "validate", "package", "dns", "certificates",
/// "nginx_validate", "nginx_reload", "health", "renewal" and "deploy"; `fallback` without one.
std::string infrastructurePhase(std::string_view output, std::string_view fallback);

/// The paths "git ls-files -z" lists in `dir` under `ctx`, with the worker's environment
/// without VORN_ENCRYPT_PASSWORD and VORN_CI_* (standard error dropped): one final NUL
/// removed, split at every NUL, taken as listed. Fails with kErrCannotListSources when git
/// fails and kErrListingTooLarge when it printed more than 128 KiB.
[[nodiscard]] Expected<std::vector<std::string>> snapshotTrackedFiles(
    const Context& ctx, const outside::Outside& outside, std::string_view dir);

/// Of `tracked`, the paths a prepared snapshot takes (below "herd/" or ending in ".vorn"),
/// then the three prepared files of ".vorn-infra".
std::vector<std::string> snapshotSources(const std::vector<std::string>& tracked);

}  // namespace vorn::cicd
