#pragma once
// Application stages: the stage record a CI job may carry (applicationStage) turned into files
// and environment entries for the job's scripts (prepareApplicationStage before the test step,
// deployApplicationStage in the deploy step), and, for a stage delivered through orchestrators,
// the prepared release (buildApplicationRelease) with the images a script built (builtImages).
//
// Every file these read or write under ".vorn-stage", "herd/" or a secret file's path goes
// through a view of the disk confined to the checkout, so that a path leading out of it, also
// through a symbolic link, fails; ".vorn-infra" is made by plain path.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/record.h"

namespace vorn::outside {
struct Outside;
}

namespace vorn::cicd {

/// The texts of application stages (kInvalidArgument unless said otherwise). Those with a
/// "%s"/"%q" are formatted where they are used and named there.
inline constexpr std::string_view kErrMalformedManifest = "malformed manifest";
inline constexpr std::string_view kErrStageDirExists =
    ".vorn-stage must not exist in the repository";
inline constexpr std::string_view kErrProfileUnreadable = "herd/deploy.json cannot be read";
inline constexpr std::string_view kErrProfileInvalid = "herd/deploy.json is not valid JSON";
inline constexpr std::string_view kErrMalformedStageInputs = "malformed stage inputs";
inline constexpr std::string_view kErrUploadMissing = "the uploaded secret file is missing";
inline constexpr std::string_view kErrShortStagePassword =
    "the stage password must have at least 12 characters";
inline constexpr std::string_view kErrInfraDirExists =
    ".vorn-infra must not exist in the repository";
inline constexpr std::string_view kErrInvalidImages =
    ".vorn-stage/images.json must map image names to pinned references";

/// The prepared schedule of an application release: schema 1, no jobs (22 bytes).
inline constexpr std::string_view kEmptySchedule = R"({"schema":1,"jobs":[]})";
/// The most image entries ".vorn-stage/images.json" may hold.
inline constexpr std::size_t kMaxBuiltImages = 32;
/// The shortest stage password.
inline constexpr std::size_t kMinStagePasswordBytes = 12;

/// Where one exposed service of a stage is bound on the host.
struct stageBinding {
  std::int64_t host_port = 0;
  /// "local" binds it to the loopback address.
  std::string bind;
};

/// Where the stage's secret file comes from: "upload" (with the stage inputs) or
/// "repository" (in the checkout), and its path in the checkout.
struct stageSecretFile {
  std::string source;
  std::string path;
};

/// The stage record of a job.
struct applicationStage {
  /// "^[a-z][a-z0-9_-]{0,47}$".
  std::string stage;
  std::map<std::string, stageBinding> exposes;
  stageSecretFile secret_file;
  /// "orchestrator": handed to the orchestrators; anything else: the worker deploys itself.
  std::string delivery;
};
const json::Record<applicationStage>& ApplicationStageJson();

/// One declared exposure of "herd/deploy.json", and one entry of the stage manifest.
struct stageExposure {
  std::string name;
  std::int64_t port = 0;     // left out when 0
  std::string protocol;      // left out when empty
  std::int64_t host_port = 0;
  std::string bind;
};
const json::Record<stageExposure>& StageExposureJson();

/// What preparation gives the job runner.
struct PreparedStage {
  applicationStage stage;
  /// "VORN_STAGE=NAME", "VORN_STAGE_MANIFEST=.vorn-stage/manifest.json", then the exposures'
  /// "VORN_EXPOSE_NAME_PORT=" and "VORN_EXPOSE_NAME_BIND=" entries sorted as texts (NAME the
  /// exposure's name upper-cased, "-" as "_").
  std::vector<std::string> env;
};

/// Decodes `raw` (kErrMalformedManifest, also for a stage name off the pattern), resolves the
/// checkout `dir` (its error returned), refuses a ".vorn-stage" there (kErrStageDirExists, a
/// link included, as for any failure to look but absence), reads the declarations of
/// "herd/deploy.json" (absent: none; kErrProfileUnreadable; kErrProfileInvalid; a later one of a
/// name replaces an earlier one), refuses a stage exposure the profile does not declare when it
/// declares any ("exposure %q is not declared in herd/deploy.json"), and writes
/// ".vorn-stage/manifest.json" (0600, directory 0700): {"exposes": the exposures sorted by
/// name, each its declaration with the name, host port and bind address ("127.0.0.1" for
/// "local", else "0.0.0.0") set over it; "stage": `raw` re-indented}, two-space indents and a
/// final LF.
[[nodiscard]] Expected<PreparedStage> prepareApplicationStage(const outside::Outside& outside,
                                                              std::string_view dir,
                                                              std::string_view raw);

/// What the deploy step's preparation gives; `secrets` also when it failed.
struct DeployedStage {
  /// "VORN_STAGE_SECRETS=.vorn-stage/secrets.json", then "VORN_STAGE_SECRET_FILE=PATH" for a
  /// secret file of source "upload" or "repository".
  std::vector<std::string> env;
  /// The stage's secret values, to keep out of logs.
  std::vector<std::string> secrets;
  Status status;
};

/// Nothing without a stage. Otherwise decodes `raw_inputs` when not empty ({"secret_file":
/// base64, "values": {text: text}}; kErrMalformedStageInputs), resolves the checkout, then for
/// source "upload" writes the uploaded file at the stage's path (kErrUploadMissing when there
/// is none; "%s exists in the repository; choose another path for the uploaded file" when the
/// path exists; parents 0700, the file 0600), for "repository" wants a regular file there,
/// no link followed ("%s is missing at the deployed commit"), and writes
/// ".vorn-stage/secrets.json" (0600): the values as compact JSON, keys sorted, no LF.
DeployedStage deployApplicationStage(const outside::Outside& outside, std::string_view dir,
                                     const applicationStage* stage, std::string_view raw_inputs);

/// A prepared release of an orchestrated stage.
struct ApplicationRelease {
  std::string archive;
  std::string schedule;
};

/// With a credential of at least 12 bytes (kErrShortStagePassword), makes ".vorn-infra" (0700,
/// no parents; any failure kErrInfraDirExists), writes its "manifest.json" (`raw` byte for
/// byte) and "schedule.json" (kEmptySchedule), encrypts ".vorn-stage/manifest.json",
/// ".vorn-stage/secrets.json" and the secret file (when the stage names a source) into
/// "bundle.vornenc" with the credential as password under a context that is never cancelled,
/// and packs the snapshot archive of the tracked files under "herd/" or ending in ".vorn" with
/// the three prepared files. Errors of the steps after the second are returned unchanged.
[[nodiscard]] Expected<ApplicationRelease> buildApplicationRelease(
    const Context& ctx, const outside::Outside& outside, std::string_view dir,
    const applicationStage& stage, std::string_view raw, std::string_view credential);

/// The images ".vorn-stage/images.json" of the checkout maps: none when the file is absent or
/// holds null; its read error otherwise; kErrInvalidImages unless it is an object of texts
/// with at most 32 entries.
[[nodiscard]] Expected<std::optional<std::map<std::string, std::string>>> builtImages(
    const outside::Outside& outside, std::string_view dir);

}  // namespace vorn::cicd
