/*
 * Runs a shell body in a disposable docker container by way of the docker client, and holds the
 * image and platform checks that go with it. Validate checks and normalizes the options, then Run
 * turns them into one argument list, starts the client and waits for it. The container's name is
 * chosen before the start, since it is the handle by which the container is stopped and removed
 * once the client is gone. Whether the context is untrusted changes the image check, the host
 * alias, the network and the published ports. The name prefix and the counter are shared by the
 * whole process.
 */
#include "scripts/scommands/runc/docker.h"

// What a run does, in order: in trusted mode an image an untrusted script built is refused;
// a positive --timeout bounds the run; the mount, the volumes and the script volumes are
// resolved within the working directory; the docker arguments are built (nothing passes
// through a host shell); the client runs with the tool's standard streams (or the input and
// output files); when the run's context ends the container is stopped with the grace period
// and removed by force.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "app/terminal/script_scope.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "platform/base/no_destructor.h"
#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confine.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/process/process_launcher.h"
#include "scripts/scommands/runc/os_command.h"
#include "scripts/scommands/runc/paths.h"
#include "scripts/scommon/sandboxnet/network.h"

namespace vorn::runc {

namespace {

using std::chrono::nanoseconds;

constexpr std::string_view kDefaultContainerPath = "/workspace";
// Bounds the forced removal, and is added to the grace period for the docker stop before it.
constexpr auto kRemovalBound = std::chrono::seconds(5);

// "vorn-run-<pid>-<8 hex digits>-", made once per process from the outside world of the
// first run.
const std::string& ContainerPrefix(const outside::Outside& world) {
  // A function-local static is initialized once even when threads race for it, so later calls
  // ignore their world argument.
  static const NoDestructor<std::string> prefix([&world] {
    std::array<unsigned char, 4> bytes{};
    world.random.Fill(bytes);
    return fmt::format(
        "vorn-run-{}-{}-", world.pid(),
        gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), 4)));
  }());
  return *prefix;
}

std::string NextContainerName(const outside::Outside& world) {
  static std::atomic<std::uint64_t> counter{0};
  // The random prefix separates processes and the atomic counter separates runs within one,
  // including concurrent ones. The first name ends in -1, for example vorn-run-4242-0a1b2c3d-1.
  return ContainerPrefix(world) + std::to_string(counter.fetch_add(1) + 1);
}

// Yields a clean absolute path. "data/../cache" becomes "cache" and then "/cache"; the second
// Clean also removes leading "..", so "../x" becomes "/x".
std::string ContainerPath(std::string_view path) {
  std::string cleaned = gosem::Clean(path);
  if (!cleaned.starts_with('/')) cleaned = gosem::Clean("/" + cleaned);
  return cleaned;
}

// One bind mount after resolution: host is the path the resolver returned, container an absolute
// path from ContainerPath. The callers join the two with a colon for -v.
struct Mount {
  std::string host;
  std::string container;
};

// Accepts "host" or "host:container". An empty spec mounts the working directory at /workspace,
// "src" mounts src there, and "src:/app" mounts it at /app. The host side must already be a
// directory.
Expected<Mount> ResolveMount(const Context& ctx, fs::FileSystem& disk, std::string_view spec) {
  std::string host(spec), container(kDefaultContainerPath);
  // A colon in first place does not split: the whole text is then taken as the host path. "src:"
  // does split, and is refused for its empty container side.
  if (const std::size_t colon = spec.find(':'); colon != std::string_view::npos && colon > 0) {
    host = std::string(spec.substr(0, colon));
    container = std::string(spec.substr(colon + 1));
    if (container.empty()) return FailInvalid("mount container path cannot be empty");
  }
  // Keeps the path as the user wrote it for the error messages, before "." stands in for an empty
  // one.
  const std::string written = host;
  if (host.empty()) host = ".";
  VORN_ASSIGN_OR_RETURN(std::string resolved, ResolveCWDPathFrom(ctx, host), "");
  const Expected<fs::FileInfo> info = fs::StatAt(disk, resolved);
  if (!info) {
    return Fail(
        Error::Wrap(fmt::format("mount path {} is invalid", gosem::Quoted(written)), info.error()));
  }
  if (info->type != fs::FileType::kDirectory) {
    return FailInvalid(fmt::format("mount path {} must be a directory", gosem::Quoted(written)));
  }
  return Mount{std::move(resolved), ContainerPath(container)};
}

// Differs from ResolveMount in two ways: both sides are required, and a missing host directory is
// created. Directories made for earlier entries stay when a later entry is refused.
Expected<std::vector<Mount>> ResolveVolumes(const Context& ctx, fs::FileSystem& disk,
                                            const std::vector<std::string>& entries) {
  std::vector<Mount> out;
  for (const std::string& raw : entries) {
    const std::string_view entry = gosem::TrimSpace(raw);
    // Blank entries, such as the one a trailing comma leaves, are skipped and not reported.
    if (entry.empty()) continue;
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      return FailInvalid(
          fmt::format("volume {} must use host:container format", gosem::Quoted(entry)));
    }
    const std::string_view host = entry.substr(0, colon), container = entry.substr(colon + 1);
    if (host.empty()) return FailInvalid("volume host path cannot be empty");
    if (container.empty()) return FailInvalid("volume container path cannot be empty");
    VORN_ASSIGN_OR_RETURN(std::string resolved, ResolveCWDPathFrom(ctx, host), "");
    // Made here, ahead of the client, so the directory exists by the time docker is asked to mount
    // it.
    VORN_TRY(disk.MakeDirs(fs::DiskName(resolved), 0755),
             fmt::format("create volume host path {}", gosem::Quoted(host)));
    out.push_back({std::move(resolved), ContainerPath(container)});
  }
  return out;
}

// Like ResolveVolumes, but the host side goes through ResolveScriptPath and must exist already;
// nothing is created.
Expected<std::vector<Mount>> ResolveScriptVolumes(const Context& ctx, fs::FileSystem& disk,
                                                  const std::vector<std::string>& entries) {
  std::vector<Mount> out;
  for (const std::string& raw : entries) {
    const std::string_view entry = gosem::TrimSpace(raw);
    if (entry.empty()) continue;
    const std::size_t colon = entry.find(':');
    // One test covers a missing colon, an empty host and an empty container: "a:" has its colon at
    // 1 and size 2, so colon + 1 equals the size.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == entry.size()) {
      return FailInvalid(
          fmt::format("script volume {} must use host:container format", gosem::Quoted(entry)));
    }
    const std::string_view host = entry.substr(0, colon), container = entry.substr(colon + 1);
    VORN_ASSIGN_OR_RETURN(std::string resolved, ResolveScriptPath(ctx, host), "");
    const Expected<fs::FileInfo> info = fs::StatAt(disk, resolved);
    if (!info) {
      return Fail(Error::Wrap(fmt::format("script volume {}", gosem::Quoted(host)), info.error()));
    }
    if (info->type != fs::FileType::kDirectory) {
      return FailInvalid(fmt::format("script volume {} must be a directory", gosem::Quoted(host)));
    }
    out.push_back({std::move(resolved), ContainerPath(container)});
  }
  return out;
}

Expected<std::string> PublishedPort(std::string_view entry, bool untrusted) {
  static const NoDestructor<RE2> kPattern(
      R"(^(?:(127\.0\.0\.1|0\.0\.0\.0):)?([0-9]{1,5}):([0-9]{1,5})(/tcp|/udp)?$)");
  std::string address, host, container, protocol;
  // Optional groups that do not take part in the match leave their strings empty, which the code
  // below relies on for the address and the protocol.
  if (!RE2::FullMatch(entry, *kPattern, &address, &host, &container, &protocol)) {
    return FailInvalid(fmt::format("--ports entry {} must be [127.0.0.1:]host:container[/tcp|/udp]",
                                   gosem::Quoted(entry)));
  }
  for (const std::string& port : {host, container}) {
    // The pattern allows at most five digits, so stoi can neither throw nor overflow. The range
    // check then refuses 0 and values such as 70000.
    const int value = std::stoi(port);
    if (value < 1 || value > 65535) {
      return FailInvalid(fmt::format("--ports entry {} has an invalid port", gosem::Quoted(entry)));
    }
  }
  std::string prefix = untrusted ? "127.0.0.1:" : (address.empty() ? "" : address + ":");
  return prefix + host + ":" + container + protocol;
}

bool ValidAliasName(std::string_view alias) {
  return sandboxnet::ValidAlias(alias);
}

// An empty result means no sandbox network. Run then publishes ports and adds no --network, which
// is also what happens when the variable is unset or holds an invalid name.
std::string SandboxNetwork(bool untrusted) {
  if (!untrusted) return "";
  const std::optional<std::string> network = LookupProcessEnv("VORN_SANDBOX_NETWORK");
  if (!network || !sandboxnet::ValidNetwork(*network)) return "";
  return *network;
}

// The docker client as the running script finds it on its PATH.
process::Command DockerClient(const Context& ctx, std::vector<std::string> args) {
  process::Command command{.program = "docker", .args = std::move(args)};
  // The command carries the PATH seen through ctx; without one, no entry is added.
  if (std::optional<std::string> path = terminal::LookupEnv(ctx, "PATH")) {
    command.env.push_back({"PATH", std::move(*path)});
  }
  return command;
}

// Docker's image label of untrusted builds; nullopt when the image can not be inspected.
std::optional<std::string> ImageLabel(const Context& ctx, process::ProcessLauncher& launcher,
                                      std::string_view image) {
  process::Command command =
      DockerClient(ctx, {"image", "inspect", "--format",
                         "{{index .Config.Labels \"vorn.untrusted\"}}", "--", std::string(image)});
  // A label is short, so a small capture limit is enough. The client's complaint about an unknown
  // image is discarded because the caller learns of it as nullopt.
  command.stdout_to = process::Capture{.limit_bytes = 64 * 1024};
  command.stderr_to = process::Discard{};
  const Expected<process::Result> result = launcher.Run(ctx, command);
  if (!result) return std::nullopt;
  // An image without the label yields an empty string, which is distinct from nullopt: the image
  // exists but is not marked.
  return std::string(gosem::TrimSpace(result->captured_stdout));
}

Status RefuseUntrustedImage(const Context& ctx, process::ProcessLauncher& launcher,
                            std::string_view image) {
  const std::optional<std::string> label = ImageLabel(ctx, launcher, image);
  // Only the exact label "1" refuses. An image that can not be inspected, for instance because it
  // has not been pulled yet, passes on to docker run.
  if (label && *label == "1") {
    return FailInvalid(fmt::format(
        "image {} was built by an untrusted script; remove it (docker image rm {}) or rebuild "
        "it outside untrusted mode",
        gosem::Quoted(image), image));
  }
  return Ok();
}

// Repeats docker rm -f until the container is gone, the removal fails for another reason, or the
// bound runs out. A container that no longer exists counts as success, as --rm may have removed it
// first.
Status ForceRemoveContainer(const Context& run_ctx, const outside::Outside& world,
                            std::string_view name) {
  if (name.empty()) return Ok();
  process::ProcessLauncher& launcher = world.launcher;
  // The run's context may have ended already: the removal has a bound of its own.
  auto [ctx, cancel] = run_ctx.WithoutCancel().WithTimeout(world.clock, kRemovalBound);
  for (;;) {
    // Built from run_ctx for its PATH, while the launch below uses the new ctx for its deadline.
    process::Command command = DockerClient(run_ctx, {"rm", "-f", std::string(name)});
    // A nonzero exit must come back as a result, because the output decides what it means.
    command.exit_policy = process::ExitPolicy::kReturnAnyExit;
    command.stdout_to = process::Capture{.limit_bytes = 64 * 1024};
    command.stderr_to = process::Capture{.limit_bytes = 64 * 1024};
    const Expected<process::Result> result = launcher.Run(ctx, command);
    if (!result) return Fail(result.error());
    if (result->exit_code == 0) return Ok();
    const std::string output = result->captured_stdout + result->captured_stderr;
    if (output.find("No such container") != std::string::npos) return Ok();
    // Docker is already removing this container, perhaps because of --rm. Wait 50 ms and ask
    // again; ctx ends the loop, as both the launch and the sleep take it.
    if (output.find("removal of container") != std::string::npos &&
        output.find("already in progress") != std::string::npos) {
      VORN_TRY(world.clock.SleepFor(ctx, std::chrono::milliseconds(50)), "");
      continue;
    }
    return FailInvalid(fmt::format("remove docker container {}: {}", gosem::Quoted(name),
                                   gosem::TrimSpace(output)));
  }
}

// Stops the container with the grace period, then removes it by force.
Status StopContainer(const Context& run_ctx, const outside::Outside& world,
                     std::string_view name, nanoseconds grace) {
  process::ProcessLauncher& launcher = world.launcher;
  // Detached from the run's cancellation, which has usually happened by now. The stop needs the
  // full grace period plus some time for the client itself, so a grace of 10 s gives a bound of 15
  // s.
  auto [ctx, cancel] = run_ctx.WithoutCancel().WithTimeout(world.clock, grace + kRemovalBound);
  // docker stop takes whole seconds. Rounding up keeps a short grace from becoming zero: 1.5 s is
  // passed as 2, and 200 ms as 1.
  const auto seconds = static_cast<std::int64_t>(
      std::ceil(std::chrono::duration<double>(grace).count()));
  process::Command command =
      DockerClient(run_ctx, {"stop", "--time", std::to_string(seconds), std::string(name)});
  command.stdout_to = process::Discard{};
  command.stderr_to = process::Discard{};
  if (const Expected<process::Result> ignored = launcher.Run(ctx, command); !ignored) {
    // The removal below decides whether the container is gone.
  }
  // Runs whether or not the stop succeeded, and with a fresh bound, so a stop that used up its
  // time does not shorten the removal.
  const Status removed = ForceRemoveContainer(run_ctx, world, name);
  if (!removed) return Fail(NewDockerCleanupError(removed.error()));
  return Ok();
}

// The pending --stdout-file output: a private temporary file beside the target, made before
// the client starts, into which its standard output goes as it comes, so that the output is
// never held in memory. Commit renames it over the target; on every other way out it is
// removed and the target stays as it was.
class PendingOutput {
 public:
  // `target` is the output's name relative to the working directory, which every operation
  // goes through (its handle keeps them inside, symbolic links included).
  [[nodiscard]] static Expected<std::unique_ptr<PendingOutput>> Create(
      const Context& ctx, const outside::Outside& world, std::string_view target) {
    VORN_ASSIGN_OR_RETURN(terminal::WorkingDir working, terminal::OpenWorkingDir(ctx, target),
                          "");
    // "." is the working directory itself, which a file can not replace.
    if (working.rel == ".") return FailInvalid("invalid --stdout-file");
    std::array<unsigned char, 12> bytes{};
    world.random.Fill(bytes);
    const std::string dir = gosem::Dir(working.rel);
    // Placed in the target's own directory so that the rename in Commit does not cross
    // directories. Twelve random bytes give 24 hex digits, and the exclusive create below fails on
    // a name already taken.
    const std::string temporary = gosem::Join(
        {dir, ".vorn-output-" + gosem::HexEncode(std::string_view(
                                    reinterpret_cast<const char*>(bytes.data()), bytes.size()))});
    VORN_TRY(working.dir->MakeDirs(dir, 0700), "");
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::WritableFile> file,
                          working.dir->CreateFile(temporary, 0600, /*exclusive=*/true), "");
    // The constructor is private, so make_unique can not reach it. From here the object owns the
    // temporary file, and a failing Chmod below removes it through the destructor.
    std::unique_ptr<PendingOutput> output(new PendingOutput(
        std::move(working.dir), std::move(file), temporary, std::move(working.rel)));
    // Exactly 0600, whatever the umask, as the target has always had.
    VORN_TRY(output->root_->Chmod(temporary, 0600), "");
    return output;
  }

  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  // Also runs after a Commit, when the file is closed and the rename has taken the temporary name
  // away; what the two calls return is dropped in either case.
  ~PendingOutput() {
    IgnoreError(file_->Close(), "the temporary output is removed anyway");
    IgnoreError(root_->Remove(temporary_), "nothing is left to tell once the run has ended");
  }

  // The client's standard output: each chunk written to the temporary file as it arrives.
  process::ToWriter Sink() {
    // The lambda holds a plain pointer to the file, so this object must outlive the run that uses
    // the sink. A write error is returned to the launcher.
    return process::ToWriter{
        .write = [file = file_.get()](std::string_view chunk) { return file->Write(chunk); }};
  }

  // Flushes the output to stable storage and puts it at the target in one step.
  [[nodiscard]] Status Commit() {
    // The order matters: the data is synced and the file closed before the rename makes it
    // visible, so the target does not get a name for content still being written. A failure at any
    // step returns early and leaves the temporary file to the destructor.
    VORN_TRY(file_->Sync(), "");
    VORN_TRY(file_->Close(), "");
    return root_->Rename(temporary_, target_);
  }

 private:
  PendingOutput(std::unique_ptr<fs::FileSystem> root, std::unique_ptr<fs::WritableFile> file,
                std::string temporary, std::string target)
      : root_(std::move(root)),
        file_(std::move(file)),
        temporary_(std::move(temporary)),
        target_(std::move(target)) {}

  // Declared before file_, so it is destroyed after it.
  std::unique_ptr<fs::FileSystem> root_;
  std::unique_ptr<fs::WritableFile> file_;
  std::string temporary_;
  std::string target_;
};

}  // namespace

// The counterpart of RefuseUntrustedImage, for builds by untrusted scripts. A tag that can not be
// inspected passes, and so does an image labelled "1". An existing image with any other label, or
// none, is refused.
Status RefuseTrustedTag(const Context& ctx, process::ProcessLauncher& launcher,
                        std::string_view image) {
  const std::optional<std::string> label = ImageLabel(ctx, launcher, image);
  if (label && *label != "1") {
    return FailInvalid(fmt::format(
        "untrusted docker:build cannot replace existing image {}; use a new tag",
        gosem::Quoted(image)));
  }
  return Ok();
}

DockerCleanupError::~DockerCleanupError() = default;

// Keeps the cause's code and links the cause itself. The DockerCleanupError detail lets a caller
// tell a container that may be left behind from an ordinary failure.
Error NewDockerCleanupError(const Error& cause) {
  return Error::WithDetail("docker cleanup: " + cause.message(), cause.code(),
                           std::make_shared<const DockerCleanupError>(cause), &cause);
}

// The one key shared by WithDockerStopTimeout, which writes the value, and DockerCommand::Run,
// which reads it.
const ContextKey<nanoseconds>& DockerStopTimeoutKey() {
  static const ContextKey<nanoseconds> key{"docker stop timeout"};
  return key;
}

// Sets an upper limit for the grace period of runs under the returned context; a shorter
// --stop-timeout still wins.
Context WithDockerStopTimeout(const Context& ctx, nanoseconds timeout) {
  return ctx.WithValue(DockerStopTimeoutKey(), timeout);
}

terminal::OptionFields<DockerOptions> DockerCommand::DescribeOptions() {
  using O = DockerOptions;
  // Each entry ties an option name to the DockerOptions field it fills. Doc builds its text from
  // the same record, so a new option needs its entry here.
  return terminal::OptionFields<O>()
      .Option("EnvPass", &O::EnvPass, "env-pass",
              "repeatable name from the Vorn environment, without values in process arguments",
              terminal::ListMode::kRepeatable)
      .Option("StdinFile", &O::StdinFile, "stdin-file", "private project-relative input file")
      .Option("StdoutFile", &O::StdoutFile, "stdout-file",
              "atomically replace a private project-relative output file after success")
      .Option("Timeout", &O::Timeout, "timeout", "maximum container execution time (zero disables)")
      .Option("StopTimeout", &O::StopTimeout, "stop-timeout", "grace period before forced removal")
      .Option("Platform", &O::Platform, "platform",
              "container platform, e.g. linux/amd64 or linux/arm64")
      .Option("Image", &O::Image, "image", "docker image used to run the script")
      .Option("CWD", &O::CWD, "cwd", "working directory inside the mounted filesystem")
      .Option("Mount", &O::Mount, "mount", "host path to mount, optionally in host:container format")
      .Option("Volumes", &O::Volumes, "volumes",
              "comma-separated extra directory mounts like "
              ".cache/go-mod:/go/pkg/mod,.cache/go-build:/root/.cache/go-build")
      .Option("ScriptVolumes", &O::ScriptVolumes, "script-volumes",
              "comma-separated directory mounts resolved like run:script paths, relative to the "
              "current module when invoked from a module script")
      .Option("Ports", &O::Ports, "ports",
              "comma-separated docker port mappings like 4200:4200,8080:8080 (not published in "
              "the AI worker sandbox, where nothing could reach them)")
      .Option("Aliases", &O::Aliases, "alias",
              "comma-separated names like api.vorn.internal by which the other containers of an "
              "AI worker sandbox reach this one (ignored elsewhere, where containers meet on "
              "host.docker.internal)")
      .Option("Env", &O::Env, "env",
              "comma-separated container environment variables like NODE_ENV=development")
      .Option("User", &O::User, "user", "container user; use host to match the current host user")
      .Option("Entrypoint", &O::Entrypoint, "entrypoint",
              "shell executable to use instead of the image default entrypoint")
      .Option("TTY", &O::TTY, "tty", "allocate a pseudo-terminal for interactive prompts")
      .Option("Interactive", &O::Interactive, "interactive", "attach terminal input to the container")
      .Option("Body", &O::Body, "body", "shell script body executed inside the container");
}

std::string DockerCommand::Doc() const {
  return terminal::GenerateDoc(Fields().record(), kInfo.name, kInfo.short_desc) +
         "\nArguments after -- become literal container-shell positional parameters ($1, $2, "
         "...).\nUse quoted \"$@\" in --body; values are not inserted into shell source. No host "
         "shell is invoked.\n";
}

// Checks the options that need no file system and rewrites Aliases. Mounts, volumes, ports and
// environment entries are checked in Run, where the context is known.
Status DockerCommand::Validate() {
  DockerOptions& o = options();
  if (o.Timeout < nanoseconds(0) || o.StopTimeout < nanoseconds(0)) {
    return FailInvalid("timeouts must be nonnegative");
  }
  if (o.Image.empty()) return FailInvalid("--image is required");
  VORN_TRY(ValidateImageReference("--image", o.Image), "");
  VORN_TRY(ValidatePlatform(o.Platform), "");
  // A body of nothing but white space counts as missing; Run passes the body on untrimmed.
  if (gosem::TrimSpace(o.Body).empty()) return FailInvalid("--body is required");
  std::vector<std::string> aliases;
  for (const std::string& raw : o.Aliases) {
    const std::string_view alias = gosem::TrimSpace(raw);
    if (alias.empty()) continue;
    if (!ValidAliasName(alias)) {
      return FailInvalid(fmt::format("--alias {} must be a lowercase name ending in {}",
                                     gosem::Quoted(alias), sandboxnet::kAliasSuffix));
    }
    aliases.emplace_back(alias);
  }
  // Counted after the blank entries are dropped, so they do not use up the limit.
  if (aliases.size() > kMaxAliases) {
    return FailInvalid(fmt::format("--alias takes at most {} names", kMaxAliases));
  }
  // Run copies the aliases into the arguments as they are, so it depends on this trimmed and
  // checked list.
  o.Aliases = std::move(aliases);
  return Ok();
}

// Refusals return before the client starts. Once it has run there are three outcomes: success,
// which commits the output file; an ended context, which stops the container; and any other
// failure, which is reported with the command line.
Status DockerCommand::Run(const Context& parent) {
  const DockerOptions& o = options();
  const bool untrusted = terminal::IsUntrusted(parent);
  // Uses parent, so the time docker takes to inspect the image does not count against --timeout.
  if (!untrusted) VORN_TRY(RefuseUntrustedImage(parent, world_->launcher, o.Image), "");
  Context ctx = parent;
  // Declared outside the block so that the canceller lives until Run returns, and not just until
  // the end of the if.
  std::optional<Canceller> cancel_timeout;
  if (o.Timeout > nanoseconds(0)) {
    auto [timed, cancel] = parent.WithTimeout(world_->clock, o.Timeout);
    ctx = timed;
    cancel_timeout.emplace(std::move(cancel));
  }
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* disk, terminal::FileSystemOf(ctx), "");
  VORN_ASSIGN_OR_RETURN(const Mount mount, ResolveMount(ctx, *disk, o.Mount), "");
  // An absolute --cwd replaces the mount point and a relative one is joined to it. With the mount
  // at /workspace, "web" gives /workspace/web, "/srv/../app" gives /app, and an empty value leaves
  // /workspace.
  std::string workdir = mount.container;
  if (o.CWD.starts_with('/')) {
    workdir = gosem::Clean(o.CWD);
  } else if (!o.CWD.empty()) {
    workdir = gosem::Clean(mount.container + "/" + o.CWD);
  }
  const std::string name = NextContainerName(*world_);

  // The fixed --name is what StopContainer needs later. --rm lets docker remove the container on a
  // normal end, so no cleanup call follows a success.
  std::vector<std::string> args = {"run", "--rm", "--name", name, "-v",
                                   mount.host + ":" + mount.container, "-w", workdir};
  if (!o.Platform.empty()) args.insert(args.end(), {"--platform", o.Platform});
  args.push_back("--add-host");
  // In trusted mode the alias leads to the docker host. In untrusted mode it names the container's
  // own loopback, so it does not reach the host.
  args.push_back(std::string(kHostGatewayAlias) + (untrusted ? ":127.0.0.1" : ":host-gateway"));
  const std::string network = SandboxNetwork(untrusted);
  // The network is joined only when there are aliases to give. The published ports below depend on
  // the network alone, with or without aliases.
  if (!network.empty() && !o.Aliases.empty()) {
    args.insert(args.end(), {"--network", network});
    for (const std::string& alias : o.Aliases) args.insert(args.end(), {"--network-alias", alias});
  }
  if (o.Interactive) args.push_back("-i");
  if (o.TTY) args.push_back("-t");
  if (!o.User.empty()) {
    args.push_back("--user");
    // The numeric ids of this process, so that files written to the mounts belong to the user who
    // runs the tool.
    args.push_back(o.User == "host" ? fmt::format("{}:{}", ::getuid(), ::getgid()) : o.User);
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<Mount> volumes, ResolveVolumes(ctx, *disk, o.Volumes), "");
  for (const Mount& m : volumes) args.insert(args.end(), {"-v", m.host + ":" + m.container});
  VORN_ASSIGN_OR_RETURN(const std::vector<Mount> script_volumes,
                        ResolveScriptVolumes(ctx, *disk, o.ScriptVolumes), "");
  for (const Mount& m : script_volumes) args.insert(args.end(), {"-v", m.host + ":" + m.container});
  for (const std::string& raw : o.Ports) {
    const std::string_view entry = gosem::TrimSpace(raw);
    if (entry.empty()) continue;
    // Checked even when a sandbox network means it will not be published, so a bad entry fails in
    // the same way in both settings.
    VORN_ASSIGN_OR_RETURN(const std::string port, PublishedPort(entry, untrusted), "");
    if (network.empty()) args.insert(args.end(), {"-p", port});
  }
  for (const std::string& raw : o.Env) {
    const std::string_view entry = gosem::TrimSpace(raw);
    if (entry.empty()) continue;
    const std::size_t eq = entry.find('=');
    // The name must not be empty but the value may be: "A=" passes, "A" and "=x" are refused.
    if (eq == std::string_view::npos || eq == 0) {
      return FailInvalid(
          fmt::format("environment variable {} must use NAME=value format", gosem::Quoted(entry)));
    }
    // The expanded value becomes part of the arguments, and so of the command line in error
    // messages. --env-pass is the way to keep a value out of both.
    args.insert(args.end(), {"--env", terminal::ExpandEnvironment(ctx, entry)});
  }
  process::Command command = DockerClient(ctx, {});
  // Allows no "=", so a NAME=value pair can not slip into the arguments by way of --env-pass.
  static const NoDestructor<RE2> kEnvName("^[A-Za-z_][A-Za-z0-9_]*$");
  for (const std::string& pass : o.EnvPass) {
    if (!RE2::FullMatch(pass, *kEnvName)) return FailInvalid("invalid --env-pass name");
    const std::optional<std::string> value = terminal::LookupEnv(ctx, pass);
    if (!value) return FailInvalid(fmt::format("required environment variable {} is missing", pass));
    // Given --env with a bare name, docker takes the value from the client's own environment,
    // which the next line fills. The value appears neither in the arguments nor in the printed
    // command.
    args.insert(args.end(), {"--env", pass});
    command.env.push_back({pass, *value});
  }
  if (!o.Entrypoint.empty()) {
    // Docker's --entrypoint takes just the executable, so -c and the body follow the image as its
    // arguments. Without it, "sh" is named after the image. In both forms -- ends docker's options
    // before the image.
    args.insert(args.end(), {"--entrypoint", o.Entrypoint, "--", o.Image, "-c", o.Body});
  } else {
    args.insert(args.end(), {"--", o.Image, "sh", "-c", o.Body});
  }
  if (!this->args().empty()) {
    // The shell takes the first word after the body as $0. With this filler in that place, the
    // arguments "a b" arrive as $1 and $2.
    args.push_back("vorn-script");
    args.insert(args.end(), this->args().begin(), this->args().end());
  }

  // Copied and not moved, because args is needed again below for the printed command.
  command.args = args;
  command.stderr_to = process::Inherit{};
  command.stdout_to = process::Inherit{};
  // An input file takes precedence over the terminal when both are asked for. It is read in full
  // before the client starts.
  if (!o.StdinFile.empty()) {
    VORN_ASSIGN_OR_RETURN(std::string input, terminal::ReadFileWithin(ctx, o.StdinFile),
                          "read --stdin-file");
    command.stdin_from = process::StringInput{std::move(input)};
  } else if (o.Interactive) {
    command.stdin_from = process::Inherit{};
  }
  std::unique_ptr<PendingOutput> output;
  if (!o.StdoutFile.empty()) {
    VORN_ASSIGN_OR_RETURN(const std::string target, terminal::ResolvePath(ctx, o.StdoutFile), "");
    VORN_ASSIGN_OR_RETURN(const std::string root, terminal::ResolvePath(ctx, "."), "");
    const Expected<std::string> rel = gosem::Rel(root, target);
    // The target must lie strictly below the working directory: "." and paths that climb out are
    // refused before anything is created.
    if (!rel || *rel == "." || fs::ClimbsOut(*rel)) return FailInvalid("invalid --stdout-file");
    VORN_ASSIGN_OR_RETURN(output, PendingOutput::Create(ctx, *world_, *rel), "");
    command.stdout_to = output->Sink();
  }

  // A caller (a watch cycle) may shorten the grace period, never lengthen it.
  nanoseconds grace = o.StopTimeout;
  if (const nanoseconds* bound = ctx.Value(DockerStopTimeoutKey()); bound && *bound < grace) {
    grace = *bound;
  }
  const Expected<process::Result> result = world_->launcher.Run(ctx, command);
  const std::string printed = FormatCommand("docker", args);
  if (result) {
    // Reached only when the client succeeded. On the failure paths output goes out of scope
    // uncommitted, so an existing target keeps its content.
    if (output) VORN_TRY(output->Commit(), "");
    return Ok();
  }
  // Asked after the launcher has failed. It covers both the --timeout and a cancelled caller,
  // since ctx derives from parent.
  if (const std::optional<Error> ended = ctx.Err()) {
    // The client was stopped with the context; the container may still run.
    std::vector<Error> errors;
    // A cleanup failure does not hide the abort: it is put first and joined with it. When the
    // cleanup works, the abort is returned alone.
    if (const Status stopped = StopContainer(ctx, *world_, name, grace); !stopped) {
      errors.push_back(stopped.error());
    }
    errors.push_back(Error::Wrap(fmt::format("command {} aborted", printed), *ended));
    return Fail(errors.size() == 1 ? errors.front() : Error::Join(errors));
  }
  return Fail(Error::Wrap(fmt::format("command {} failed", printed), result.error()));
}

Status ValidateImageReference(std::string_view option, std::string_view ref) {
  // The first character must be a letter or digit, so a reference can not be read as an option.
  // The whole is limited to 255 characters, and "//" is refused separately because the pattern
  // allows repeated slashes.
  static const NoDestructor<RE2> kPattern("^[A-Za-z0-9][A-Za-z0-9._/:@-]{0,254}$");
  if (RE2::FullMatch(ref, *kPattern) && ref.find("//") == std::string_view::npos) return Ok();
  return FailInvalid(
      fmt::format("{} {} is not a valid image reference", option, gosem::Quoted(ref)));
}

Status ValidatePlatform(std::string_view platform) {
  static const NoDestructor<RE2> kPattern("^[a-z0-9]+/[a-z0-9_]+(?:/[a-z0-9]+)?$");
  // An empty platform passes, and Run then adds no --platform. "linux/arm64" and "linux/arm/v7"
  // match, while "linux" alone does not.
  if (platform.empty() || RE2::FullMatch(platform, *kPattern)) return Ok();
  return FailInvalid(
      fmt::format("--platform {} must be os/arch[/variant]", gosem::Quoted(platform)));
}

}  // namespace vorn::runc
