/*
 * Runs a job's script so that the containers it starts through docker can be found and removed
 * afterwards. scriptCommand puts a generated docker wrapper first on the child's PATH, which
 * labels foreground runs, and then repeats cleanupContainers until a pass finds nothing or the
 * passes run out. projectScriptCommand adds a result file, from which it learns whether the script
 * confirmed its end. Containers are looked up by the label alone, so callers must pass the same
 * one everywhere for a run.
 */
#include "scripts/cicd/script_containers.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/outside/outside.h"
#include "platform/process/command.h"
#include "platform/process/look_path.h"
#include "platform/process/process_launcher.h"
#include "scripts/cicd/errors.h"
#include "scripts/sservices/projectscript/script.h"

namespace vorn::cicd {
namespace {

using namespace std::chrono_literals;

// Covers one whole pass, the listing and the removal together. Four passes with three pauses of a
// second can thus hold up the end of a script for about 4 * 30 + 3 = 123 seconds.
constexpr std::chrono::seconds kPassLimit{30};
constexpr std::chrono::seconds kPassPause{1};
constexpr int kPasses = 4;
// The most a listing of containers may print; IDs are short, so this is far beyond need.
constexpr std::size_t kListingBytes = 1 << 20;
// The most of a result file that is read; a result is a few dozen bytes.
constexpr std::size_t kResultBytes = 1 << 20;
// Docker's short IDs have 12 digits, so a shorter word in the listing is not taken for one.
constexpr std::size_t kMinContainerID = 12;

// The scanner follows the option table of "docker run": a foreground run gets the label, a
// detached one (the last -d or --detach setting wins) does not, and the scan stops at the
// image. Options with a value skip the next word, so that a value never counts as a flag.
constexpr std::string_view kShimBody = R"(if [ "${1-}" != run ]; then exec "$docker" "$@"; fi
shift
detached=false
skip=false
for arg in "$@"; do
  if [ "$skip" = true ]; then skip=false; continue; fi
  case $arg in
    --detach | --detach=true) detached=true ;;
    --detach=false) detached=false ;;
    --*=*) ;;
    -[dit]*) case $arg in *d*) detached=true ;; esac ;;
    --rm | --init | --privileged | --read-only | --tty | --interactive | --sig-proxy | --oom-kill-disable) ;;
    --*) skip=true ;;
    -e | -v | -w | -u | -p | -h | -l | -a | -c | -m) skip=true ;;
    -*) ;;
    *) break ;;
  esac
done
if [ "$detached" = true ]; then exec "$docker" run "$@"; fi
exec "$docker" run --label "$label" "$@"
)";

// Both values are pasted into shell text, so they are quoted; otherwise a space in docker's path
// would break the assignment. For "run --name d -it img" the scan skips "d" as the value of
// --name, finds no "d" in "-it" and stops at "img", so the label is added.
std::string ShimText(std::string_view docker, std::string_view label) {
  return "#!/bin/sh\ndocker=" + gosem::ShellQuote(docker) + "\nlabel=" + gosem::ShellQuote(label) +
         "\n" + std::string(kShimBody);
}

// The disk's names carry no leading slash, while child processes need the absolute path.
std::string OnDisk(const fs::TempDir& dir) { return "/" + dir.name(); }

// Runs docker with `args` under `ctx`, its standard output captured.
Expected<std::string> Docker(const Context& ctx, const outside::Outside& outside,
                             std::string_view docker, std::vector<std::string> args) {
  // The child gets just the environment that commandEnvironment builds, not the worker's. Its
  // standard error is dropped, so a failure here shows the exit status without docker's own
  // message.
  process::Command child{.program = std::string(docker),
                         .args = std::move(args),
                         .env_base = process::EnvBase::kEmpty,
                         .env = commandEnvironment("", {}),
                         .stdout_to = process::Capture{kListingBytes},
                         .stderr_to = process::Discard{}};
  VORN_ASSIGN_OR_RETURN(const process::Result ran, outside.launcher.Run(ctx, child), "");
  return ran.captured_stdout;
}

// The result is a failure either way: `message` alone when the child succeeded, otherwise the
// child's error first and `message` joined to it.
Status Joined(const Status& child, std::string_view message) {
  if (child) return Fail(std::string(message));
  const Error parts[] = {child.error(), Error(std::string(message))};
  return Fail(Error::Join(parts));
}

}  // namespace

Outcome scriptCommand(const Context& ctx, const outside::Outside& outside, std::string_view dir,
                      std::string_view label, std::string_view program,
                      std::span<const std::string> args, std::string_view secret,
                      std::span<const std::string> env) {
  // The real docker is looked up on the worker's own PATH, which lacks the wrapper. The wrapper
  // calls the path found here, since the bare name would lead back to itself.
  const std::string worker_path = LookupProcessEnv("PATH").value_or("");
  const Expected<std::string> docker = process::LookPath("docker", worker_path);
  if (!docker) return command(ctx, outside, dir, program, args, secret, env);

  const std::string temp_root = fs::SystemTempDir(outside.env.Lookup("TMPDIR"));
  Expected<fs::TempDir> shim_dir =
      fs::TempDir::Create(outside.disk, fs::DiskName(temp_root), "vorn-ci-containers-");
  if (!shim_dir) return Outcome{"", std::unexpected(shim_dir.error())};
  // Without the execute bit the PATH search would pass over the wrapper to the real docker behind
  // it, and containers would start without the label.
  const Status written =
      outside.disk.WriteFile(shim_dir->name() + "/docker", ShimText(*docker, label), 0700);
  if (!written) return Outcome{"", written};

  std::vector<std::string> child_env(env.begin(), env.end());
  child_env.push_back("PATH=" + OnDisk(*shim_dir) + ":" + worker_path);
  Outcome outcome = command(ctx, outside, dir, program, args, secret, child_env);

  // The job's context may have ended; the containers of its run go all the same.
  for (int pass = 1; pass <= kPasses; ++pass) {
    // A pass that removed something still fails, so the next one has to confirm it. When the last
    // pass fails too, the loop just ends: the outcome returned is the script's own.
    if (cleanupContainers(outside, *docker, label)) break;
    if (pass < kPasses) {
      IgnoreError(outside.clock.SleepFor(Context::Background(), kPassPause),
                  "a background context never ends the pause");
    }
  }
  return outcome;
}

// Success means that the listing was empty. After a removal that worked the pass still fails with
// kErrVerifyRemoval, so callers must repeat it to learn that nothing is left.
Status cleanupContainers(const outside::Outside& outside, std::string_view docker,
                         std::string_view label) {
  const auto [ctx, cancel] = Context::Background().WithTimeout(kPassLimit);
  // "-a" includes stopped containers, and "-q" prints bare IDs, which can be split at white space.
  VORN_ASSIGN_OR_RETURN(
      const std::string listed,
      Docker(ctx, outside, docker, {"ps", "-aq", "--filter", "label=" + std::string(label)}), "");
  const std::vector<std::string_view> ids = gosem::Fields(listed);
  if (ids.empty()) return Ok();
  std::vector<std::string> remove = {"rm", "-f"};
  for (const std::string_view id : ids) {
    // The IDs are checked before "rm" is started, so a single implausible one keeps the others
    // from being removed in this pass as well.
    if (id.size() < kMinContainerID) {
      return FailInvalid("invalid container ID {}", gosem::Quoted{id});
    }
    remove.emplace_back(id);
  }
  VORN_TRY(Docker(ctx, outside, docker, std::move(remove)), "");
  return Fail(std::string(kErrVerifyRemoval), ErrorCode::kUnavailable);
}

// The flag in the outcome is false only when a matching result says "stopped"; every other path
// sets it to true.
ProjectScriptOutcome projectScriptCommand(const Context& ctx, const outside::Outside& outside,
                                          std::string_view dir, std::string_view label,
                                          std::string_view program, std::string_view run_id,
                                          std::span<const std::string> args,
                                          std::string_view secret,
                                          std::span<const std::string> env) {
  const std::string temp_root = fs::SystemTempDir(outside.env.Lookup("TMPDIR"));
  Expected<fs::TempDir> result_dir =
      fs::TempDir::Create(outside.disk, fs::DiskName(temp_root), "vorn-ci-script-result-");
  if (!result_dir) return ProjectScriptOutcome{"", true, std::unexpected(result_dir.error())};
  const std::string result_file = OnDisk(*result_dir) + "/result.json";

  std::vector<std::string> full_args(args.begin(), args.end());
  full_args.push_back("--result-file=" + result_file);
  Outcome ran = scriptCommand(ctx, outside, dir, label, program, full_args, secret, env);

  std::optional<projectscript::Result> result;
  // A file that cannot be read, text that does not decode and a result with another run's ID all
  // leave `result` empty and end at the last return.
  if (Expected<std::string> text = fs::ReadFileAt(outside.disk, result_file, kResultBytes)) {
    if (Expected<projectscript::Result> decoded = projectscript::ResultJson().ReadText(*text)) {
      if (decoded->run_id == run_id) result = std::move(*decoded);
    }
  }
  // The program's own status is passed on unchanged, so a failed run can still be a confirmed
  // stop.
  if (result && result->state == "stopped") {
    return ProjectScriptOutcome{std::move(ran.output), false, std::move(ran.status)};
  }
  if (result && result->state == "unknown") {
    return ProjectScriptOutcome{std::move(ran.output), true,
                                Joined(ran.status, kErrCleanupUnconfirmed)};
  }
  // Also reached by a matching result with a state other than the two above. Even a program that
  // exited with success fails here.
  return ProjectScriptOutcome{std::move(ran.output), true, Joined(ran.status, kErrResultInvalid)};
}

}  // namespace vorn::cicd
