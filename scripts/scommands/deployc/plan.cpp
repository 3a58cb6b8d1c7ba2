/*
 * Turns a deployment spec, its generated bundle and credentials into an ordered list of described
 * commands, without running them. GenerateCommandPlanAt makes its checks first, then appends the
 * steps in six groups; the order counts, because later groups use logins, directories and files
 * that earlier ones set up. Remote steps take their paths from one RemoteLayout, so mounts,
 * uploads and Compose arguments agree. Local trees are inspected through lstat lookups, so a link
 * shows up as a link. The returned plan owns the temporary file that its capture step writes to,
 * so it has to stay alive while its steps run.
 */
#include "scripts/scommands/deployc/plan.h"

#include <fmt/format.h>

#include <cstdint>
#include <set>
#include <utility>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/deployc/local_path.h"
#include "scripts/scommands/deployc/ssh_transport.h"

namespace vorn::deployc {
namespace {

// Where a volume is mounted inside the helper container. VolumeOwnerStep uses it both as the mount
// target and as the chown argument, and the two must be the same path.
constexpr std::string_view kVolumeMount = "/vorn-volume";

// Plain concatenation without cleaning, so a leading "~" in `base` stays at the start of the word,
// where the remote shell can expand it.
std::string JoinSlash(std::string_view base, std::string_view rest) {
  return std::string(base) + "/" + std::string(rest);
}

// `rel` ("/" separators) below the absolute directory `dir`, cleaned.
std::string LocalJoin(std::string_view dir, std::string_view rel) {
  return gosem::Join({dir, rel});
}

// Passes `words` on without quoting them. A caller whose word holds characters special to the
// remote shell must quote it first, as the remote registry login does with the username.
PlanStep Remote(std::string description, std::vector<std::string> words,
                const DeployCredentials& credentials) {
  return PlanStep{.Description = std::move(description),
                  .Command = SSHCommand(words, credentials)};
}

// "test ! -L" succeeds for a path that does not exist as well as for a real file or directory, so
// a first deployment to an empty host gets past these steps.
PlanStep RejectSymlink(const std::string& path, const DeployCredentials& credentials) {
  return Remote("Reject remote symlink " + path, {"test", "!", "-L", path}, credentials);
}

// Removes one leading "./": "./media/uploads" becomes "media/uploads". The result is appended to
// the site path, which must not contain a "." level.
std::string WithoutDotSlash(std::string_view source) {
  if (source.starts_with("./")) source.remove_prefix(2);
  return std::string(source);
}

// The last part of an upload source: trailing "/" removed, then what follows the last "/";
// "." for an empty source.
std::string UploadBaseName(std::string_view source) {
  while (source.ends_with('/')) source.remove_suffix(1);
  // Also reached for a source made of slashes alone, since the loop above has then removed
  // everything. For "fixtures/seed/" the loop leaves "fixtures/seed", and the code below returns
  // "seed".
  if (source.empty()) return ".";
  const std::size_t slash = source.rfind('/');
  return std::string(slash == std::string_view::npos ? source : source.substr(slash + 1));
}

// The minimum that the login and ssh steps rely on. RegistryHost, RemoteRoot and HelperImage are
// not looked at, because each may be empty: the registry then comes from the image, and the other
// two have defaults.
bool LoadedCredentials(const DeployCredentials& credentials) {
  return ValidSSHDestination(credentials.SSHDestination) &&
         !credentials.RegistryUsername.empty() && !credentials.RegistryPassword.empty() &&
         static_cast<std::uint64_t>(credentials.SSHPort) <= 65535;
}

// root, its secrets directories, the site, every level of every bind source below the site
// (outermost first, each once) and duploads when there are uploads.
std::vector<std::string> RemoteDirectories(const DeploymentSpec& spec, const RemoteLayout& layout,
                                           std::string_view scope, bool uploads) {
  std::vector<std::string> dirs;
  std::set<std::string, std::less<>> seen;
  // Keeps the first occurrence of each path and its position. The set stores a copy, so `dir` can
  // still be moved into the list afterwards.
  const auto add = [&](std::string dir) {
    if (seen.insert(dir).second) dirs.push_back(std::move(dir));
  };
  // Parents go in before their children. Group B checks and creates the directories in this order,
  // so by the time "mkdir -p" makes a child, the levels above it have been checked for links.
  add(layout.Root);
  add(layout.Root + "/secrets");
  add(layout.Root + "/secrets/" + std::string(scope));
  add(layout.Site);
  for (const Service& service : spec.Services) {
    for (const Volume& volume : service.Volumes) {
      // Each volume starts again from the site and adds one level per part. "./media/uploads" adds
      // SITE/media and then SITE/media/uploads; a second service that mounts "./media" adds
      // nothing new.
      std::string level = layout.Site;
      const std::string source = WithoutDotSlash(volume.Source);
      for (const std::string_view part : gosem::SplitString(source, "/")) {
        level += "/";
        level += part;
        add(level);
      }
    }
  }
  // Appended directly rather than through `add`, so it comes after every bind source.
  if (uploads) dirs.push_back(layout.DUploads);
  return dirs;
}

// The options shared by every Compose action. They must stand before the subcommand, so callers
// append "up", "pull" and the like at the end. Project directory, environment file and Compose
// file are all named explicitly, which makes the command independent of the directory the remote
// shell starts in.
std::vector<std::string> ComposeWords(std::string_view scope, const RemoteLayout& layout) {
  return {"docker",      "compose",      "--project-name", ComposeProjectName(scope),
          "--project-directory", layout.Site, "--env-file", layout.SiteEnv,
          "--file",      layout.Compose};
}

}  // namespace

// Builds text without touching the host. With no RemoteRoot and the scope "shop.example.com", Site
// is "~/deploy/shop.example.com" and SecretEnv is "~/deploy/secrets/shop.example.com/.env", so the
// uploaded environment file lies outside the Compose project directory.
RemoteLayout DeploymentLayout(const DeployCredentials& credentials, std::string_view scope) {
  RemoteLayout layout;
  layout.Root = credentials.RemoteRoot.empty() ? std::string(kDefaultDeployRoot)
                                               : credentials.RemoteRoot;
  layout.Site = JoinSlash(layout.Root, scope);
  layout.SecretEnv = layout.Root + "/secrets/" + std::string(scope) + "/.env";
  layout.SiteEnv = layout.Site + "/.env";
  layout.Compose = layout.Site + "/compose.yaml";
  layout.DUploads = layout.Site + "/duploads";
  return layout;
}

std::string QuoteRemotePath(std::string_view path) {
  // $HOME stands in double quotes, so it is expanded but not split at blanks, and substr(2) drops
  // the "~/" before the rest is quoted. A bare "~" or a "~name/..." path does not match and is
  // quoted as literal text.
  if (path.starts_with("~/")) return "\"$HOME\"/" + gosem::ShellQuote(path.substr(2));
  return gosem::ShellQuote(path);
}

std::string HelperImageOf(const DeployCredentials& credentials) {
  return credentials.HelperImage.empty() ? std::string(kDefaultHelperImage)
                                         : credentials.HelperImage;
}

std::vector<std::string> HelperWords(const std::vector<std::string>& mounts,
                                     const std::vector<std::string>& command,
                                     const DeployCredentials& credentials) {
  // "--user 0:0" overrides whatever user the image sets, since changing owners needs root. These
  // options and the mounts must come before the image name, because docker run takes everything
  // after the image as the container's command.
  std::vector<std::string> words = {"docker", "run",     "--rm",         "--user", "0:0",
                                    "--network", "none", "--log-driver", "none"};
  for (const std::string& mount : mounts) {
    words.emplace_back("--volume");
    words.push_back(mount);
  }
  words.push_back(HelperImageOf(credentials));
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

std::string HelperScript(const std::vector<std::string>& mounts,
                         const std::vector<std::string>& command,
                         const DeployCredentials& credentials) {
  return gosem::JoinStrings(HelperWords(mounts, command, credentials), " ");
}

// The mount word begins with `path`, so a leading "~/" is still at the start of the word and open
// to tilde expansion. In the chown call "-h" changes a link itself instead of its target. An owner
// of 1000 and 1000 gives "1000:1000" in both the description and the command.
PlanStep VolumeOwnerStep(std::string_view path, const VolumeOwner& owner,
                         const DeployCredentials& credentials) {
  const std::string ids = fmt::format("{}:{}", owner.UID, owner.GID);
  return Remote(fmt::format("Set owner of {} to {}", path, ids),
                HelperWords({std::string(path) + ":" + std::string(kVolumeMount)},
                            {"chown", "-R", "-h", ids, std::string(kVolumeMount)}, credentials),
                credentials);
}

PlanStep CaptureImageIDStep(std::string_view image, std::string_view capture_file,
                            const DeployCredentials& credentials) {
  // The whole pipeline is one word because the redirection and "||" must be handled by the remote
  // shell, and the image is therefore quoted here. "|| true" keeps a first deployment going when
  // the host has no such image yet; any other inspect failure likewise counts as success and gives
  // no ID.
  PlanStep step = Remote("Capture current application image",
                         {"docker image inspect --format='{{.Id}}' " + gosem::ShellQuote(image) +
                          " 2>/dev/null || true"},
                         credentials);
  step.Command.StdoutPath = std::string(capture_file);
  return step;
}

// Walks with an explicit stack, so the depth of the tree does not use up the call stack. The
// directory being read is on top, and its parents wait below with their positions kept.
Status WalkLocalTree(const fs::FileReader& disk, std::string_view dir,
                     const LocalTreeVisitor& visit) {
  // Directories still to list, each with its path relative to `dir`; the last one is next,
  // and a directory's entries are pushed in reverse so the first name comes out first.
  struct Pending {
    std::string rel;
    std::vector<fs::DirEntry> entries;
    // Index of the entry to take next. It moves forward, so entries are visited in the order
    // ReadDirAt returned them.
    std::size_t next = 0;
  };
  VORN_ASSIGN_OR_RETURN(std::vector<fs::DirEntry> top, fs::ReadDirAt(disk, dir), "");
  std::vector<Pending> stack;
  stack.push_back(Pending{.rel = "", .entries = std::move(top)});
  while (!stack.empty()) {
    Pending& current = stack.back();
    // True at once for an empty directory, whose index and size are both 0. Popping goes back to
    // the parent, whose index already points past this directory.
    if (current.next == current.entries.size()) {
      stack.pop_back();
      continue;
    }
    const fs::DirEntry& entry = current.entries[current.next++];
    // An independent string, built before the stack can change. Top-level names stay bare
    // ("data"), deeper ones gain their parent ("data/a.json").
    const std::string rel =
        current.rel.empty() ? entry.name : current.rel + "/" + entry.name;
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, fs::LstatAt(disk, LocalJoin(dir, rel)), "");
    // The visitor runs before the directory is listed, so a refusal stops the walk without reading
    // what lies below.
    VORN_TRY(visit(rel, info), "");
    // A link to a directory has the link type here and is not entered, so the walk cannot loop or
    // leave the tree through a link.
    if (info.type != fs::FileType::kDirectory) continue;
    VORN_ASSIGN_OR_RETURN(std::vector<fs::DirEntry> entries,
                          fs::ReadDirAt(disk, LocalJoin(dir, rel)), "");
    // The push may reallocate the stack and leave `current` and `entry` dangling. Neither may be
    // used after this line; the next round fetches the top again.
    stack.push_back(Pending{.rel = rel, .entries = std::move(entries)});
  }
  return Ok();
}

// The result decides how GenerateCommandPlanAt sends the source: true leads to rsync, false to
// scp. The path rules are checked on `source` as written, before it is joined to the project and
// looked up.
Expected<bool> InspectUploadSourceAt(const fs::FileReader& disk, std::string_view project_dir,
                                     std::string_view source) {
  if (Status valid = ValidateLocalPath(disk, source); !valid) {
    return Fail(Wrapf(valid.error(), "upload source {}", gosem::Quoted{source}));
  }
  const std::string path = LocalJoin(project_dir, source);
  Expected<fs::FileInfo> info = fs::LstatAt(disk, path);
  if (!info) return Fail(Wrapf(info.error(), "inspect upload source {}", gosem::Quoted{source}));
  if (info->type == fs::FileType::kSymlink) {
    return FailInvalid("upload source {} must not be a symlink", gosem::Quoted{source});
  }
  // A regular file needs no walk. The symlink test above comes first so that a link gets its own
  // message instead of the general one below.
  if (info->type == fs::FileType::kRegular) return false;
  if (info->type != fs::FileType::kDirectory) {
    return FailInvalid("upload source {} must be a regular file or directory",
                       gosem::Quoted{source});
  }
  // The lambda holds `path` by reference, which is fine because WalkLocalTree calls it before
  // returning. An empty directory produces no calls and is accepted.
  Status walked =
      WalkLocalTree(disk, path, [&path](std::string_view rel, const fs::FileInfo& entry) -> Status {
        const std::string walked_path = LocalJoin(path, rel);
        if (entry.type == fs::FileType::kSymlink) {
          return FailInvalid("contains symlink {}", gosem::Quoted{walked_path});
        }
        if (entry.type != fs::FileType::kDirectory && entry.type != fs::FileType::kRegular) {
          return FailInvalid("contains non-regular file {}", gosem::Quoted{walked_path});
        }
        return Ok();
      });
  if (!walked) {
    return Fail(Wrapf(walked.error(), "inspect upload source {}", gosem::Quoted{source}));
  }
  return true;
}

Status ValidateBuildContext(const fs::FileReader& disk, std::string_view project_dir,
                            std::string_view context) {
  VORN_TRY(ValidateBuildContextPath(disk, context), "");
  // Links leading to the project itself are resolved first, so they are allowed; from here on each
  // part of `context` must be a real directory.
  VORN_ASSIGN_OR_RETURN(std::string dir, fs::EvalSymlinks(disk, project_dir), "");
  // Checks one level at a time: "docker/app" looks at PROJECT/docker and then PROJECT/docker/app.
  // Looking up just the full path would follow a link in the middle without noticing it.
  for (const std::string_view part : gosem::SplitString(context, "/")) {
    dir = LocalJoin(dir, part);
    Expected<fs::FileInfo> info = fs::LstatAt(disk, dir);
    if (!info) return Fail(Wrapf(info.error(), "build context"));
    if (info->type != fs::FileType::kDirectory) {
      return FailInvalid("build context must contain only real directories");
    }
  }
  const Expected<fs::FileInfo> dockerfile = fs::LstatAt(disk, LocalJoin(dir, "Dockerfile"));
  // A missing Dockerfile, a directory of that name and a link all end in the same message.
  if (!dockerfile || dockerfile->type != fs::FileType::kRegular) {
    return FailInvalid("build context requires a regular Dockerfile");
  }
  return Ok();
}

void CommandPlan::RemoveCaptureFile() {
  // Makes a second call, or a call on a plan without a capture file, do nothing. CaptureFile keeps
  // its text after the removal, so it may name a file that is gone.
  if (capture_ == nullptr) return;
  IgnoreError(capture_->Remove(), "the capture file is a private temporary file");
  capture_.reset();
}

Expected<CommandPlan> GenerateCommandPlanAt(const LocalTemp& temp, const DeploymentSpec& spec,
                                            const DeploymentBundle& bundle,
                                            std::string_view project_dir,
                                            const DeployCredentials& credentials) {
  if (temp.disk == nullptr) return Fail("no local disk for the plan", ErrorCode::kInternal);
  const fs::FileSystem& disk = *temp.disk;

  // The checks, all before the first step exists.
  VORN_TRY(ValidateSpec(disk, &spec), "");
  if (bundle.ComposePath.empty() || bundle.EnvPath.empty()) {
    return FailInvalid("generated Compose and environment files are required");
  }
  // The first action is taken as the build without a look at its Kind, and group F starts at index
  // 1 for the same reason.
  const Action& build = spec.Actions.front();
  const std::string context = build.Context.empty() ? "." : build.Context;
  if (context != ".") VORN_TRY(ValidateBuildContext(disk, project_dir, context), "");
  VORN_ASSIGN_OR_RETURN(const std::string image_registry, RegistryHostForImage(build.Image), "");
  // A configured registry host is optional but must equal the one in the image name.
  // "reg.example.com/shop/app:1" with the host "other.example.com" is refused, since the login
  // would not cover the push.
  if (!credentials.RegistryHost.empty() && credentials.RegistryHost != image_registry) {
    return FailInvalid("VORN_DEPLOY_REGISTRY_HOST {} does not match image registry {}",
                       gosem::Quoted{credentials.RegistryHost}, gosem::Quoted{image_registry});
  }
  if (!LoadedCredentials(credentials)) {
    return FailInvalid("validated deployment credentials are required");
  }
  // One entry per upload, in action order. Group F reads it with its own counter, so both loops
  // must pick out uploads in the same way.
  std::vector<bool> upload_is_dir;
  for (const Action& action : spec.Actions) {
    if (action.Kind != ActionKind::kRemoteUpload) continue;
    VORN_ASSIGN_OR_RETURN(const bool is_dir, InspectUploadSourceAt(disk, project_dir, action.Source),
                          "");
    upload_is_dir.push_back(is_dir);
  }

  const std::string& registry =
      credentials.RegistryHost.empty() ? image_registry : credentials.RegistryHost;
  const RemoteLayout layout = DeploymentLayout(credentials, spec.Scope);
  const std::string password_line = credentials.RegistryPassword + "\n";
  CommandPlan plan;
  plan.Image = build.Image;
  std::vector<PlanStep>& steps = plan.Steps;

  // Group A: the image.
  steps.push_back(PlanStep{
      .Description = "Log in to Docker registry",
      .Command = PlannedCommand{.Name = "docker",
                                .Args = {"login", registry, "--username",
                                         credentials.RegistryUsername, "--password-stdin"},
                                .Stdin = password_line}});
  // Runs in the project directory, so "." and contexts such as "docker/app" are resolved from
  // there.
  PlannedCommand buildx{.Name = "docker", .Args = {"buildx", "build"},
                        .Dir = std::string(project_dir)};
  if (!build.Platform.empty()) buildx.Args.insert(buildx.Args.end(), {"--platform", build.Platform});
  buildx.Args.insert(buildx.Args.end(), {"--tag", build.Image, "--push", context});
  steps.push_back(PlanStep{.Description = "Build and push application image",
                           .Command = std::move(buildx)});
  // The username is quoted here but not in the local login, because this one passes through the
  // remote shell: ci'bot is sent as 'ci'"'"'bot'.
  PlanStep remote_login = Remote("Log in to Docker registry on remote host",
                                 {"docker", "login", registry, "--username",
                                  gosem::ShellQuote(credentials.RegistryUsername),
                                  "--password-stdin"},
                                 credentials);
  remote_login.Command.Stdin = password_line;
  steps.push_back(std::move(remote_login));

  // Group B: the remote directories, each refused when it is a link, made and checked again.
  for (const std::string& dir :
       RemoteDirectories(spec, layout, spec.Scope, !upload_is_dir.empty())) {
    // "mkdir -p" succeeds silently on a link to a directory, hence the check before it. The second
    // check covers a link that appears between the first check and the mkdir.
    steps.push_back(RejectSymlink(dir, credentials));
    steps.push_back(Remote("Create remote directory " + dir, {"mkdir", "-p", dir}, credentials));
    steps.push_back(Remote("Verify remote directory " + dir, {"test", "!", "-L", dir}, credentials));
  }

  // Group C: the owners, once per source, the first declaration winning.
  std::set<std::string, std::less<>> owned;
  for (const Service& service : spec.Services) {
    for (const VolumeOwner& owner : service.VolumeOwners) {
      // Keyed by the source text as declared. Skipping repeats keeps a later service from changing
      // the owner that an earlier one set for the same source.
      if (!owned.insert(owner.Source).second) continue;
      steps.push_back(VolumeOwnerStep(JoinSlash(layout.Site, WithoutDotSlash(owner.Source)), owner,
                                      credentials));
    }
  }

  // Group D: the compose file and the runtime environment.
  steps.push_back(RejectSymlink(layout.Compose, credentials));
  steps.push_back(PlanStep{.Description = "Upload generated Compose file",
                           .Command = SCPCommand(bundle.ComposePath, layout.Compose, credentials)});
  // Writing to a path that is a link would change the link's target, so each destination file is
  // checked just before it is written.
  steps.push_back(RejectSymlink(layout.SecretEnv, credentials));
  steps.push_back(PlanStep{.Description = "Upload declared runtime environment",
                           .Command = SCPCommand(bundle.EnvPath, layout.SecretEnv, credentials)});
  steps.push_back(Remote("Restrict uploaded runtime environment",
                         {"chmod", "600", layout.SecretEnv}, credentials));
  steps.push_back(RejectSymlink(layout.SiteEnv, credentials));
  // The copy is the file that ComposeWords passes as --env-file. It has to follow the upload,
  // which fills SecretEnv.
  steps.push_back(Remote("Copy runtime environment into deployment bundle",
                         {"cp", layout.SecretEnv, layout.SiteEnv}, credentials));
  // Needed after the copy: cp gives a new file a mode limited by the umask and leaves an existing
  // file's mode as it was, so the 600 on SecretEnv does not carry over reliably.
  steps.push_back(Remote("Restrict deployment runtime environment",
                         {"chmod", "600", layout.SiteEnv}, credentials));

  // Group E: the capture of the image that runs now.
  Expected<fs::TempFile> capture =
      fs::TempFile::Create(*temp.disk, fs::DiskName(temp.dir), "vorn-deploy-previous-image-");
  if (!capture) return Fail(Wrapf(capture.error(), "create previous image capture file"));
  // From here the plan owns the file, so a failure further down removes it when `plan` is
  // destroyed.
  plan.capture_ = std::make_unique<fs::TempFile>(*std::move(capture));
  if (Status closed = plan.capture_->Close(); !closed) {
    return Fail(Wrapf(closed.error(), "create previous image capture file"));
  }
  plan.CaptureFile = "/" + plan.capture_->name();
  // Must come before group F. A pull there moves the tag to the newly pushed image, and the ID of
  // the previous one could no longer be read by name.
  steps.push_back(CaptureImageIDStep(build.Image, plan.CaptureFile, credentials));

  // Group F: every action after the build.
  std::size_t upload = 0;
  // What the next script run mounts: the base name of the latest upload, or "." for the whole
  // duploads directory.
  std::string uploaded = ".";
  for (std::size_t i = 1; i < spec.Actions.size(); ++i) {
    const Action& action = spec.Actions[i];
    if (action.Kind == ActionKind::kRemoteUpload) {
      const std::string target = layout.DUploads + "/" + UploadBaseName(action.Source);
      const std::string local = LocalJoin(project_dir, action.Source);
      const std::string upload_description = "Upload " + action.Source + " into duploads";
      steps.push_back(RejectSymlink(target, credentials));
      // The increment happens once per upload, whichever branch is taken, and so keeps the counter
      // in step with `upload_is_dir`.
      if (upload_is_dir[upload++]) {
        steps.push_back(Remote("Create remote upload directory " + target,
                               {"mkdir", "-p", target}, credentials));
        steps.push_back(Remote("Verify remote upload directory " + target,
                               {"test", "!", "-L", target}, credentials));
        // The target may hold files from an earlier deployment. Links among them are deleted
        // before rsync runs, so that it meets none while writing below the target.
        steps.push_back(Remote("Remove symlinks from remote upload directory " + target,
                               {"find", target, "-type", "l", "-delete"}, credentials));
        steps.push_back(
            PlanStep{.Description = upload_description,
                     .Command = RsyncUploadCommand(local, target, action.Excludes, credentials)});
      } else {
        // If the target were a directory, scp would put the file inside it instead of at the
        // target path. Excludes are not used in this branch, as they apply to directory uploads.
        steps.push_back(Remote("Require remote upload target to be a file",
                               {"test", "!", "-d", target}, credentials));
        steps.push_back(
            PlanStep{.Description = upload_description,
                     .Command = SCPUploadCommand(local, target, false, credentials)});
      }
      uploaded = UploadBaseName(action.Source);
      continue;
    }
    std::vector<std::string> words = ComposeWords(spec.Scope, layout);
    switch (action.Kind) {
      case ActionKind::kRemoteDockerComposeUp:
        words.insert(words.end(), {"up", "--detach", "--wait"});
        break;
      case ActionKind::kRemoteDockerComposeUpService:
        words.insert(words.end(), {"up", "--detach", "--wait", action.Service});
        break;
      case ActionKind::kRemoteDockerComposeStopService:
        words.insert(words.end(), {"stop", action.Service});
        break;
      case ActionKind::kRemoteDockerComposePull: {
        words.emplace_back("pull");
        // "compose pull" takes service names, not images, so the image is translated into the
        // services that use it.
        const std::vector<std::string> names = ServicesForImage(spec.Services, action.Image);
        words.insert(words.end(), names.begin(), names.end());
        break;
      }
      case ActionKind::kRemoteDockerComposeRun:
        words.insert(words.end(), {"run", "--rm", action.Service, action.Command});
        break;
      case ActionKind::kRemoteDockerComposeRunScript:
        // After an upload of "fixtures/seed" the mount is DUPLOADS/seed:/app/seed:ro. With /app as
        // the working directory, "--path=seed/load.vorn" then finds the uploaded script, which the
        // container cannot modify.
        words.insert(words.end(),
                     {"run", "--rm", "--volume",
                      layout.DUploads + "/" + uploaded + ":/app/" + uploaded + ":ro",
                      "--workdir", "/app", action.Service, "run:script",
                      "--path=" + action.Path});
        // An upload serves one script run. A following script without an upload of its own gets
        // the whole duploads directory mounted at /app.
        uploaded = ".";
        break;
      default:
        // The capture file goes with `plan`.
        return FailInvalid("unsupported planned action {}", ActionKindName(action.Kind));
    }
    steps.push_back(Remote("Run " + std::string(ActionKindName(action.Kind)), std::move(words),
                           credentials));
  }
  return plan;
}

}  // namespace vorn::deployc
