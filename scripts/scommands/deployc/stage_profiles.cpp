/*
 * Reads a project's stages from herd/deploy.json, decides whether a deployment keeps to its own
 * stage, and unpacks a stage's encrypted archive for use. Validation first walks the stages of the
 * file and enters what each one takes into shared tables, where a second holder is an error. Only
 * then does it compare the given spec with the requested stage, looking up published ports in the
 * same port table. Unpacking is a separate path: it makes a fresh directory under the project,
 * removes it itself when a later step fails, and on success hands the removal to the caller as
 * Cleanup.
 */
#include "scripts/scommands/deployc/stage_profiles.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/filecrypto/archive.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/crypto/secret_bytes.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "scripts/scommands/deployc/compose_bundle.h"
#include "scripts/scommands/deployc/declarations.h"
#include "scripts/scommands/deployc/local_path.h"

namespace vorn::deployc {
namespace {

using StageTable = std::map<std::string, std::string, std::less<>>;
using PortTable = std::map<int64_t, std::string>;

// The port fields of StageProfile start at 0, so a stage that never sets one is refused too.
bool ValidPort(int64_t port) { return port >= 1 && port <= 65535; }

// Docker reads an image without a tag as ":latest", so "shop/app:latest" and "shop/app" must give
// one key. Used for the clash between stages only; the image of the app service is compared as
// written.
std::string WithoutLatest(std::string_view image) {
  if (image.ends_with(":latest")) image.remove_suffix(std::string_view(":latest").size());
  return std::string(image);
}

// The host port of a mapping already checked: the second-to-last of its ":"-separated parts.
int64_t HostPort(std::string_view mapping) {
  const std::vector<std::string_view> parts = gosem::SplitString(mapping, ":");
  const std::string_view host = parts.size() >= 2 ? parts[parts.size() - 2] : std::string_view();
  const Expected<int64_t> port = gosem::ParseInt(host, 10, 64);
  // A text with a single part or without a number yields 0, a value ValidPort keeps out of
  // app_port and db_port.
  return port ? *port : 0;
}

// The shared tables of the stage checks: each property's values and the stage that took them.
struct Claims {
  // Keyed by the text as written, which works because CheckStage admits only cleaned paths.
  StageTable archives;
  // Keyed by the derived name, not the scope: "shop.example.com" and "shop-example.com" both
  // become "shop-example-com" and would share one Compose project.
  StageTable projects;
  StageTable images;
  // Keyed by the resolved path, so two links to one file count as the same env file.
  StageTable env_files;
  // One table for TCP and UDP, whatever address a mapping binds: the same number in both protocols
  // is a clash.
  PortTable ports;
};

Status Claim(StageTable& table, std::string_view label, const std::string& value,
             const std::string& stage) {
  // emplace leaves an existing entry alone and returns it, so the error can name the earlier
  // holder first, as in "stages prod and staging share image ...".
  const auto [it, added] = table.emplace(value, stage);
  if (!added) {
    return FailInvalid("stages {} and {} share {} {}", it->second, stage, label,
                       gosem::Quoted{value});
  }
  return Ok();
}

// The checks of one stage of the file, in order.
Status CheckStage(const fs::FileReader& disk, std::string_view project_dir,
                  const std::string& resolved_project, const std::string& name,
                  const StageProfile& p, Claims& claims) {
  if (p.SecretArchive.empty()) return FailInvalid("stage {} needs its own secret_archive", name);
  if (Status valid = ValidateLocalPath(disk, p.SecretArchive); !valid) {
    return Fail(Wrapf(valid.error(), "stage {} secret_archive", name));
  }
  // "secrets/./s.vornenc" cleans to "secrets/s.vornenc" and is refused. Were both spellings
  // admitted, the comparisons of archives by text would miss a shared one.
  if (gosem::Clean(p.SecretArchive) != p.SecretArchive) {
    return FailInvalid("stage {} needs a canonical archive path", name);
  }
  if (Status valid = ValidateScope(p.Scope); !valid) {
    return Fail(Wrapf(valid.error(), "stage {}", name));
  }
  if (!ValidDockerImage(p.Image) || p.EnvFile.empty() || !ValidPort(p.AppPort) ||
      !ValidPort(p.DBPort)) {
    return FailInvalid("stage {} needs image, env_file and valid app_port/db_port", name);
  }
  if (Status valid = ValidateLocalPath(disk, p.EnvFile); !valid) {
    return Fail(Wrapf(valid.error(), "stage {} env_file", name));
  }
  // Both halves are needed: "env/../x.env" has the prefix but cleans to "x.env".
  if (!p.EnvFile.starts_with("env/") || gosem::Clean(p.EnvFile) != p.EnvFile) {
    return FailInvalid("stage {} env_file must be a canonical path under env/", name);
  }
  Expected<std::string> env_file =
      deployc::ResolveExistingPrefix(disk, gosem::Join({project_dir, p.EnvFile}));
  if (!env_file) return Fail(Wrapf(env_file.error(), "stage {} env_file", name));
  // Both sides have their links resolved; a project reached through a link would otherwise not
  // look like the parent of its own file.
  if (!PathWithin(resolved_project, *env_file)) {
    return FailInvalid("stage {} env_file escapes the project", name);
  }

  // Nothing is claimed before the stage's own fields have passed, and the order of the claims
  // decides which of several clashes is reported.
  VORN_TRY(Claim(claims.archives, "secret_archive", p.SecretArchive, name), "");
  VORN_TRY(Claim(claims.projects, "Compose project", ComposeProjectName(p.Scope), name), "");
  VORN_TRY(Claim(claims.images, "image", WithoutLatest(p.Image), name), "");
  VORN_TRY(Claim(claims.env_files, "env_file", *env_file, name), "");

  // The stage's own ports go through the same table, so app_port and db_port both set to 8081 fail
  // as a port reused from the stage itself.
  std::vector<int64_t> ports = {p.AppPort, p.DBPort};
  for (const std::string& entry : p.AppUDPPorts) {
    // The protocol is appended below for the check, so an entry that already has one would end in
    // "/udp/udp".
    if (entry.find('/') != std::string::npos) {
      return FailInvalid("stage {} app_udp_ports must omit protocol", name);
    }
    if (Status valid = ValidatePortMapping(entry + "/udp"); !valid) {
      return Fail(Wrapf(valid.error(), "stage {} UDP", name));
    }
    // Only after ValidatePortMapping has passed, since HostPort reports a malformed text as 0 and
    // not as an error.
    ports.push_back(HostPort(entry));
  }
  for (const int64_t port : ports) {
    const auto [it, added] = claims.ports.emplace(port, name);
    if (!added) {
      return FailInvalid("stage {} reuses port {} from stage {}", name, port, it->second);
    }
  }
  return Ok();
}

// Overwrites the bytes of a text that held a secret before it goes.
void Wipe(std::string& text) {
  // clear() alone sets the length to 0 and leaves the characters in the buffer, so the overwrite
  // has to come first.
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

// Built on the first call and kept for the rest of the program, so the reference stays valid. A
// key that is not listed is passed over when reading.
const json::Record<StageProfile>& StageProfileJson() {
  static const json::Record<StageProfile> table =
      json::Fields<StageProfile>("deployc.stageProfile")
          .Text("secret_archive", &StageProfile::SecretArchive)
          .Text("scope", &StageProfile::Scope)
          .Text("image", &StageProfile::Image)
          .Text("env_file", &StageProfile::EnvFile)
          .Int("app_port", &StageProfile::AppPort)
          .Int("db_port", &StageProfile::DBPort)
          .Text("app_bind", &StageProfile::AppBind)
          .Text("db_bind", &StageProfile::DBBind)
          .List("app_udp_ports", &StageProfile::AppUDPPorts);
  return table;
}

const json::Record<Exposure>& ExposureJson() {
  static const json::Record<Exposure> table = json::Fields<Exposure>("deployc.exposure")
                                                  .Text("name", &Exposure::Name)
                                                  .Int("port", &Exposure::Port)
                                                  .Text("protocol", &Exposure::Protocol);
  return table;
}

// Leaves DeployProfiles::Scope empty even when the file has one; code that needs it must read with
// DeployScopeAndStagesJson.
const json::Record<DeployProfiles>& DeployStagesJson() {
  static const json::Record<DeployProfiles> table =
      json::Fields<DeployProfiles>("deployc.deployProfiles")
          .Map("stages", &DeployProfiles::Stages, StageProfileJson());
  return table;
}

const json::Record<DeployProfiles>& DeployScopeAndStagesJson() {
  static const json::Record<DeployProfiles> table =
      json::Fields<DeployProfiles>("deployc.deployProfiles")
          .Text("scope", &DeployProfiles::Scope)
          .Map("stages", &DeployProfiles::Stages, StageProfileJson());
  return table;
}

Status ValidateStageDeployment(const fs::FileReader& disk, std::string_view project_dir,
                               std::string_view stage, std::string_view env_file,
                               const DeploymentSpec& spec, std::string_view stage_archive) {
  Expected<std::string> text =
      fs::ReadFileAt(disk, gosem::Join({project_dir, kStageProfilesFile}));
  if (!text) return Fail(Wrapf(text.error(), "read stage profiles"));
  Expected<DeployProfiles> file = DeployStagesJson().ReadText(*text);
  if (!file) return Fail(Wrapf(file.error(), "read stage profiles"));
  // Looked up before the stages are checked, so an unknown name is reported as such even if the
  // file has other errors.
  const auto requested = file->Stages.find(std::string(stage));
  if (requested == file->Stages.end()) {
    return FailInvalid("unknown deployment stage {}", gosem::Quoted{stage});
  }
  const std::string& name = requested->first;
  const StageProfile& profile = requested->second;

  // Every stage of the file, in name order (the map's).
  VORN_ASSIGN_OR_RETURN(const std::string resolved_project, fs::EvalSymlinks(disk, project_dir),
                        "");
  Claims claims;
  // Covers the stages that are not being deployed as well: a clash shows only when both sides are
  // in the tables, so an error in staging also stops a deployment of prod.
  for (const auto& [other, other_profile] : file->Stages) {
    VORN_TRY(CheckStage(disk, project_dir, resolved_project, other, other_profile, claims), "");
  }

  // The env file is compared as text: "./env/prod.env" does not match a declared "env/prod.env".
  if (spec.Scope != profile.Scope || env_file != profile.EnvFile) {
    return FailInvalid("stage {} must use its declared scope and env_file", name);
  }
  // Refuses an archive that another stage declares, but does not demand the stage's own: one that
  // no stage names passes.
  for (const auto& [other, other_profile] : file->Stages) {
    if (other != name && other_profile.SecretArchive == stage_archive) {
      return FailInvalid("stage {} cannot use stage {} archive", name, other);
    }
  }

  // Kept apart from claims.ports, which already holds the stage's own ports that its services are
  // expected to publish.
  std::set<int64_t> published;
  bool has_app = false;
  bool has_postgres = false;
  for (const Service& service : spec.Services) {
    if (!service.ServerVolumes.empty()) {
      return FailInvalid(
          "stage deployments require scope-local volumes; server volumes may share state");
    }
    if (service.Name == "app") {
      // An exact comparison, unlike the claim above: here "shop/app" and "shop/app:latest" differ.
      if (service.Image != profile.Image) {
        return FailInvalid("stage {} must use its declared application image", name);
      }
      has_app = true;
    }
    if (service.Name == "postgres") has_postgres = true;
    for (const std::string& mapping : service.Ports) {
      const int64_t port = HostPort(mapping);
      const auto holder = claims.ports.find(port);
      // A port that no stage has claimed is free to use, as are the stage's own.
      if (holder != claims.ports.end() && holder->second != name) {
        return FailInvalid("stage {} uses port {} belonging to stage {}", name, port,
                           holder->second);
      }
      // Ports are counted across all services and without the protocol, so "9000:80" and
      // "9000:53/udp" clash.
      if (!published.insert(port).second) {
        return FailInvalid("stage {} publishes port {} more than once", name, port);
      }
    }
  }
  if (!has_app || !has_postgres) {
    return FailInvalid("stage deployments require app and postgres services");
  }
  return Ok();
}

// The archive path and the password come first and the directory last, so that a failure in the
// earlier steps has no directory to remove.
Expected<StageRuntime> StageRuntimeFromArchive(const Context& ctx, const outside::Outside& world,
                                               const cryptc::passwordReader& read_password,
                                               std::string_view project_dir,
                                               std::string_view archive,
                                               std::string_view runtime_file) {
  if (archive.empty()) return FailInvalid("stage deployment requires an encrypted --stage-archive");
  if (Status valid = ValidateLocalPath(world.disk, archive); !valid) {
    return Fail(Wrapf(valid.error(), "stage archive"));
  }
  VORN_ASSIGN_OR_RETURN(const std::string archive_path, terminal::ResolvePath(ctx, archive), "");

  crypto::SecretBytes password;
  if (std::optional<std::string> value = terminal::LookupEnv(ctx, cryptc::kPasswordEnv)) {
    // A variable that is set but empty is an error and does not fall back to read_password, which
    // is asked only when the variable is missing.
    if (value->empty()) return FailInvalid("stage archive password is empty");
    password = crypto::SecretBytes(*value);
    Wipe(*value);
  } else {
    VORN_ASSIGN_OR_RETURN(password, read_password(ctx, false), "");
  }

  const std::string base = gosem::Join({project_dir, ".tmp", "deploy"});
  VORN_ASSIGN_OR_RETURN(const std::string resolved_base,
                        deployc::ResolveExistingPrefix(world.disk, base),
                        "");
  VORN_ASSIGN_OR_RETURN(const std::string resolved_project,
                        fs::EvalSymlinks(world.disk, project_dir), "");
  // Tested before anything is created: if .tmp/deploy is a link out of the project, nothing gets
  // written at its target.
  if (!PathWithin(resolved_project, resolved_base)) {
    return FailInvalid("stage secrets directory escapes project");
  }
  // Works on the resolved path, the very one that was just tested, not on the text it came from.
  VORN_TRY(world.disk.MakeDirs(fs::DiskName(resolved_base), 0700), "");
  VORN_ASSIGN_OR_RETURN(const std::string dir_name,
                        world.disk.MakeTempDir(fs::DiskName(resolved_base), "stage-secrets-"), "");
  // The disk interface takes and returns names without the leading slash; the path functions used
  // below need it back.
  const std::string dir = "/" + dir_name;
  fs::FileSystem* const disk = &world.disk;
  // This closure becomes Cleanup and outlives the call, so it holds its own copy of the name but
  // only a pointer to the disk: world.disk must live until Cleanup has run. A failed removal is
  // not reported.
  const auto remove = [disk, dir_name]() {
    IgnoreError(disk->RemoveAll(dir_name), "a private directory of decrypted secrets");
  };

  // Once started, the decryption runs to its end: a half-extracted directory helps nobody.
  if (Status decrypted = filecrypto::DecryptContext(ctx.WithoutCancel(), world, archive_path, dir,
                                                    password.view(), false);
      !decrypted) {
    // Also takes away whatever was extracted before the error.
    remove();
    return Fail(Wrapf(decrypted.error(), "decrypt stage archive"));
  }
  // Nothing after the decryption needs the password, so it is cleared before the remaining checks.
  password.Clear();
  std::string runtime = gosem::Join({dir, runtime_file});
  // Lstat does not follow links, so a link in the runtime file's place is refused just like a
  // missing file or a directory.
  const Expected<fs::FileInfo> info = fs::LstatAt(world.disk, runtime);
  if (!info || info->type != fs::FileType::kRegular) {
    remove();
    return FailInvalid("stage archive does not contain required runtime file {}",
                       gosem::Quoted{runtime_file});
  }
  // From here the directory belongs to the caller. CredentialsFile is only a path: whether the
  // archive held env/deploy.local.env is not checked, so its reader must expect it to be missing.
  return StageRuntime{.RuntimeFile = std::move(runtime),
                      .CredentialsFile = gosem::Join({dir, "env", "deploy.local.env"}),
                      .Cleanup = remove};
}

}  // namespace vorn::deployc
