/*
 * Builds and tags images by composing docker command lines and giving them to the process
 * launcher, either directly in the context directory or, with an ssh target, through the transport
 * borrowed from ContainerLogsCommand. A remote build first walks the context into a private
 * temporary tar, syncs and closes it, then feeds it to the remote client on standard input. The
 * tar writer is closed whatever the walk's outcome, so a refused context still leaves a finished
 * archive in the sink. Untrusted runs are barred from remote builds and from tagging; their local
 * builds must pass a check of the existing tag first.
 */
#include "scripts/scommands/runc/docker_build.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/terminal/untrusted.h"
#include "platform/archive/tar.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "platform/process/process_launcher.h"
#include "platform/process/stream_file.h"
#include "scripts/scommands/runc/compose_commands.h"
#include "scripts/scommands/runc/docker.h"
#include "scripts/scommands/runc/os_command.h"
#include "scripts/scommands/runc/paths.h"
#include "scripts/scommands/runc/transport.h"

namespace vorn::runc {
namespace {

// One buffer of this size serves every file of an archive, so memory use does not grow with file
// size: a 600 KiB file takes reads of at most 256, 256 and 88 KiB.
constexpr std::size_t kCopyBytes = 256 * 1024;

// The transport of a build or tag: the command addresses no container, so the container,
// tail and lookback are placeholders that pass the transport's checks.
ContainerLogsCommand Transport(std::string_view ssh, std::string_view docker_path,
                               std::string_view docker_context, std::string_view placeholder) {
  // Nothing is checked here; remoteBuild and DockerTagCommand::validate call Validate on a
  // transport made from the same options before docker runs.
  return ContainerLogsCommand{.SSH = std::string(ssh),
                              .DockerPath = std::string(docker_path),
                              .Context = std::string(docker_context),
                              .Container = std::string(placeholder),
                              .Tail = 1,
                              .Since = "1m"};
}

// "buildx build [--platform P] --tag IMG --load LAST".
std::vector<std::string> BuildxArgs(const DockerBuildOptions& o, std::string_view last) {
  // `last` is the context operand: "." when the client runs inside the context directory, "-" when
  // the context arrives as a tar on standard input.
  std::vector<std::string> args = {"buildx", "build"};
  if (!o.Platform.empty()) args.insert(args.end(), {"--platform", o.Platform});
  args.insert(args.end(), {"--tag", o.Image, "--load", std::string(last)});
  return args;
}

Status ChangedDuringArchive() {
  // The code sets a context that moved during the walk apart from the invalid-input refusals,
  // where the context itself is unacceptable.
  return Fail("build context changed during archive", ErrorCode::kFailedPrecondition);
}

Status Refused() {
  return FailInvalid("remote build context contains credentials or repository metadata");
}

// The entries below `top` (a name on the disk) into the archive: depth first, each
// directory followed at once by what lies below it, the entries of a directory in lexical
// order.
Status ArchiveEntries(const Context& ctx, const fs::FileReader& disk, archive::TarWriter& tar,
                      const std::string& top, std::vector<char>& buffer) {
  std::int64_t total = 0;
  std::vector<std::string> pending;  // paths below the context, the next one last
  const auto push_children = [&](const std::string& dir_rel) -> Status {
    // The context itself has the empty relative path, so its children are named "a" and not "/a"
    // and the names in the archive stay relative.
    const std::string dir_name = dir_rel.empty() ? top : fs::EntryPath(top, dir_rel);
    VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, disk.ReadDir(dir_name), "");
    // Pushed in reverse so that the first name is popped first. With a and b in the context the
    // stack holds b, a; popping a pushes its children above b, so all of a is written before b.
    // Nothing is sorted here: the order is the one ReadDir returns.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      pending.push_back(dir_rel.empty() ? it->name : dir_rel + "/" + it->name);
    }
    return Ok();
  };
  VORN_TRY(push_children(""), "");
  while (!pending.empty()) {
    if (std::optional<Error> ended = ctx.Err()) return Fail(std::move(*ended));
    // Moved out rather than referenced, because push_children may grow `pending` while `rel` is
    // still in use.
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    const std::string base = gosem::Base(rel);
    // Decided by name before the entry is looked at, so a ".git" that is a plain file is refused
    // like a directory. The whole archive fails; the entry is not skipped.
    if (base == ".git" || base == ".ssh") return Refused();
    const std::string name = fs::EntryPath(top, rel);
    // Lstat does not follow a final link, so a symbolic link shows up as one and fails the type
    // check below instead of bringing in its target.
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, disk.Lstat(name), "");
    if (base == "env" && info.type == fs::FileType::kDirectory) return Refused();
    if (info.type != fs::FileType::kDirectory && info.type != fs::FileType::kRegular) {
      return FailInvalid("remote build context contains non-regular file " + rel);
    }
    total += info.size_bytes;
    // The limit is inclusive and tested before the entry's header is written: a sum of exactly 2
    // GiB passes, one byte more fails.
    if (total > kMaxBuildContextBytes) return FailInvalid("remote build context exceeds 2 GiB");
    archive::TarHeader header;
    header.name = rel;
    header.mode = info.permissions & 07777;
    // Floor rounds towards the past also before the epoch: half a second before it becomes -1,
    // where a truncating cast would give 0.
    header.modified_seconds =
        std::chrono::floor<std::chrono::seconds>(info.modified).time_since_epoch().count();
    if (info.type == fs::FileType::kDirectory) {
      header.type = archive::kTypeDir;
      VORN_TRY(tar.WriteHeader(header), "");
      // The directory's header is already written, so it precedes everything below it in the
      // archive.
      VORN_TRY(push_children(rel), "");
      continue;
    }
    header.type = archive::kTypeReg;
    header.size = info.size_bytes;
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> file, disk.OpenFile(name), "");
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo opened, file->Stat(), "");
    // The path may have been replaced between Lstat and OpenFile. Device and inode show whether
    // the open file is the one whose size and type were checked; a mismatch ends the walk before
    // this file gets a header.
    if (opened.device != info.device || opened.inode != info.inode ||
        opened.type != fs::FileType::kRegular) {
      return ChangedDuringArchive();
    }
    VORN_TRY(tar.WriteHeader(header), "");
    std::int64_t copied = 0;
    // The header has promised exactly this many bytes. Data appended since the Lstat is left out,
    // because the loop stops at the recorded size.
    while (copied < header.size) {
      if (std::optional<Error> ended = ctx.Err()) return Fail(std::move(*ended));
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
          header.size - copied, static_cast<std::int64_t>(buffer.size())));
      VORN_ASSIGN_OR_RETURN(const std::size_t n, file->Read(std::span(buffer.data(), want)), "");
      // A file that shrank since it was looked at would leave its entry short.
      if (n == 0) return ChangedDuringArchive();
      VORN_TRY(tar.Write(std::string_view(buffer.data(), n)), "");
      // Read may return less than asked for, so progress follows `n` and not `want`.
      copied += static_cast<std::int64_t>(n);
    }
  }
  return Ok();
}

}  // namespace

Status ArchiveBuildContext(const Context& ctx, const fs::FileReader& disk, ByteWriter& sink,
                           std::string_view dir) {
  archive::TarWriter tar(sink);
  std::vector<char> buffer(kCopyBytes);
  Status walked = ArchiveEntries(ctx, disk, tar, fs::DiskName(dir), buffer);
  // Closed before the walk's result is examined, which is what finishes the archive after a
  // failure. After a good walk its own status counts, since the end of the archive may still fail
  // to be written.
  Status closed = tar.Close();
  if (!walked) return walked;
  return closed;
}

terminal::OptionFields<DockerBuildOptions> DockerBuildCommand::DescribeOptions() {
  using O = DockerBuildOptions;
  return terminal::OptionFields<O>()
      .Option("DockerPath", &O::DockerPath, "docker-path", "standard remote Docker executable")
      .Undocumented()
      .Option("DockerContext", &O::DockerContext, "docker-context", "named remote Docker context")
      .Undocumented()
      .Option("SSH", &O::SSH, "ssh", "optional user@host Docker endpoint (trusted recipes only)")
      .Option("Context", &O::Context, "context", "project-local build context")
      .Option("Image", &O::Image, "image", "output image tag")
      .Required()
      .Option("Platform", &O::Platform, "platform", "target platform");
}

Status DockerBuildCommand::Validate() {
  const DockerBuildOptions& o = options();
  VORN_TRY(validateDockerSSH(o.SSH), "");
  VORN_TRY(ValidateImageReference("--image", o.Image), "");
  VORN_TRY(ValidatePlatform(o.Platform), "");
  // kInfo lets positional arguments through the parser, so they have to be turned away here.
  if (!args().empty()) return FailInvalid("unexpected positional arguments");
  return Ok();
}

Status DockerBuildCommand::Run(const Context& ctx) {
  const DockerBuildOptions& o = options();
  const bool untrusted = terminal::IsUntrusted(ctx);
  if (!o.SSH.empty()) {
    if (untrusted) {
      return Fail("remote builds require a trusted recipe", ErrorCode::kPermissionDenied);
    }
    VORN_TRY(validateDockerSSH(o.SSH), "");
    return remoteBuild(ctx);
  }
  VORN_ASSIGN_OR_RETURN(const std::string dir, ResolveWorkingDirectory(ctx, o.Context), "");
  if (untrusted) {
    // Must come before the build, which would move the tag. The label set below is what this check
    // accepts next time: a second untrusted build of app:dev may replace the first.
    VORN_TRY(RefuseTrustedTag(ctx, world_->launcher, o.Image), "");
    std::vector<std::string> args = {"build"};
    if (!o.Platform.empty()) args.insert(args.end(), {"--platform", o.Platform});
    args.insert(args.end(), {"--tag", o.Image, "--label", "vorn.untrusted=1", "--", "."});
    return RunOSCommandEnv(ctx, world_->launcher, dir, {"DOCKER_BUILDKIT=0"}, "docker", args);
  }
  return RunOSCommandEnv(ctx, world_->launcher, dir, {}, "docker", BuildxArgs(o, "."));
}

Status DockerBuildCommand::remoteBuild(const Context& ctx) const {
  const DockerBuildOptions& o = options();
  const ContainerLogsCommand transport = Transport(o.SSH, o.DockerPath, o.DockerContext, "builder");
  // The option checks are repeated here, ahead of resolving the directory and creating the
  // temporary file, so bad options leave nothing behind.
  VORN_TRY(transport.Validate(), "");
  VORN_TRY(ValidateImageReference("--image", o.Image), "");
  VORN_TRY(ValidatePlatform(o.Platform), "");
  VORN_ASSIGN_OR_RETURN(const std::string dir, ResolveWorkingDirectory(ctx, o.Context), "");
  const std::string temp_dir = fs::SystemTempDir(world_->env.Lookup("TMPDIR"));
  // Removed when the value goes, on every way out.
  VORN_ASSIGN_OR_RETURN(
      fs::TempFile archive,
      fs::TempFile::Create(world_->disk, fs::DiskName(temp_dir), "vorn-context-", ".tar"),
      "create build context archive");
  VORN_TRY(ArchiveBuildContext(ctx, world_->disk, archive.file(), dir), "");
  // Sync and Close come before the file is reopened, so a write error that surfaces late stops the
  // build before ssh starts.
  VORN_TRY(archive.file().Sync(), "write build context archive");
  VORN_TRY(archive.Close(), "write build context archive");
  // The private file is read again from its start through a descriptor of its own, which
  // ssh's standard input duplicates.
  VORN_ASSIGN_OR_RETURN(process::StreamFile input,
                        process::StreamFile::OpenForReading("/" + archive.name()),
                        "read build context archive");
  const ContainerLogsCommand::Invocation invocation =
      transport.DockerCommand(BuildxArgs(o, "-"));
  process::Command command{.program = invocation.program, .args = invocation.args};
  // `input` holds the open descriptor and has to stay in scope until the launcher returns.
  command.stdin_from = process::Fd{input.fd()};
  command.stdout_to = process::Inherit{};
  command.stderr_to = process::Inherit{};
  command.grace_period = std::chrono::seconds(0);
  const Expected<process::Result> result = world_->launcher.Run(ctx, command);
  if (!result) return Fail(result.error());
  // Removing explicitly reports a failed removal as the command's error.
  return archive.Remove();
}

terminal::OptionFields<DockerTagOptions> DockerTagCommand::DescribeOptions() {
  using O = DockerTagOptions;
  // Neither --source nor --image is marked required, so a missing one reaches
  // ValidateImageReference as an empty string and is reported as an invalid reference.
  return terminal::OptionFields<O>()
      .Option("SSH", &O::SSH, "ssh", "optional user@host Docker endpoint")
      .Undocumented()
      .Option("Source", &O::Source, "source", "existing source image reference or ID")
      .Undocumented()
      .Option("Image", &O::Image, "image", "destination image tag")
      .Undocumented()
      .Option("DockerPath", &O::DockerPath, "docker-path", "standard remote Docker executable")
      .Undocumented()
      .Option("DockerContext", &O::DockerContext, "docker-context", "named remote Docker context")
      .Undocumented();
}

Status DockerTagCommand::validate() const {
  const DockerTagOptions& o = options();
  VORN_TRY(Transport(o.SSH, o.DockerPath, o.DockerContext, "image").Validate(), "");
  VORN_TRY(validateDockerSSH(o.SSH), "");
  VORN_TRY(ValidateImageReference("--source", o.Source), "");
  return ValidateImageReference("--image", o.Image);
}

Status DockerTagCommand::Validate() {
  if (!args().empty()) return FailInvalid("unexpected positional arguments");
  return validate();
}

Status DockerTagCommand::Run(const Context& ctx) {
  if (terminal::IsUntrusted(ctx)) {
    return Fail("image tagging requires a trusted recipe", ErrorCode::kPermissionDenied);
  }
  VORN_TRY(validate(), "");
  const DockerTagOptions& o = options();
  // Both references were checked to start with a letter or digit, so docker cannot take either for
  // an option.
  return Transport(o.SSH, o.DockerPath, o.DockerContext, "image")
      .RunDocker(ctx, world_->launcher, {"image", "tag", o.Source, o.Image});
}

}  // namespace vorn::runc
