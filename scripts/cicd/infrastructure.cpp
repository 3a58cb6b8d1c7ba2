/*
 * Takes one job's delivery from its checkout to the CI server and, without an orchestrator, on to
 * a recipe run by this worker. writeInfrastructureManifest comes first, as it makes the directory
 * deployInfrastructure writes its inputs into. The preparation recipe leaves its results there as
 * files, which are read back, checked and posted under the job's ID and lease; the bundle goes out
 * before any deploy recipe runs or any snapshot is handed over. A failed recipe's output is
 * searched for the phase it reached, and that phase goes into the error.
 */
#include "scripts/cicd/infrastructure.h"

#include <array>
#include <utility>

#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "platform/outside/outside.h"
#include "platform/process/command.h"
#include "platform/process/process_launcher.h"
#include "scripts/cicd/ci_api.h"
#include "scripts/cicd/command.h"
#include "scripts/cicd/job.h"
#include "scripts/cicd/script_containers.h"
#include "scripts/cicd/worker.h"
#include "scripts/sservices/orchestrator/snapshot.h"

namespace vorn::cicd {
namespace {

// The count must match the names: one set too high would leave an empty entry, and a bare
// "VORN_INFRA_PHASE=" would then pass as a phase.
constexpr std::array<std::string_view, 10> kPhases = {
    "prepare", "validate",       "package",      "dns",     "certificates",
    "nginx_validate", "nginx_reload", "health", "renewal", "deploy"};

constexpr std::string_view kInfraManifest = ".vorn-infra/manifest.json";

bool KnownPhase(std::string_view name) {
  for (const std::string_view phase : kPhases) {
    if (phase == name) return true;
  }
  return false;
}

std::string Join(std::string_view dir, std::string_view name) {
  return std::string(dir) + "/" + std::string(name);
}

// A recipe's outcome as the job runner sees it: its failure with the phase it reached.
Status RecipeOutcome(const Outcome& ran, std::string_view fallback, bool remote_started) {
  if (ran.status) return Ok();
  // The phase read from the output goes before `fallback`: a recipe that printed
  // "VORN_INFRA_PHASE=dns" under the fallback "deploy" gives "infrastructure dns failed".
  return Fail(InfrastructureFailure(infrastructurePhase(ran.output, fallback), remote_started,
                                    ran.status.error()));
}

}  // namespace

Error InfrastructureFailure(std::string phase, bool remote_started, const Error& cause) {
  std::string message = "infrastructure " + phase + " failed";
  return Error::WithDetail(
      std::move(message), cause.code(),
      std::make_shared<const infrastructureFailure>(std::move(phase), remote_started), &cause);
}

Status writeInfrastructureManifest(const outside::Outside& outside, std::string_view dir,
                                   const Job& job) {
  if (!job.Infrastructure) return Ok();
  // Checked before the disk is touched, so a refused contract leaves no directory behind.
  if (job.Infrastructure->Schema != 1 || job.Infrastructure->Commit != job.Commit) {
    return FailInvalid(std::string(kErrInvalidContract));
  }
  VORN_TRY(outside.disk.MakeDir(fs::DiskName(Join(dir, kInfraDir)), 0700), "");
  return outside.disk.WriteFile(fs::DiskName(Join(dir, kInfraManifest)), job.Manifest, 0600);
}

std::string infrastructurePhase(std::string_view output, std::string_view fallback) {
  std::string phase(fallback);
  for (const std::string_view line : gosem::SplitString(output, "\n")) {
    const std::string_view trimmed = gosem::TrimSpace(line);
    if (!trimmed.starts_with(kPhaseLinePrefix)) continue;
    // Not trimmed again, so "VORN_INFRA_PHASE= dns" yields " dns", which is no known phase and
    // leaves the earlier one standing.
    const std::string_view name = trimmed.substr(kPhaseLinePrefix.size());
    if (KnownPhase(name)) phase = std::string(name);
  }
  return phase;
}

Expected<std::vector<std::string>> snapshotTrackedFiles(const Context& ctx,
                                                        const outside::Outside& outside,
                                                        std::string_view dir) {
  // With -z git ends each path with a NUL and prints it unquoted; without it a name such as
  // z"q.txt would come back quoted and escaped.
  process::Command git{.program = "git",
                       .args = {"ls-files", "-z"},
                       .env_base = process::EnvBase::kEmpty,
                       .env = commandEnvironment("", {}),
                       .dir = std::string(dir),
                       .stdout_to = process::Capture{kMaxTrackedListingBytes},
                       .stderr_to = process::Discard{}};
  const Expected<process::Result> ran = outside.launcher.Run(ctx, git);
  if (!ran) return Fail(Error::WithCause(std::string(kErrCannotListSources), ran.error()));
  // A cut listing could end in the middle of a path and would drop sources unnoticed, so none of
  // it is used.
  if (ran->stdout_truncated) return Fail(std::string(kErrListingTooLarge));
  std::string_view listing = ran->captured_stdout;
  // Without this the split would add an empty path at the end: "a\0b\0" becomes "a\0b" and then a
  // and b. An empty listing still gives one empty path, which snapshotSources drops.
  if (listing.ends_with('\0')) listing.remove_suffix(1);
  std::vector<std::string> paths;
  // The length is given because a view made from the literal alone would stop at the NUL and be
  // empty.
  for (const std::string_view path : gosem::SplitString(listing, std::string_view("\0", 1))) {
    paths.emplace_back(path);
  }
  return paths;
}

std::vector<std::string> snapshotSources(const std::vector<std::string>& tracked) {
  std::vector<std::string> sources;
  for (const std::string& path : tracked) {
    if (path.starts_with("herd/") || path.ends_with(".vorn")) sources.push_back(path);
  }
  sources.emplace_back(orchestrator::kSnapshotManifest);
  sources.emplace_back(orchestrator::kSnapshotBundle);
  sources.emplace_back(orchestrator::kSnapshotSchedule);
  return sources;
}

Status Worker::deployInfrastructure(const Context& ctx, std::string_view dir,
                                    std::string_view label, std::string_view credential,
                                    const Job& job, std::string_view inputs) const {
  if (!job.Infrastructure) return FailInvalid(std::string(kErrMissingContract));
  if (!json::Valid(inputs)) return FailInvalid(std::string(kErrInvalidInputs));
  const InfrastructureJob& contract = *job.Infrastructure;
  fs::FileSystem& disk = outside_->disk;
  VORN_TRY(disk.WriteFile(fs::DiskName(Join(dir, kInfraInputs)), inputs, 0600), "");

  if (!contract.Orchestrator.empty()) {
    const std::vector<std::string> args = {"worker:orchestrator:prepare",
                                           "--path=" + contract.Scripts.Prepare,
                                           "--stage=" + contract.Stage};
    VORN_TRY(RecipeOutcome(
                 scriptCommand(ctx, *outside_, dir, label, Program(), args, credential, {}),
                 "prepare", false),
             "");
  } else {
    VORN_TRY(RecipeOutcome(script(ctx, dir, label, contract.Scripts.Prepare, credential, {}),
                           "prepare", false),
             "");
  }

  // The limit is one byte over the bound, so a bundle of 1048577 bytes is still read and then
  // refused below as an invalid archive.
  VORN_ASSIGN_OR_RETURN(
      const std::string bundle,
      fs::ReadFileAt(disk, Join(dir, orchestrator::kSnapshotBundle), kMaxBundleBytes + 1), "");
  if (bundle.size() < kMinBundleBytes || bundle.size() > kMaxBundleBytes ||
      !bundle.starts_with("VORNENC1")) {
    return FailInvalid(std::string(kErrInvalidPreparedArchive));
  }
  // Sent ahead of the package-only return, so the server gets the bundle in that case too.
  VORN_TRY(api(ctx, "bundle", BundleBody(job.ID, job.Lease, bundle), nullptr), "");
  if (contract.PackageOnly) return Ok();

  if (!contract.Orchestrator.empty()) {
    VORN_ASSIGN_OR_RETURN(const std::vector<std::string> tracked,
                          snapshotTrackedFiles(ctx, *outside_, dir), "");
    std::vector<std::string> sources = snapshotSources(tracked);
    VORN_ASSIGN_OR_RETURN(const std::string archive,
                          orchestrator::ArchiveSnapshot(disk, dir, sources), "");
    VORN_ASSIGN_OR_RETURN(const std::string schedule,
                          fs::ReadFileAt(disk, Join(dir, orchestrator::kSnapshotSchedule),
                                         kMaxReplyBytes),
                          "");
    VORN_ASSIGN_OR_RETURN(
        const json::Value body,
        PreparedBody(job.ID, job.Lease, std::nullopt, archive, schedule, nullptr), "");
    return api(ctx, "prepared", body, nullptr);
  }

  // Any operation but "rollback", the empty one included, runs the deploy recipe.
  const std::string& recipe =
      contract.Operation == "rollback" ? contract.Scripts.Rollback : contract.Scripts.Deploy;
  // Passed as true whatever phase the recipe reports, as work outside the worker may have begun by
  // then.
  return RecipeOutcome(script(ctx, dir, label, recipe, credential, {}), "deploy", true);
}

}  // namespace vorn::cicd
