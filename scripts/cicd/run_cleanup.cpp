/*
 * Removes CI run directories together with the Docker containers labelled for them. Worker::sweep
 * walks the worker's root, has a run's containers removed first and then hands the directory to
 * Worker::removeRunDir, which goes from a plain removal to opening up permissions and finally to a
 * container that runs find as root. The label is a digest of the path, so containers are found
 * only if the same resolved path was used to label them. Containers go before files, since a live
 * one could still write into the directory.
 */
#include "scripts/cicd/run_cleanup.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/outside/outside.h"
#include "platform/process/look_path.h"
#include "scripts/cicd/command.h"
#include "scripts/cicd/script_containers.h"
#include "scripts/cicd/worker.h"

namespace vorn::cicd {
namespace {

constexpr std::chrono::minutes kDockerCleanupLimit{10};
constexpr int kContainerPasses = 4;
constexpr std::string_view kMountTarget = "/vorn-ci-run";

// Gives the directory `name` and every directory below it mode 0700, each before it is read,
// so that a directory the worker owns but cannot read or enter can be emptied. Nothing that
// is not a directory itself is touched: a link is never followed, since a job could plant
// one to a directory outside its run. Failures are left for the removal to report.
void OpenUp(fs::FileSystem& disk, const std::string& name) {
  const Expected<fs::FileInfo> info = disk.Lstat(name);
  if (!info || info->type != fs::FileType::kDirectory) return;
  IgnoreError(disk.Chmod(name, 0700), "the removal that follows reports what stays");
  // A directory of root's with mode 0755 fails the Chmod but can still be read, so the walk goes
  // on into it; one that cannot be read ends the walk of its subtree.
  const Expected<std::vector<fs::DirEntry>> entries = disk.ReadDir(name);
  if (!entries) return;
  for (const fs::DirEntry& entry : *entries) {
    if (entry.type == fs::FileType::kDirectory) OpenUp(disk, name + "/" + entry.name);
  }
}

// The path goes unescaped into the comma-separated value of --mount, where a comma would start
// another option. The explicit length 6 keeps the NUL in the set; without it the view would end
// there and leave CR and LF unchecked.
bool MountablePath(std::string_view dir) {
  return dir.starts_with('/') &&
         dir.find_first_of(std::string_view(",:\"\0\r\n", 6)) == std::string_view::npos;
}

}  // namespace

std::string runLabel(std::string_view dir) {
  const crypto::Sha256Digest digest = crypto::Sha256(dir);
  return "vorn.ci.run=" +
         gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

Status cleanupWithDocker(const outside::Outside& outside, std::string_view docker,
                         std::string_view image, std::string_view dir) {
  if (!MountablePath(dir)) {
    return FailInvalid("unsupported run directory path {}", gosem::Quoted{dir});
  }
  const std::string label = runLabel(dir);
  // With --pull=never a missing image is a failure, not a download. The "-mindepth 1" spares the
  // mount point itself, and "-delete" makes find go depth first, so that a directory is empty when
  // its turn comes.
  const std::vector<std::string> args = {
      "run", "--rm", "--pull=never", "--network=none", "--user=0:0", "--cap-drop=ALL",
      "--cap-add=DAC_OVERRIDE", "--cap-add=FOWNER", "--security-opt=no-new-privileges",
      "--read-only", "--label", label, "--mount",
      "type=bind,source=" + std::string(dir) + ",target=" + std::string(kMountTarget),
      "--entrypoint", "find", std::string(image), std::string(kMountTarget), "-mindepth", "1",
      "-delete"};
  const auto [ctx, cancel] = Context::Background().WithTimeout(kDockerCleanupLimit);
  const Outcome ran = command(ctx, outside, "", docker, args, "", {});
  if (ran.status) return Ok();
  // A failed "docker run" does not prove that its container is gone, hence a pass over the label.
  // Its result is dropped because cleanupContainers fails even after a removal that worked.
  IgnoreError(cleanupContainers(outside, docker, label),
              "a container left behind is found by the run's container removal");
  return Fail(Error::WithCause(
      fmt::format("{}: {}", ran.status.error().message(), gosem::TrimSpace(ran.output)),
      ran.status.error()));
}

Status removeRunContainers(const outside::Outside& outside, std::string_view docker,
                           std::string_view label) {
  Status last = Ok();
  // A pass succeeds only when it lists no container, so removing one takes at least two: the first
  // removes and fails, the second finds nothing.
  for (int pass = 0; pass < kContainerPasses; ++pass) {
    last = cleanupContainers(outside, docker, label);
    if (last) break;
  }
  return last;
}

Status Worker::removeRunDir(std::string_view dir) const {
  fs::FileSystem& disk = outside_->disk;
  const std::string name = fs::DiskName(dir);
  if (disk.RemoveAll(name)) return Ok();
  OpenUp(disk, name);
  const Status second = disk.RemoveAll(name);
  if (second) return Ok();
  const Expected<std::string> docker =
      process::LookPath("docker", LookupProcessEnv("PATH").value_or(""));
  // The second error is the one reported: what the worker could open up itself is out of the way
  // by then.
  if (CleanupImage.empty() || !docker) {
    return Fail(Error::WithCause(
        "remove CI run directory: " + second.error().message() +
            " (files created by run containers; set VORN_CI_CLEANUP_IMAGE to remove them "
            "through Docker)",
        second.error()));
  }
  if (const Status cleaned = cleanupWithDocker(*outside_, *docker, CleanupImage, dir); !cleaned) {
    return Fail(Error::WithCause("remove CI run directory: " + second.error().message() +
                                     "; Docker cleanup: " + cleaned.error().message(),
                                 second.error()));
  }
  // The container leaves the directory itself in place, so a plain removal has to follow. It also
  // notices a container that reported success but left files behind.
  VORN_TRY(disk.RemoveAll(name), "remove CI run directory after Docker cleanup");
  return Ok();
}

void Worker::sweep() const {
  fs::FileSystem& disk = outside_->disk;
  const Expected<std::vector<fs::DirEntry>> entries = fs::ReadDirAt(disk, Root);
  if (!entries) {
    logf("CI cleanup: read {}: {}", Root, entries.error().message());
    return;
  }
  const Expected<std::string> docker =
      process::LookPath("docker", LookupProcessEnv("PATH").value_or(""));
  for (const fs::DirEntry& entry : *entries) {
    if (!entry.name.starts_with("run-") || entry.type != fs::FileType::kDirectory) continue;
    // The entry is a directory itself, but Root may lead through a link. An unresolved path would
    // give another digest, and the empty listing for it would pass as success.
    const Expected<std::string> resolved = fs::EvalSymlinks(disk, Root + "/" + entry.name);
    if (!resolved) {
      logf("CI cleanup: {}: {}", entry.name, resolved.error().message());
      continue;
    }
    if (docker) {
      if (const Status removed = removeRunContainers(*outside_, *docker, runLabel(*resolved));
          !removed) {
        logf("CI cleanup: keeping {} while its containers remain: {}", *resolved,
             removed.error().message());
        continue;
      }
    }
    if (const Status removed = removeRunDir(*resolved); !removed) {
      logf("CI cleanup: {}: {}", *resolved, removed.error().message());
    }
  }
}

}  // namespace vorn::cicd
