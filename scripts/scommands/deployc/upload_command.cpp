/*
 * Uploads one local file or directory into the data directory of a remote scope. Run inspects the
 * source, packs a directory into a temporary gzipped tar, opens an SSH session, and then builds a
 * list of remote steps that it runs in order, stopping at the first failure. A file travels by
 * scp, while a directory's archive is fed to tar in a short-lived container on the host. Local
 * cleanup and the closing of the session hang on scope guards, so they happen on every return
 * path.
 */
#include "scripts/scommands/deployc/upload_command.h"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "app/terminal/working_dir.h"
#include "platform/archive/tar.h"
#include "platform/base/no_destructor.h"
#include "platform/compress/gzip.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommands/deployc/local_path.h"
#include "scripts/scommands/deployc/plan.h"
#include "scripts/scommands/deployc/ssh_transport.h"

namespace vorn::deployc {
namespace {

// The fastest gzip level: the archive crosses the network once and is unpacked at once.
constexpr int kUploadCompression = 1;

// Under `set -e` a non-empty `links` makes `test -z` end the script before tar unpacks anything,
// so one symlink anywhere in the mounted directory refuses the whole upload. `-quit` stops the
// search at the first one found. tar reads the archive from standard input.
constexpr std::string_view kUnpackScript =
    "set -eu; links=$(find /vorn-volume -type l -print -quit); test -z \"$links\"; "
    "tar -xzf - -C /vorn-volume";

bool Matches(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// A directory entry gets size 0 because a tar header's size announces the bytes that follow it,
// and none do for a directory. The time is cut to whole seconds: 12.9 s after the epoch becomes
// 12.
archive::TarHeader HeaderFor(std::string_view name, const fs::FileInfo& info) {
  const bool dir = info.type == fs::FileType::kDirectory;
  return archive::TarHeader{
      .type = dir ? archive::kTypeDir : archive::kTypeReg,
      .name = std::string(name),
      .size = dir ? 0 : info.size_bytes,
      .mode = static_cast<std::int64_t>(info.permissions),
      .uid = static_cast<std::int64_t>(info.owner),
      .gid = static_cast<std::int64_t>(info.group),
      .modified_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                              info.modified.time_since_epoch())
                              .count()};
}

// Copies the regular file `path` into the current entry; a copy error wins over the close.
Status CopyInto(const fs::FileSystem& disk, const std::string& path, archive::TarWriter& tar) {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::ReadableFile> file,
                        disk.OpenFile(fs::DiskName(path)), "");
  std::array<char, 64 * 1024> buffer;
  VORN_TRY(Copy(*file, tar, buffer), "");
  return Ok();
}

// The walk and the three closes; the first error among them.
Status WriteArchive(const fs::FileSystem& disk, std::string_view source, fs::TempFile& file) {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<compress::GzipWriter> gzip,
                        compress::GzipWriter::Create(file.file(), kUploadCompression), "");
  archive::TarWriter tar(*gzip);
  // The walk's status is kept rather than returned at once, so that the three closes below still
  // run after a failure.
  const Status walked = WalkLocalTree(
      disk, source, [&](std::string_view rel, const fs::FileInfo& info) -> Status {
        // The joined path is for opening the file and for messages; the entry itself is named by
        // `rel`, so the archive unpacks straight into the target without the local directories
        // above it.
        const std::string path = gosem::Join({source, rel});
        if (info.type != fs::FileType::kDirectory && info.type != fs::FileType::kRegular) {
          return FailInvalid("upload contains non-regular file {}", gosem::Quoted{path});
        }
        VORN_TRY(tar.WriteHeader(HeaderFor(rel, info)), "");
        if (info.type == fs::FileType::kRegular) VORN_TRY(CopyInto(disk, path, tar), "");
        return Ok();
      });
  // Closing goes from the inside out: tar writes its end blocks into gzip, gzip writes its
  // remainder into the file, and the file closes last. In another order the archive would be cut
  // short.
  const Status tar_closed = tar.Close();
  const Status gzip_closed = gzip->Close();
  const Status file_closed = file.Close();
  // The order of this list decides which error is reported: if the walk failed and a close then
  // failed too, the caller sees the walk's error, which is the cause.
  for (const Status* status : {&walked, &tar_closed, &gzip_closed, &file_closed}) {
    if (!*status) return *status;
  }
  return Ok();
}

}  // namespace

Expected<UploadArchive> PackUploadDirectory(fs::FileSystem& disk, std::string_view temp_dir,
                                            std::string_view source) {
  VORN_ASSIGN_OR_RETURN(fs::TempFile file,
                        fs::TempFile::Create(disk, fs::DiskName(temp_dir), "vorn-upload-",
                                             ".tar.gz"),
                        "");
  // On failure the file goes with `file`.
  VORN_TRY(WriteArchive(disk, source, file), "");
  // The closure shares ownership of the temporary file, so the file outlives this function and
  // stays until Remove is called or the last copy of the closure goes.
  auto kept = std::make_shared<fs::TempFile>(std::move(file));
  std::string path = "/" + kept->name();
  return UploadArchive{.Path = std::move(path), .Remove = [kept]() mutable {
                         IgnoreError(kept->Remove(), "a private temporary file");
                       }};
}

// Builds a single shell line, because `$(id -u):$(id -g)` has to be expanded on the remote side.
// Running as the login user makes the unpacked files belong to that user instead of root. The
// target is mounted at /vorn-volume, the path the unpack script works on, and `-i` keeps standard
// input open so that the archive set as StdinPath reaches tar.
PlannedCommand UploadArchiveCommand(std::string_view archive, std::string_view target,
                                    const DeployCredentials& credentials) {
  std::string line =
      "docker run --rm -i --network none --log-driver none --cap-drop ALL --security-opt "
      "no-new-privileges --user \"$(id -u):$(id -g)\" --volume ";
  line += QuoteRemotePath(target);
  line += ":/vorn-volume ";
  line += gosem::ShellQuote(HelperImageOf(credentials));
  line += " sh -c ";
  // Quoted as one word, so the script's own `$(find ...)` and `$links` are expanded by the
  // container's sh and not by the remote login shell.
  line += gosem::ShellQuote(kUnpackScript);
  PlannedCommand command = SSHCommand({std::move(line)}, credentials);
  command.StdinPath = std::string(archive);
  return command;
}

terminal::OptionFields<UploadOptions> UploadCommand::DescribeOptions() {
  return terminal::OptionFields<UploadOptions>()
      .Option("Scope", &UploadOptions::Scope, "scope",
              "remote deployment scope (letters, digits, and dots)")
      .Option("From", &UploadOptions::From, "from", "repository-relative source file or directory")
      .Option("To", &UploadOptions::To, "to", "name below the remote scope data directory");
}

UploadCommand::UploadCommand(std::shared_ptr<CommandRunner> runner, const outside::Outside& world)
    : runner_(std::move(runner)), world_(&world) {}

// Checks the options in a fixed order and reports the first bad one. Both patterns are compiled
// once, on the first call.
Status UploadCommand::Validate() {
  // Dots may only separate non-empty parts: "shop.eu1" passes, while "", ".shop", "shop." and
  // "a..b" fail. The scope becomes part of a remote path, so ".." must not get through.
  static const NoDestructor<RE2> kScope(R"(^[A-Za-z0-9]+(?:\.[A-Za-z0-9]+)*$)");
  // The first character must be a letter or digit, which rules out "", ".", ".." and "-x"; a slash
  // is not allowed anywhere, so "a/b" fails and "img-1.2" passes.
  static const NoDestructor<RE2> kTarget(R"(^[A-Za-z0-9][A-Za-z0-9._-]*$)");
  const UploadOptions& o = options();
  if (!Matches(o.Scope, *kScope)) {
    return FailInvalid("--scope may contain only letters, digits, and dots");
  }
  VORN_TRY(ValidateLocalPath(world_->disk, o.From), "--from");
  if (!Matches(o.To, *kTarget)) return FailInvalid("--to must be a single safe path name");
  return Ok();
}

Status UploadCommand::Run(const Context& ctx) {
  const UploadOptions& o = options();
  Expected<std::string> resolved = terminal::ResolvePath(ctx, ".");
  if (!resolved) return Fail(Wrapf(resolved.error(), "resolve upload working directory"));
  const std::string workdir = gosem::Clean(*resolved);
  const std::string source = gosem::Join({workdir, o.From});
  VORN_ASSIGN_OR_RETURN(const bool is_dir, InspectUploadSourceAt(world_->disk, workdir, o.From),
                        "");

  const std::string temp_dir = fs::SystemTempDir(world_->env.Lookup("TMPDIR"));
  UploadArchive archive;
  // Declared before packing, so that any later return, early or not, deletes the archive. For a
  // single file Remove stays unset, hence the test.
  struct ArchiveRemover {
    UploadArchive& archive;
    ~ArchiveRemover() {
      if (archive.Remove) archive.Remove();
    }
  } archive_remover{archive};
  // Packing comes before the session is opened, so a directory that cannot be packed fails without
  // a connection being made.
  if (is_dir) {
    Expected<UploadArchive> packed = PackUploadDirectory(world_->disk, temp_dir, source);
    if (!packed) return Fail(Wrapf(packed.error(), "pack upload directory"));
    archive = *std::move(packed);
  }

  VORN_ASSIGN_OR_RETURN(const DeployCredentials loaded,
                        LoadUploadCredentials(world_->disk, LocalDeployEnvPath(world_->disk, workdir)),
                        "");
  VORN_ASSIGN_OR_RETURN(SSHSession session,
                        OpenSSHSession(ctx, *runner_, world_->disk,
                                       SSHControlBase(world_->env.Lookup("TMPDIR")), loaded),
                        "");
  // Declared after the archive's remover, so the connection is closed first.
  struct Closer {
    SSHSessionCloser& close;
    ~Closer() { close(); }
  } closer{session.close};
  // Starts from the session's credentials, not the loaded ones; its result is what the layout and
  // all the steps below use.
  VORN_ASSIGN_OR_RETURN(
      const DeployCredentials credentials,
      ConfigureRemoteRoot(ctx, *runner_, LocalTemp{.disk = &world_->disk, .dir = temp_dir},
                          session.credentials),
      "");

  const std::string scope_dir = DeploymentLayout(credentials, o.Scope).Site;
  // With --to img the target is the scope's site directory followed by "/data/img".
  const std::string target = scope_dir + "/data/" + o.To;
  const auto remote = [&credentials](std::string description, std::vector<std::string> words) {
    return PlanStep{.Description = std::move(description),
                    .Command = SSHCommand(words, credentials)};
  };
  std::vector<PlanStep> steps;
  // `test ! -L` also succeeds when nothing exists there yet, so a first upload passes.
  steps.push_back(remote("Reject remote symlink " + target, {"test", "!", "-L", target}));
  if (is_dir) {
    steps.push_back(remote("Create remote upload directory " + target, {"mkdir", "-p", target}));
    // Checked again because `mkdir -p` accepts a symlink to an existing directory, so one that
    // appeared after the first check would otherwise go unnoticed.
    steps.push_back(
        remote("Verify remote upload directory " + target, {"test", "!", "-L", target}));
    steps.push_back(PlanStep{.Description = "Upload archive of " + o.From + " to " + target,
                             .Command = UploadArchiveCommand(archive.Path, target, credentials)});
  } else {
    // Only the parent is created here, since the target itself is to be the file.
    steps.push_back(remote("Create remote data directory", {"mkdir", "-p", scope_dir + "/data"}));
    // Given an existing directory, scp would put the file inside it under the source's name
    // instead of failing.
    steps.push_back(
        remote("Require remote upload target to be a file", {"test", "!", "-d", target}));
    steps.push_back(PlanStep{.Description = "Upload " + o.From + " to " + target,
                             .Command = SCPUploadCommand(source, target, false, credentials)});
  }
  // Nothing in the list has run until here. Each step relies on the ones before it, so the first
  // failure ends the upload; remote directories already created stay.
  for (const PlanStep& step : steps) VORN_TRY(RunPlanStep(ctx, *runner_, nullptr, step), "");
  return Ok();
}

}  // namespace vorn::deployc
